// The JBIG and JPEG converters of the image blocks.
#include "vf/VSIPSDK/Inner/VSIPImageConverter.h"

#include <cstring>
#include <new>

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

const unsigned kJbigFailure = 0xFFFFFFFFu;
// Lines the JBIG image grows by while its height is open.
const unsigned kJbigGrowthStep = 3600;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// --- JBIG

VSIPJBIGDecoder::VSIPJBIGDecoder() : m_jbig(nullptr), m_image(nullptr), m_width(kUnknown), m_height(kUnknown) {}

VSIPJBIGDecoder::~VSIPJBIGDecoder() { DeInit(); }

void VSIPJBIGDecoder::Init() {
    m_image = nullptr;
    m_width = kUnknown;
    m_height = kUnknown;
    if (m_jbig == nullptr) m_jbig = new (std::nothrow) ImgLib::CJBIG(kJbigGrowthStep);
}

void VSIPJBIGDecoder::ReadHeader(const uint8_t* header) {
    if (header == nullptr) return;
    m_width = BigEndian32(header + 4);
    m_height = BigEndian32(header + 8);
}

unsigned VSIPJBIGDecoder::DecodeData(const uint8_t* data, unsigned size, uint8_t* lines, uint32_t capacity) {
    m_image = nullptr;
    if (m_jbig == nullptr) return 0;
    m_jbig->Init(lines, capacity);
    if (!m_jbig->Load(data, size)) return 0;
    // The whole entity is in hand: nothing waits for a later chunk.
    unsigned decoded = 0;
    const uint8_t* image = m_jbig->Decode(decoded);
    unsigned rest = 0;
    const uint8_t* tail = m_jbig->Finish(rest);
    if (image == nullptr || tail == nullptr) return 0;
    image = tail - decoded;  // the lines are contiguous, but the buffer may have moved
    decoded += rest;
    ImgLib::tagIMAGEINFO info;
    if (image == nullptr || !m_jbig->GetImageInfo(info) || info.height == kUnknown) return 0;
    // The height after any NEWLEN; lines short of it never arrived, and a block that lacks lines
    // is broken, not shorter.
    m_height = info.height;
    if (decoded == 0 || decoded != GetSize()) return 0;
    m_image = image;
    return decoded;
}

uint64_t VSIPJBIGDecoder::GetSize() const {
    if (m_width == kUnknown || m_height == kUnknown) return kUnknown;
    return ((uint64_t(m_width) + 7) >> 3) * m_height;
}

void VSIPJBIGDecoder::DeInit() {
    delete m_jbig;
    m_jbig = nullptr;
    m_image = nullptr;
}

VSIPJBIGImageConverter::VSIPJBIGImageConverter() {}

VSIPJBIGImageConverter::~VSIPJBIGImageConverter() {}

unsigned VSIPJBIGImageConverter::apply(const VSIPBufferDescConst* in, const VSIPBufferDesc* out, unsigned* width,
                                       unsigned* height) {
    m_decoder.Init();
    // The header is read without the decoder: an input shorter than it must not be read past.
    if (in != nullptr && in->data != nullptr && in->size >= VSIPJBIGDecoder::kHeaderSize)
        m_decoder.ReadHeader(in->data);
    if (height) *height = m_decoder.GetHeight();
    if (width) *width = m_decoder.GetWidth();
    if (m_decoder.GetHeight() == VSIPJBIGDecoder::kUnknown) {
        m_decoder.DeInit();
        return kJbigFailure;
    }
    // The size query answers from the header alone, so that the caller refuses an image above its
    // limit before anything is decoded or reserved. A size that 32 bits cannot hold is reported
    // as the largest one, which every limit refuses.
    if (out == nullptr) {
        const uint64_t announced = m_decoder.GetSize();
        m_decoder.DeInit();
        return announced >= kJbigFailure ? kJbigFailure - 1 : static_cast<unsigned>(announced);
    }
    // The lines go straight into the output: the image is held once.
    if (m_decoder.DecodeData(in->data, in->size, out->data, out->size) == 0) {
        if (height) *height = m_decoder.GetHeight();
        m_decoder.DeInit();
        return kJbigFailure;
    }
    // A NEWLEN may have lowered the height below the header's.
    if (height) *height = m_decoder.GetHeight();
    const uint64_t size = m_decoder.GetSize();
    const bool fits = size < kJbigFailure && out->data != nullptr && out->size >= size;
    if (fits && m_decoder.GetRawImage() != out->data)
        std::memcpy(out->data, m_decoder.GetRawImage(), static_cast<size_t>(size));
    m_decoder.DeInit();
    return fits ? static_cast<unsigned>(size) : kJbigFailure;
}

// --- JPEG

Impl::~Impl() {}

VSIPJpegImageConverter::VSIPJpegImageConverter() : m_decoder(new (std::nothrow) Impl()) {}

VSIPJpegImageConverter::~VSIPJpegImageConverter() { delete m_decoder; }

unsigned VSIPJpegImageConverter::apply(const VSIPBufferDescConst* in, const VSIPBufferDesc* out, unsigned* width,
                                       unsigned* height) {
    if (in == nullptr || in->data == nullptr || m_decoder == nullptr || in->size > 0x7FFFFFFFu) return 0;
    const int size = static_cast<int>(in->size);
    int result = 0;
    if (out == nullptr) {
        result = m_decoder->Decode(in->data, size, nullptr);
    } else {
        // The decoder writes as much as its frame says: measure first, and refuse a smaller buffer.
        const int needed = m_decoder->Decode(in->data, size, nullptr);
        if (needed > 0 && out->data != nullptr && uint64_t(out->size) >= uint64_t(needed))
            result = m_decoder->Decode(in->data, size, out->data);
    }
    if (width) *width = m_decoder->GetWidth();
    if (height) *height = m_decoder->GetHeight();
    return result > 0 ? static_cast<unsigned>(result) : 0;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
