/*
 * Small string helpers that avoid printf: a bounded copy and conversions of integers to digit
 * text.
 */
#include "vf/pstovelps/TextUtil.h"

#include <cstring>

namespace pstovelps {

// Copies at most size - 1 chars and always terminates when size > 0; size 4 turns "hello" into
// "hel", and size 0 writes nothing.
void CopyBounded(char* destination, const char* source, size_t size) {
    if (size == 0) return;
    const size_t n = strnlen(source, size - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

void IntToDecimal(unsigned long long value, char* destination) {
    char digits[24];
    size_t n = 0;
    // Digits come out least significant first and are reversed, and the do loop makes 0 give "0".
    // For a 64-bit value, destination needs room for 20 digits plus the terminator.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *destination++ = digits[--n];
    *destination = '\0';
}

// A base outside 2 to 36 gives an empty string; -255 in base 16 gives "-ff".
void IntToText(long long value, char* destination, int base) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36) {
        *destination = '\0';
        return;
    }
    // Work on the magnitude as unsigned so that the most negative value does not overflow.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char digits[66];
    size_t n = 0;
    do {
        digits[n++] = kDigits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    if (value < 0) *destination++ = '-';
    while (n > 0) *destination++ = digits[--n];
    *destination = '\0';
}

}  // namespace pstovelps
