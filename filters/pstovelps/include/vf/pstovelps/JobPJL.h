#pragma once
// The job PJL block: service date, altitude, and every job option that the PPD's ePJL attributes
// list (accounting, held, stored and confidential printing, per-page colour, power saving, and
// options whose PJL the PPD supplies). Every line ends with CR LF.

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstddef>
#include <cstdio>

#include "vf/pstovelps/Keys.h"

namespace pstovelps {

// Longest job-supplied text (names, user ID) that goes into a PJL string.
constexpr size_t kPJLValueMax = 127;
// Longest PIN the printer takes.
constexpr size_t kPinMax = 63;

struct PJLJob {
    ppd_file_t* ppd;  // may be null
    int numOptions;
    cups_option_t* options;
    const char* user;
    const char* title;
    const PSKeys* keys;  // may be null: then no job may ask for encryption or scrambling
    FILE* out;
};

// Writes the whole block. Returns 0, or -1 when the job asks for something that cannot be sent
// safely (an encrypted password or scrambled PIN without the keys, an unusable PIN); an "ERROR: "
// line on standard error then says why, and what was written must be thrown away.
int WriteJobPJL(ppd_file_t* ppd, int numOptions, cups_option_t* options, const char* user, const char* title,
                const PSKeys* keys, FILE* out);

void WriteServiceDate(FILE* out);
int WriteAccountingPJL(const PJLJob* job);
int WriteJobRetentionPJL(const PJLJob* job);
int WriteJobSetting2PJL(const PJLJob* job);
void WritePerPageColorPJL(const PJLJob* job);

// Writes text, turning the hexadecimal groups "<0D0A>" of a PPD code into their bytes (only line
// feed, carriage return, double quote and escape; other pairs are dropped). Adds no line end.
void ExpandHexEscapes(const char* text, FILE* out);

// Scrambles a PIN for the printer with the key text and the PPD's eEncCode. The result may hold
// any byte, zero included, so it comes with its length (0 when there is nothing to scramble).
void ScrambleHoldKey(const char* pin, const char* keyText, ppd_file_t* ppd, unsigned char result[kPinMax + 1],
                     size_t* length);

// The one way job-supplied text enters a PJL string: control characters, DEL and double quotes are
// dropped and the result is cut to size - 1 bytes. Returns the result's length.
size_t SanitizePJLValue(const char* value, char* result, size_t size);

// The print time "YYYY:MM:DD:hh:mm" from a PrintAt value "MM/DD/YYYY, hh:mm"; false when the value
// is too short or does not give digits in every field.
bool MakePrintTime(const char* printAt, char result[17]);

}  // namespace pstovelps
