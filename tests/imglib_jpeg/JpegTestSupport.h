#pragma once
// Test helpers for the JPEG decoder: synthetic images, the libjpeg-turbo peers (cjpeg to encode,
// libturbojpeg to decode), a builder of small hand-made streams, and a reference scan decoder
// that decodes one bit at a time with the decoder's own NextBit/FDCTMatrix/IFDCT members.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vf/ImgLib/CJFIFDecoder.h"

extern char** environ;

namespace JpegTest {

typedef std::vector<uint8_t> Bytes;

struct Image {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes pixels;  // rows without gaps; colour as R, G, B
};

// A scanner-like picture: smooth shading, hard edges of text-like strokes, some grain, and
// patches at black and white so that the decoder's clamping is reached.
inline Image SyntheticImage(int width, int height, int components, uint32_t seed = 1) {
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels.resize(size_t(width) * size_t(height) * size_t(components));
    uint8_t* p = image.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const bool stroke = ((x / 3 + y / 11) % 7 == 0) && ((y / 5) % 4 != 0);
            const bool patch = ((x >> 6) + (y >> 6)) % 5 == 0;
            for (int c = 0; c < components; ++c) {
                int v = ((x * (3 + c)) + (y * (5 - c)) + int(seed) * 17) % 256;  // shading
                v = (v + 128 - ((x + y * 2) >> 3) % 64) & 0xFF;
                if (stroke) v = 20 + c * 10;
                if (patch) v = ((x >> 5) + c) % 2 ? 255 : 0;
                v += int(h >> (8 * c) & 15) - 8;  // grain
                *p++ = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return image;
}

inline Bytes Pnm(const Image& image) {
    const std::string header = std::string(image.components == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

// A private temporary file under $TMPDIR, removed with the object.
class TempFile {
public:
    explicit TempFile(const char* suffix = "") {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vf-jpeg-XXXXXX" + suffix;
        const int fd = mkstemps(&m_path[0], int(std::strlen(suffix)));
        if (fd >= 0) {
            fchmod(fd, 0600);
            close(fd);
        } else {
            m_path.clear();
        }
    }
    ~TempFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }

    bool Write(const Bytes& bytes) const {
        FILE* f = std::fopen(m_path.c_str(), "wbe");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok;
    }
    Bytes Read() const {
        Bytes bytes;
        FILE* f = std::fopen(m_path.c_str(), "rbe");
        if (f == nullptr) return bytes;
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
        return bytes;
    }

private:
    std::string m_path;
};

// Runs a program (found on PATH) without a shell; true when it exits with 0. Its standard output
// and error go to the test's.
inline bool Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The image encoded by cjpeg with the given options (an empty result when cjpeg fails).
inline Bytes Cjpeg(const Image& image, const std::vector<std::string>& options) {
    TempFile input(image.components == 1 ? ".pgm" : ".ppm"), output(".jpg");
    if (input.path().empty() || output.path().empty() || !input.Write(Pnm(image))) return Bytes();
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", output.path(), input.path()});
    if (!Run(argv)) return Bytes();
    return output.Read();
}

// libjpeg-turbo's decoding with the accurate integer DCT and chroma replicated, not interpolated.
inline Image TurboDecode(const Bytes& jpeg, int components) {
    Image image;
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) return image;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colourspace) == 0) {
        image.width = width;
        image.height = height;
        image.components = components;
        image.pixels.resize(size_t(width) * size_t(height) * size_t(components));
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(), width, 0,
                          height, components == 1 ? TJPF_GRAY : TJPF_RGB,
                          TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0) {
            image = Image();
        }
    }
    tjDestroy(handle);
    return image;
}

inline int MaxDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d > worst) worst = d;
    }
    return worst;
}

// Offset of the first entropy-coded byte of the first scan, or 0 when there is none.
inline size_t ScanOffset(const Bytes& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const size_t length = (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]) + 2;
        if (jpeg[pos + 1] == 0xDA) return pos + length <= jpeg.size() ? pos + length : 0;
        pos += length;
    }
    return 0;
}

// The decoder with a second way to decode a scan: one bit at a time through NextBit, FDCTMatrix,
// IFDCT and YCbCrToRGB, pixel by pixel, as plainly as possible. The fast MCU routines must agree
// with it byte for byte.
class ReferenceDecoder : public ImgLib::CJFIFDecoder {
public:
    // The bytes consumed, or -1 for a corrupt block.
    int ReferenceScan(const uint8_t* scan, int size, uint8_t* output) {
        if (!ScanTablesDefined()) return -1;
        m_scanDataSize = uint32_t(size);
        m_corrupt = false;
        const int components = m_layout == kGray11 ? 1 : 3;
        const int mcu = m_layout == kColor221111 ? 16 : 8;
        const int blocks = m_layout == kGray11 ? 1 : (m_layout == kColor221111 ? 6 : 3);
        const uint32_t unit = uint32_t(mcu), across = (m_width + unit - 1) / unit,
                       down = (m_height + unit - 1) / unit;
        uint32_t position = 0;
        int bit = 7;
        short predictors[3] = {0, 0, 0};
        uint32_t count = 0;
        for (uint32_t my = 0; my < down; ++my) {
            for (uint32_t mx = 0; mx < across; ++mx) {
                uint8_t samples[6][64];
                for (int b = 0; b < blocks; ++b) {
                    const int c = m_layout == kColor221111 ? (b < 4 ? 0 : b - 3) : b;
                    short coefficients[64] = {};
                    predictors[c] = FDCTMatrix(coefficients, predictors[c], scan, position, bit, c);
                    if (m_corrupt) return -1;
                    IFDCT(coefficients, samples[b]);
                }
                for (int y = 0; y < mcu; ++y) {
                    for (int x = 0; x < mcu; ++x) {
                        const uint32_t px = mx * uint32_t(mcu) + uint32_t(x), py = my * uint32_t(mcu) + uint32_t(y);
                        if (px >= m_width || py >= m_height) continue;
                        uint8_t* out = output + (size_t(py) * m_width + px) * size_t(components);
                        if (m_layout == kGray11) {
                            out[0] = samples[0][y * 8 + x];
                        } else if (m_layout == kColor111111) {
                            YCbCrToRGB(samples[0][y * 8 + x], samples[1][y * 8 + x], samples[2][y * 8 + x], out);
                        } else {
                            const int chroma = (y / 2) * 8 + x / 2;
                            YCbCrToRGB(samples[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8], samples[4][chroma],
                                       samples[5][chroma], out);
                        }
                    }
                }
                if (m_restartInterval != 0 && ++count == m_restartInterval) {
                    // A reader on an EOI marker stays there: nothing after it is scan data.
                    const bool atEoi =
                        position + 1 < m_scanDataSize && scan[position] == 0xFF && scan[position + 1] == 0xD9;
                    if (!atEoi) ++position;
                    bit = 7;
                    CheckRST(scan, position);
                    predictors[0] = predictors[1] = predictors[2] = 0;
                    count = 0;
                }
            }
        }
        if (bit != 7) {
            ++position;
            bit = 7;
        }
        CheckRST(scan, position);
        m_scanDataSize = 0;
        return int(position);
    }
};

// A scan that consumes up to the last byte of the data, or beyond, cannot be followed by a marker
// inside the data: the stream fails, however it got there. The fast routines stop early in such
// a case, so consumed counts compare after this.
inline int Outcome(int consumed, int scanSize) { return consumed < 0 || consumed >= scanSize - 1 ? -1 : consumed; }

// A block whose every scan decodes the whole frame from the zeros read at EOI markers: a restart
// interval ends at each EOI, and a reader that stepped over them would end each scan one byte
// after its last EOI, where the next scan header follows. Huffman tables of two 1-bit codes (DC
// category 0, end of block) make any bits decode. Each scan costs 10 + 2n bytes for n intervals.
inline Bytes RescanBlock(int scans, int width, int height, bool grey) {
    const int components = grey ? 1 : 3, mcu = grey ? 8 : 16;
    const uint32_t total = uint32_t((width + mcu - 1) / mcu) * uint32_t((height + mcu - 1) / mcu);
    // An interval that leaves a last one of a few MCUs, all of whose bits one 0xD9 byte holds.
    uint32_t interval = 65535;
    for (; interval > 1; --interval) {
        const uint32_t rest = total % interval;
        if (grey ? (rest >= 1 && rest <= 4) : rest == 1) break;
    }
    const uint32_t eois = total / interval;
    Bytes b = {0xFF, 0xD8};
    auto segment = [&b](uint8_t marker, const Bytes& body) {
        const size_t length = body.size() + 2;
        b.insert(b.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
        b.insert(b.end(), body.begin(), body.end());
    };
    Bytes dqt(65, 1);
    dqt[0] = 0;
    segment(0xDB, dqt);
    Bytes sof = {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                 uint8_t(components)};
    if (grey) {
        sof.insert(sof.end(), {1, 0x11, 0});
    } else {
        sof.insert(sof.end(), {1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
    }
    segment(0xC0, sof);
    Bytes dht;
    for (int table : {0x00, 0x10}) {
        dht.push_back(uint8_t(table));
        dht.push_back(2);
        dht.insert(dht.end(), 15, 0);
        dht.insert(dht.end(), {0, 0});
    }
    segment(0xC4, dht);
    segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)});
    Bytes scan = {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * components), uint8_t(components)};
    for (int c = 0; c < components; ++c) scan.insert(scan.end(), {uint8_t(c + 1), 0x00});
    scan.insert(scan.end(), {0, 63, 0});
    for (uint32_t i = 0; i < eois; ++i) scan.insert(scan.end(), {0xFF, 0xD9});
    for (int i = 0; i < scans; ++i) b.insert(b.end(), scan.begin(), scan.end());
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Small hand-made streams with tables of the builder's own: DC magnitude category t coded as t in
// 6 bits (0-31; codes starting with 1 are unused), AC symbol RS as a 0 and then RS in 8 bits
// (codes starting with 1 unused). Quantisation tables hold `quant` everywhere.
class JpegBuilder {
public:
    // layout: 1 grey, 2 colour 2x2/1x1/1x1, 3 colour 1x1/1x1/1x1.
    JpegBuilder(int layout, int width, int height) : m_layout(layout), m_width(width), m_height(height) {}

    uint8_t quant = 1;
    uint16_t restartInterval = 0;

    Bytes Headers() const {
        Bytes b = {0xFF, 0xD8};
        const int n = m_layout == 1 ? 1 : 3;
        // DQT: table 0 and table 1
        Put(b, {0xFF, 0xDB, 0x00, 2 + 2 * 65});
        for (int t = 0; t < 2; ++t) {
            b.push_back(uint8_t(t));
            b.insert(b.end(), 64, quant);
        }
        // SOF0
        Put(b, {0xFF, 0xC0, 0x00, uint8_t(8 + 3 * n), 8, uint8_t(m_height >> 8), uint8_t(m_height),
                uint8_t(m_width >> 8), uint8_t(m_width), uint8_t(n)});
        for (int c = 0; c < n; ++c) {
            const uint8_t sampling = (c == 0 && m_layout == 2) ? 0x22 : 0x11;
            Put(b, {uint8_t(c + 1), sampling, uint8_t(c == 0 ? 0 : 1)});
        }
        const Bytes dht = DhtSegment();
        b.insert(b.end(), dht.begin(), dht.end());
        if (restartInterval != 0) Put(b, {0xFF, 0xDD, 0x00, 0x04, uint8_t(restartInterval >> 8), uint8_t(restartInterval)});
        // SOS
        Put(b, {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * n), uint8_t(n)});
        for (int c = 0; c < n; ++c) Put(b, {uint8_t(c + 1), 0x00});
        Put(b, {0, 63, 0});
        return b;
    }

    // DHT with DC table 0 and AC table 0 as described above. (A count byte holds at most 255, so
    // the AC table has symbols 0x00-0xFE.)
    static Bytes DhtSegment() {
        Bytes body;
        body.push_back(0x00);
        for (int l = 1; l <= 16; ++l) body.push_back(l == 6 ? 32 : 0);
        for (int v = 0; v < 32; ++v) body.push_back(uint8_t(v));
        body.push_back(0x10);
        for (int l = 1; l <= 16; ++l) body.push_back(l == 9 ? 255 : 0);
        for (int v = 0; v < 255; ++v) body.push_back(uint8_t(v));
        const size_t length = body.size() + 2;
        Bytes b = {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length)};
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }

    // Bits of the scan, most significant first.
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1);
    }
    void Dc(int category, uint32_t bits) {
        Bits(uint32_t(category), 6);
        if (category > 0) Bits(bits, category);
    }
    void DcValue(int difference) {
        const int category = Category(difference);
        Dc(category, Amplitude(difference, category));
    }
    void Ac(int run, int size, uint32_t bits) {
        Bits(uint32_t((run << 4) | size), 9);
        if (size > 0) Bits(bits, size);
    }
    void AcValue(int run, int value) {
        const int size = Category(value);
        Ac(run, size, Amplitude(value, size));
    }
    void Eob() { Bits(0x00, 9); }
    void Zrl() { Bits(0xF0, 9); }
    // Pads the byte with 1 bits and writes RSTn.
    void Restart(int n) {
        Pad();
        m_scan.push_back(0xFF);
        m_scan.push_back(uint8_t(0xD0 + (n & 7)));
    }
    void Pad() {
        while (m_bits != 0) PutBit(1);
    }
    // Raw bytes into the scan data (no stuffing).
    void Raw(const Bytes& bytes) { m_scan.insert(m_scan.end(), bytes.begin(), bytes.end()); }

    Bytes Build(bool eoi = true) {
        Pad();
        Bytes b = Headers();
        b.insert(b.end(), m_scan.begin(), m_scan.end());
        if (eoi) Put(b, {0xFF, 0xD9});
        return b;
    }

    static int Category(int v) {
        int c = 0;
        for (int a = std::abs(v); a != 0; a >>= 1) ++c;
        return c;
    }
    static uint32_t Amplitude(int v, int category) {
        return v >= 0 ? uint32_t(v) : uint32_t(v + (1 << category) - 1);
    }

private:
    static void Put(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
    void PutBit(uint32_t bit) {
        m_byte = uint8_t((uint32_t(m_byte) << 1) | bit);
        if (++m_bits == 8) {
            m_scan.push_back(m_byte);
            if (m_byte == 0xFF) m_scan.push_back(0x00);
            m_byte = 0;
            m_bits = 0;
        }
    }

    int m_layout, m_width, m_height;
    Bytes m_scan;
    uint8_t m_byte = 0;
    int m_bits = 0;
};

}  // namespace JpegTest
