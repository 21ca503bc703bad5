#pragma once
// Conversions between the Unicode encoding forms, with their legality checks.
//
// Each converter takes the address of the source start pointer, the (exclusive) source end,
// the address of the target start pointer, the (exclusive) target end and the flags, advances
// both start pointers over what it converted and returns the result. On TARGET_EXHAUSTED the
// source pointer is left at the start of the unit that did not fit; on SOURCE_EXHAUSTED and
// SOURCE_ILLEGAL at the start of the offending sequence.

#include <cstddef>
#include <cstdint>

namespace VelmoraFramework {

typedef uint8_t UTF8;
typedef uint16_t UTF16;
typedef uint32_t UTF32;

struct SUTFResult {
    enum E {
        SUCCESS = 0,
        SOURCE_EXHAUSTED = 1,  // the source ends inside a multi-unit sequence
        TARGET_EXHAUSTED = 2,  // no room for the next character
        SOURCE_ILLEGAL = 3     // an ill-formed sequence or a value that is no character
    };
};

struct SUTFFlags {
    enum E {
        STRICT = 0,  // illegal input fails the conversion
        LENIENT = 1  // unpaired surrogates and values beyond U+10FFFF become U+FFFD
    };
};

SUTFResult::E ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                 UTF16* targetEnd, SUTFFlags::E flags);
SUTFResult::E ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                 UTF32* targetEnd, SUTFFlags::E flags);
SUTFResult::E ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                 UTF8* targetEnd, SUTFFlags::E flags);
SUTFResult::E ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                  UTF32* targetEnd, SUTFFlags::E flags);
SUTFResult::E ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                 UTF8* targetEnd, SUTFFlags::E flags);
SUTFResult::E ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                  UTF16* targetEnd, SUTFFlags::E flags);

// True when the length bytes at source form exactly one well-formed UTF-8 sequence.
bool isLegalUTF8(const UTF8* source, size_t length);

// True when the sequence starting at source (its length follows from the first byte) lies
// wholly before sourceEnd and is well formed.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

}  // namespace VelmoraFramework
