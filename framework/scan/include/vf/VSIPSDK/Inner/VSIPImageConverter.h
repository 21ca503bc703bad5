#pragma once
// Decoders behind VSIPImageBlock::Decompress: one converter per compressed block type, over the
// JBIG and JPEG decoders of ImgLib. A converter answers a size query (no output view) with the
// decoded size, width and height, then decodes into an output view of at least that size.
//
// Not thread-safe; Decompress makes one converter per block.

#include <cstdint>

#include "vf/ImgLib/CJBIG.h"
#include "vf/ImgLib/CJFIFDecoder.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// Borrowed views of a byte range.
struct VSIPBufferDescConst {
    const uint8_t* data;
    uint32_t size;
};
struct VSIPBufferDesc {
    uint8_t* data;
    uint32_t size;
};

class IVSIPImageConverter {
public:
    virtual ~IVSIPImageConverter() {}
    // Without output: the decoded size. With output: decodes into it. Width and height are
    // stored where the pointers are not null. 0 or 0xFFFFFFFF for a failure.
    virtual unsigned apply(const VSIPBufferDescConst* in, const VSIPBufferDesc* out, unsigned* width,
                           unsigned* height) = 0;
};

// A JBIG bi-level image entity decoded whole: the header's width, and the height of the lines it
// really holds (a NEWLEN may lower the header's height).
class VSIPJBIGDecoder {
public:
    static const uint32_t kUnknown = 0xFFFFFFFFu;
    static const uint32_t kHeaderSize = 20;

    VSIPJBIGDecoder();
    ~VSIPJBIGDecoder();

    // Forgets the image; makes the decoder on first use.
    void Init();
    // Width and height from the 20-byte header (XD, YD); a null header changes nothing.
    void ReadHeader(const uint8_t* header);
    // Decodes the whole entity: the decoded byte count, 0 for a failure. The height becomes the
    // final one (after NEWLEN); an entity whose data ends before its last line fails. With lines,
    // the image is decoded into those capacity bytes instead of the decoder's own buffer.
    unsigned DecodeData(const uint8_t* data, unsigned size, uint8_t* lines = nullptr, uint32_t capacity = 0);
    // Bytes of width x height in 64 bits: a header may announce more than 32 bits can count.
    uint64_t GetSize() const;
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    const uint8_t* GetRawImage() const { return m_image; }
    void DeInit();

private:
    VSIPJBIGDecoder(const VSIPJBIGDecoder&) = delete;
    VSIPJBIGDecoder& operator=(const VSIPJBIGDecoder&) = delete;

    ImgLib::CJBIG* m_jbig;
    const uint8_t* m_image;  // owned by m_jbig
    uint32_t m_width;
    uint32_t m_height;
};

class VSIPJBIGImageConverter : public IVSIPImageConverter {
public:
    VSIPJBIGImageConverter();
    ~VSIPJBIGImageConverter() override;
    // The size query reads the header only (width, height and size as announced); the decoding
    // reports the height the entity really holds, which a NEWLEN may have lowered.
    unsigned apply(const VSIPBufferDescConst* in, const VSIPBufferDesc* out, unsigned* width,
                   unsigned* height) override;

private:
    VSIPJBIGDecoder m_decoder;
};

// The JPEG decoder as the converter owns it.
class Impl : public ImgLib::CJFIFDecoder {
public:
    ~Impl() override;
};

class VSIPJpegImageConverter : public IVSIPImageConverter {
public:
    VSIPJpegImageConverter();
    ~VSIPJpegImageConverter() override;
    // An output view smaller than the decoded size is refused.
    unsigned apply(const VSIPBufferDescConst* in, const VSIPBufferDesc* out, unsigned* width,
                   unsigned* height) override;

private:
    VSIPJpegImageConverter(const VSIPJpegImageConverter&) = delete;
    VSIPJpegImageConverter& operator=(const VSIPJpegImageConverter&) = delete;

    Impl* m_decoder;
};

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
