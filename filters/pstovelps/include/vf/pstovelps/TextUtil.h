#pragma once
// Small text and stream helpers shared by the PostScript filter.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pstovelps {

// Longest line ReadPSLine returns; its buffer holds one byte more for the terminator.
constexpr size_t kPSLineMax = 1023;

// Reads one line, keeping its line end: "\n", "\r\n" or a lone "\r" (the byte after a lone
// carriage return is pushed back). A line also ends after kPSLineMax bytes or at end of input.
// Lines may hold zero bytes, so *length, not the terminator, tells how long the line is.
// Returns buffer, or nullptr (with *length 0) at end of input with nothing read.
char* ReadPSLine(char buffer[kPSLineMax + 1], size_t* length, FILE* in);

// Copies at most size - 1 bytes and always terminates; size 0 leaves destination untouched.
void CopyBounded(char* destination, const char* source, size_t size);

// Decimal digits of a non-negative number, terminated; destination holds at least 21 bytes.
void IntToDecimal(unsigned long long value, char* destination);

// Digits of value in base 2 to 36 ("0123456789abcdefghijklmnopqrstuvwxyz"), with a leading minus
// sign when negative, terminated; destination holds at least 66 bytes.
void IntToText(long long value, char* destination, int base);

// Byte offset of a stream, read and set in 64 bits; 0 on success, non-zero on failure.
int compat_fgetpos(FILE* stream, int64_t* position);
int compat_fsetpos(FILE* stream, int64_t position);

}  // namespace pstovelps
