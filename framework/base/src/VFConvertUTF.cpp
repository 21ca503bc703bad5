/*
 * Public UTF converters, each forwarding to the Inner codec templates with the target's writer.
 */
#include "vf/VFConvertUTF.h"

#include "VFUtfCodec.h"

namespace VelmoraFramework {

using namespace Inner;

SUTFResult::E ConvertUTF8toUTF16(const UTF8** s, const UTF8* se, UTF16** t, UTF16* te, SUTFFlags::E) {
    // Legal UTF-8 never holds a surrogate or a value beyond U+10FFFF: the flags change nothing.
    return FromUtf8<UTF8, UTF16, WriteUtf16<UTF16>>(s, se, t, te);
}

SUTFResult::E ConvertUTF8toUTF32(const UTF8** s, const UTF8* se, UTF32** t, UTF32* te, SUTFFlags::E) {
    return FromUtf8<UTF8, UTF32, WriteUtf32<UTF32>>(s, se, t, te);
}

// UTF-16 may hold unpaired surrogates, so the flags decide whether they fail or become U+FFFD.
SUTFResult::E ConvertUTF16toUTF8(const UTF16** s, const UTF16* se, UTF8** t, UTF8* te, SUTFFlags::E flags) {
    return FromUtf16<UTF16, UTF8, WriteUtf8<UTF8>>(s, se, t, te, flags);
}

SUTFResult::E ConvertUTF16toUTF32(const UTF16** s, const UTF16* se, UTF32** t, UTF32* te,
                                  SUTFFlags::E flags) {
    return FromUtf16<UTF16, UTF32, WriteUtf32<UTF32>>(s, se, t, te, flags);
}

// UTF-32 may hold surrogates or values beyond U+10FFFF, which the flags handle in the same way.
SUTFResult::E ConvertUTF32toUTF8(const UTF32** s, const UTF32* se, UTF8** t, UTF8* te, SUTFFlags::E flags) {
    return FromUtf32<UTF32, UTF8, WriteUtf8<UTF8>>(s, se, t, te, flags);
}

SUTFResult::E ConvertUTF32toUTF16(const UTF32** s, const UTF32* se, UTF16** t, UTF16* te,
                                  SUTFFlags::E flags) {
    return FromUtf32<UTF32, UTF16, WriteUtf16<UTF16>>(s, se, t, te, flags);
}

bool isLegalUTF8(const UTF8* source, size_t length) {
    // A null source or a zero length is false before the codec reads anything.
    return source != nullptr && length != 0 && IsLegalUtf8(source, length);
}

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    if (source == nullptr || source >= sourceEnd) return false;
    // The lead byte fixes the length. Example: 0xE2 has two trailing bytes, so with only two bytes
    // left 3 > 2 gives false, and nothing past sourceEnd is read.
    const size_t length = Utf8TrailingBytes(*source) + 1;
    if (length > static_cast<size_t>(sourceEnd - source)) return false;
    return IsLegalUtf8(source, length);
}

}  // namespace VelmoraFramework
