#pragma once
// The secrets that the filter shares with the printers: the AES key table for the encrypted
// accounting password and the key text that scrambles confidential-print PINs. They are read
// from a root-owned configuration file, never compiled in and never logged.
//
// File format, one item a line ('#' starts a comment line, blank lines are ignored):
//   PinKey <25 decimal digits>
//   KeyRow <row 0-99> <32 hexadecimal digits>
// Either item may be missing; a job that needs a missing one is refused.

#include <cstddef>

namespace pstovelps {

constexpr int kKeyRows = 100;
constexpr size_t kKeyRowBytes = 16;
constexpr size_t kPinKeyDigits = 25;

enum PSKeysStatus {
    KEYS_OK,
    KEYS_MISSING,    // no file (or it cannot be opened)
    KEYS_UNSAFE,     // writable by others than its owner, readable by all, or owned by another user
    KEYS_MALFORMED,  // a line that is not one of the items above, or a key table without all rows
};

struct PSKeys {
    PSKeysStatus status = KEYS_MISSING;
    bool haveTable = false;
    bool havePinKey = false;
    unsigned char table[kKeyRows][kKeyRowBytes] = {};
    char pinKey[kPinKeyDigits + 1] = {};
};

// Fills keys from the file at path; keys->status tells why an item is missing.
void LoadPSKeys(const char* path, PSKeys* keys);

// Wipes the key material.
void ClearPSKeys(PSKeys* keys);

// Why the keys are not usable, for an error line (never holds key material).
const char* PSKeysProblem(const PSKeys* keys);

}  // namespace pstovelps
