#pragma once
// Small text helpers shared by the PostScript filter.

#include <cstddef>

namespace pstovelps {

// Copies at most size - 1 bytes and always terminates; size 0 leaves destination untouched.
void CopyBounded(char* destination, const char* source, size_t size);

// Decimal digits of a non-negative number, terminated; destination holds at least 21 bytes.
void IntToDecimal(unsigned long long value, char* destination);

// Digits of value in base 2 to 36 ("0123456789abcdefghijklmnopqrstuvwxyz"), with a leading minus
// sign when negative, terminated; destination holds at least 66 bytes.
void IntToText(long long value, char* destination, int base);

}  // namespace pstovelps
