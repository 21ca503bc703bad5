// JBIG encoder: its streams against libjbig's T.85 encoder and decoder, and the packet writer's
// records.

extern "C" {
#include <jbig85.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "VplDecoders.h"
#include "vf/rastertovpl/jbig.h"
#include "vf/rastertovpl/page_context.h"
#include "vf/rastertovpl/vplcommon.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Plane {
    uint32_t width_px, lines;
    Bytes data;  // input convention: a 1 bit is white
    uint32_t bpl() const { return (width_px + 7) / 8; }
};

// Output callback for JBIG_InitializeEncoder: each byte the encoder produces is appended to the
// Bytes vector passed as the opaque pointer.
void collect(int byte, void* data) { static_cast<Bytes*>(data)->push_back(static_cast<uint8_t>(byte)); }

// Feeds the plane in slices of `chunk` lines, and the last slice takes whatever is left. With 128
// lines and a chunk of 7 that is 18 calls of 7 lines and one of 2. JBIG_FreeEncoder runs before
// returning so the stream is finished.
Bytes encode_ours(const Plane& p, uint32_t vpl_version, uint32_t chunk) {
    Bytes out;
    JBIGEncoder e;
    // The run's version-5 image header goes to its own stream, not into the image.
    FILE* sink = fopen("/dev/null", "we");
    // The stripe height passed is the whole image height, which matches the single stripe libjbig
    // is given in encode_libjbig.
    JBIG_InitializeEncoder(&e, p.width_px, p.lines, 1, collect, &out, static_cast<int>(p.lines), vpl_version, sink);
    fclose(sink);
    for (uint32_t y = 0; y < p.lines; y += chunk)
        JBIG_EncodeLines(&e, p.data.data() + size_t{y} * p.bpl(), std::min(chunk, p.lines - y));
    JBIG_FreeEncoder(&e);
    return out;
}

// libjbig output callback: appends the len bytes starting at `start` to the Bytes vector given as
// the opaque pointer.
void append(unsigned char* start, size_t len, void* file) {
    static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), start, start + len);
}

// libjbig's encoder with the same parameters: two-line template, one stripe, no AT moves.
Bytes encode_libjbig(const Plane& p, int options) {
    Bytes out;
    jbg85_enc_state s;
    jbg85_enc_init(&s, p.width_px, p.lines, append, &out);
    // The stripe height is all lines, and 0 means no AT pixel moves. `options` selects the
    // template and typical prediction.
    jbg85_enc_options(&s, options, p.lines, 0);
    const uint32_t bpl = p.bpl();
    // Every inverted line is kept, because jbg85_enc_lineout needs the previous two lines as
    // context. They are passed as null for the first lines, where those rows do not exist.
    std::vector<Bytes> lines(p.lines, Bytes(bpl));
    for (uint32_t y = 0; y < p.lines; ++y)
        for (uint32_t i = 0; i < bpl; ++i) lines[y][i] = static_cast<uint8_t>(~p.data[size_t{y} * bpl + i]);
    for (uint32_t y = 0; y < p.lines; ++y)
        jbg85_enc_lineout(&s, lines[y].data(), y > 0 ? lines[y - 1].data() : nullptr,
                          y > 1 ? lines[y - 2].data() : nullptr);
    return out;
}

// Collects decoder output. Pixels are stored back in the input polarity, in rows of bpl bytes.
struct Decoded {
    Bytes pixels;  // input convention
    uint32_t bpl = 0;
};

// libjbig line callback: writes decoded line y into its row, inverting each byte to undo libjbig's
// 1-is-black polarity. Returning 0 lets decoding go on.
int line_out(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file) {
    auto* d = static_cast<Decoded*>(file);
    for (size_t i = 0; i < len; ++i) d->pixels[y * d->bpl + i] = static_cast<uint8_t>(~start[i]);
    return 0;
}

// Decodes a whole image (header and data); trailing padding after the image is allowed.
bool decode_libjbig(const Bytes& bie, uint32_t width_px, uint32_t lines, Bytes& pixels) {
    Decoded d;
    d.bpl = (width_px + 7) / 8;
    // Every byte is prefilled with 0xA5, so a line the decoder never delivers shows up as a
    // mismatch rather than as zeros.
    d.pixels.assign(size_t{d.bpl} * lines, 0xA5);
    // The decoder is given room for three lines.
    Bytes linebuf(d.bpl * 3);
    jbg85_dec_state s;
    jbg85_dec_init(&s, linebuf.data(), linebuf.size(), line_out, &d);
    size_t cnt = 0;
    // jbg85_dec_in takes a non-const buffer, so it works on a copy and `bie` stays untouched.
    Bytes copy = bie;
    int r = jbg85_dec_in(&s, copy.data(), copy.size(), &cnt);
    // If the decoder still wants input once the whole buffer is consumed, jbg85_dec_end finishes
    // the image. Any result other than JBG_EOK counts as a failed decode.
    if (r == JBG_EAGAIN) r = jbg85_dec_end(&s);
    if (r != JBG_EOK) return false;
    pixels = d.pixels;
    return true;
}

// An all-white plane is all 1 bits, so every byte, including the padding bits past the width, is
// 0xFF.
Plane white(uint32_t w, uint32_t h) { return Plane{w, h, Bytes(size_t{(w + 7) / 8} * h, 0xFF)}; }

Plane noise(uint32_t w, uint32_t h, double toner, uint32_t seed) {
    Plane p = white(w, h);
    std::mt19937 rng(seed);
    std::bernoulli_distribution dot(toner);
    // Each pixel becomes a toner dot with probability `toner` by clearing its bit. For x = 10 that
    // is byte 1 with mask 0x20. A fixed seed makes every run produce the same plane.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (dot(rng)) p.data[size_t{y} * p.bpl() + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    return p;
}

// Blocks of text-like strokes with white lines between rows, as a page of text gives.
Plane strokes(uint32_t w, uint32_t h, uint32_t seed) {
    Plane p = white(w, h);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y) {
        if ((y / 12) % 2 == 1) continue;
        for (uint32_t x = 0; x < w; ++x)
            if ((x / 3 + y / 4 + rng() % 3) % 5 == 0) p.data[size_t{y} * p.bpl() + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
    return p;
}

struct Case {
    const char* name;
    Plane plane;
};

std::vector<Case> cases() {
    return {
        {"white band", white(4864, 128)},
        {"white page", white(1024, 900)},
        {"sparse dots", noise(640, 128, 0.01, 1)},
        {"half toner", noise(640, 96, 0.5, 2)},
        {"dense toner", noise(256, 64, 0.97, 3)},
        {"text strokes", strokes(1216, 200, 4)},
        {"narrow odd width", noise(13, 40, 0.3, 5)},
        {"one line", noise(64, 1, 0.4, 6)},
        {"repeated lines", [] {
             // A single 512-pixel (64-byte) random line is copied into lines where y % 10 < 7, so
             // each group of ten has seven identical lines followed by three white ones.
             Plane p = noise(512, 1, 0.3, 7);
             Plane q = white(512, 50);
             for (uint32_t y = 0; y < 50; ++y)
                 if (y % 10 < 7) memcpy(q.data.data() + y * 64, p.data.data(), 64);
             return q;
         }()},
    };
}

// Each case is encoded at versions 1 and 5, in 7-line slices, so slices cross the
// typical-prediction and context boundaries.
TEST(JbigEncoder, MatchesLibjbigByteForByteAndDecodes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (uint32_t version : {1u, 5u}) {
            // The two-line template is always used. Typical prediction is on only for versions
            // other than 5, which is the setting the encoder must match.
            const int options = JBG_LRLTWO | (version != 5 ? JBG_TPBON : 0);
            const Bytes ours = encode_ours(c.plane, version, 7);
            const Bytes theirs = encode_libjbig(c.plane, options);
            // The version 5 stream from our encoder should equal libjbig's stream with its leading
            // 20-byte header removed.
            if (version != 5) {
                EXPECT_EQ(ours, theirs) << "version " << version;
            } else {
                // Version 5 images carry no header of their own.
                ASSERT_GE(theirs.size(), 20u);
                EXPECT_EQ(ours, Bytes(theirs.begin() + 20, theirs.end())) << "version 5";
            }
            Bytes pixels;
            // Decoding libjbig's own stream first checks the reference. The next decode overwrites
            // `pixels`, and only that second result is compared.
            ASSERT_TRUE(decode_libjbig(theirs, c.plane.width_px, c.plane.lines, pixels));
            // The stream actually checked is ours. For version 5 it gets libjbig's 20-byte header
            // put in front, since a decoder needs one.
            Bytes full = theirs;
            if (version == 5) {
                full.assign(theirs.begin(), theirs.begin() + 20);
                full.insert(full.end(), ours.begin(), ours.end());
            } else {
                full = ours;
            }
            ASSERT_TRUE(decode_libjbig(full, c.plane.width_px, c.plane.lines, pixels));
            // Bits past the width are not part of the image.
            const uint32_t bpl = c.plane.bpl();
            // The mask keeps only the real pixel bits of each row's last byte. With a 13-pixel
            // width, 13 % 8 = 5 and 0xFF << 3 gives 0xF8. A width that is a multiple of 8 keeps
            // the whole byte.
            const auto mask =
                static_cast<uint8_t>(c.plane.width_px % 8 ? 0xFF << (8 - c.plane.width_px % 8) : 0xFF);
            for (uint32_t y = 0; y < c.plane.lines; ++y)
                for (uint32_t i = 0; i < bpl; ++i) {
                    const uint8_t m = i + 1 == bpl ? mask : 0xFF;
                    ASSERT_EQ(pixels[y * bpl + i] & m, c.plane.data[y * bpl + i] & m) << "line " << y << " byte " << i;
                }
        }
    }
}

TEST(JbigEncoder, HeaderAndWhitePageStream) {
    const Plane p = white(64, 3);
    const Bytes ours = encode_ours(p, 1, 3);
    ASSERT_GE(ours.size(), 22u);
    // The 20-byte header our encoder writes for a 64 × 3 image at version 1.
    const Bytes bih = {0, 0, 1, 0, 0, 0, 0, 64, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0x48};
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 20), bih);
    // Only the typical-line pseudo-pixels are coded; the stream ends with ESC SDNORM.
    EXPECT_EQ(ours[ours.size() - 2], 0xFF);
    EXPECT_EQ(ours[ours.size() - 1], 0x02);
    // A white page costs at most 6 bytes after the header: coded data plus the two-byte end
    // marker.
    EXPECT_LE(ours.size(), 20u + 6u);
}

// The encoder is set up for 30 lines but given only 10. After JBIG_FreeEncoder the stream must
// equal libjbig's encoding of those 10 lines followed by 20 white ones.
TEST(JbigEncoder, FreePadsMissingLinesWithWhite) {
    Plane p = noise(128, 10, 0.4, 9);
    Plane full = white(128, 30);
    memcpy(full.data.data(), p.data.data(), p.data.size());
    Bytes out;
    JBIGEncoder e;
    JBIG_InitializeEncoder(&e, 128, 30, 1, collect, &out, 30, 1);
    JBIG_EncodeLines(&e, p.data.data(), 10);
    JBIG_FreeEncoder(&e);
    EXPECT_EQ(out, encode_libjbig(full, JBG_LRLTWO | JBG_TPBON));
}

// With 12 lines declared, 20 lines and then 5 more are offered. The stream must equal an encoding
// of just the first 12.
TEST(JbigEncoder, LinesBeyondTheImageAreIgnored) {
    Plane p = noise(64, 20, 0.4, 10);
    Bytes out;
    JBIGEncoder e;
    JBIG_InitializeEncoder(&e, 64, 12, 1, collect, &out, 12, 1);
    JBIG_EncodeLines(&e, p.data.data(), 20);
    JBIG_EncodeLines(&e, p.data.data(), 5);
    JBIG_FreeEncoder(&e);
    Plane first = p;
    first.lines = 12;
    // 64 pixels are 8 bytes per line, so 12 lines need 96 bytes.
    first.data.resize(12 * 8);
    const Bytes ref = encode_libjbig(first, JBG_LRLTWO | JBG_TPBON);
    // Finds the first differing byte only to make the failure message point at it.
    size_t i = 0;
    while (i < out.size() && i < ref.size() && out[i] == ref[i]) ++i;
    EXPECT_EQ(out, ref) << "first difference at " << i << " of " << out.size() << "/" << ref.size() << " ours " << (i < out.size() ? int(out[i]) : -1) << " theirs " << (i < ref.size() ? int(ref[i]) : -1) << " next " << (i + 1 < ref.size() ? int(ref[i + 1]) : -1);
}


// ---- packet writer ----

struct Packet {
    uint8_t band, plane, comp;
    uint16_t width, height;
    // Stays at -1 for version 5 packets, whose body has no sub-header to carry a kind byte.
    int kind = -1;
    Bytes data;
};

// Reads four bytes as a big-endian unsigned 32-bit value.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Splits a stream of packets (and the version-5 header record) apart, checking lengths and sums.
bool parse_packets(const Bytes& s, bool v5, std::vector<Packet>& packets, Bytes& v5_bih) {
    size_t i = 0;
    while (i < s.size()) {
        // A 0x13 record is accepted only in version 5 streams and is 40 bytes long. Bytes 16–35
        // are a 20-byte image header, followed by its 4-byte checksum.
        if (s[i] == 0x13) {
            if (!v5 || i + 40 > s.size()) return false;
            v5_bih.assign(s.begin() + static_cast<long>(i) + 16, s.begin() + static_cast<long>(i) + 36);
            if (be32(&s[i + 36]) != checksum_bytes(v5_bih.data(), 20)) return false;
            i += 40;
            continue;
        }
        // Anything else must be a 0x0C packet with a 12-byte head: band, width (2 bytes), height
        // (2 bytes), plane, comp and the body length (4 bytes).
        if (s[i] != 0x0C || i + 12 > s.size()) return false;
        Packet p;
        p.band = s[i + 1];
        p.width = static_cast<uint16_t>((s[i + 2] << 8) | s[i + 3]);
        p.height = static_cast<uint16_t>((s[i + 4] << 8) | s[i + 5]);
        p.plane = s[i + 6];
        p.comp = s[i + 7];
        const uint32_t len = be32(&s[i + 8]);
        i += 12;
        // A body holds at least its 4-byte trailing checksum. Version 1 bodies also start with a
        // 32-byte sub-header, so they need 36 bytes.
        if (i + len > s.size() || len < (v5 ? 4u : 36u)) return false;
        const uint8_t* body = &s[i];
        size_t data_len = len - 4;
        uint32_t sum = 0;
        // The version 1 sub-header starts with a fixed 4-byte value and then the data length, with
        // the kind byte after that. A 1060-byte body therefore carries 1024 data bytes, and the
        // checksum covers both the sub-header and the data.
        if (!v5) {
            if (be32(body) != 0x39ABCDEF || be32(body + 4) != len - 36) return false;
            p.kind = body[8];
            sum = checksum_bytes(body, 32);
            body += 32;
            data_len -= 32;
        }
        p.data.assign(body, body + data_len);
        sum += checksum_bytes(body, data_len);
        // The 4 bytes right after the data must equal the sum, or the whole parse fails.
        if (be32(body + data_len) != sum) return false;
        i += len;
        packets.push_back(p);
    }
    return true;
}

// Wires a job, a page and a JBIGPacketWriter together through their pointers, with all output
// going to a memory stream.
struct PacketJob {
    Bytes out;
    job_context job{};
    page_context page{};
    JBIGPacketWriter prM{};
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = nullptr;

    // bytes_x is the band width in bytes and band_lines is its height. Both go to the page's band
    // and to the writer.
    PacketJob(uint32_t version, bool grey, uint32_t packet_size, uint32_t bytes_x, uint32_t band_lines) {
        f = open_memstream(&buf, &size);
        job_context_init(&job);
        job.out = f;
        job.vpl_version = version;
        job.IsGraymode = grey ? 1 : 0;
        page.job = &job;
        page.prM = &prM;
        prM.page = &page;
        page.packet_size = packet_size;
        page.band_o.bytes_x = bytes_x;
        page.band_o.pixels_y = band_lines;
        page.band_o.dpi[1] = 600;
        prM.line_bytes = bytes_x;
        prM.band_height = band_lines;
        JBIG_ResetRun();
    }
    // Releases what the writer holds once the test ends.
    ~PacketJob() { JBIGPacketWriterRelease(&prM); }
    // open_memstream fills in buf and size only when the stream is flushed or closed, so finish
    // must be called before reading the bytes. It is called once, and it frees the buffer.
    Bytes finish() {
        fclose(f);
        Bytes b(buf, buf + size);
        free(buf);
        return b;
    }
};

TEST(JbigPackets, PagePerPlaneImages) {
    // A grey page of 60 lines (media height 30 dots at 600 dpi) in bands of 32 lines, packets of 1 KiB.
    PacketJob j(1, true, 1024, 64, 32);
    j.page.media_height = 30;
    const Plane page = noise(512, 60, 0.3, 12);
    JBIGStartPage(&j.page);
    // The page goes through plane encoder 3 as one image of 60 lines, offered as 32 lines and then
    // 28.
    JBIG_EncodeLines(j.prM.encoder[3], page.data.data(), 32);
    JBIG_EncodeLines(j.prM.encoder[3], page.data.data() + 32 * 64, 28);
    JBIGEndPage(&j.page);
    std::vector<Packet> packets;
    Bytes unused;
    ASSERT_TRUE(parse_packets(j.finish(), false, packets, unused));
    // The image is cut into packets: a first one of kind 0 holding the 20-byte header, full
    // 1024-byte packets of kind 1, and a last one of kind 2 padded to a multiple of 32.
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets.front().kind, 0);
    EXPECT_EQ(packets.front().data.size(), 20u);
    EXPECT_EQ(packets.back().kind, 2);
    EXPECT_EQ(packets.back().data.size() % 32, 0u);
    Bytes joined;
    for (size_t k = 0; k < packets.size(); ++k) {
        const Packet& p = packets[k];
        EXPECT_EQ(p.plane, 4);
        EXPECT_EQ(p.comp, 19);
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 32);
        // Here the band field counts packets in order, not raster bands.
        EXPECT_EQ(p.band, k);
        if (k > 0 && k + 1 < packets.size()) {
            EXPECT_EQ(p.kind, 1);
            EXPECT_EQ(p.data.size(), 1024u);
        }
        joined.insert(joined.end(), p.data.begin(), p.data.end());
    }
    Bytes pixels;
    // Joining the packet data in order gives a complete image that must decode to the original
    // page.
    ASSERT_TRUE(decode_libjbig(joined, 512, 60, pixels));
    EXPECT_EQ(pixels, page.data);
}

TEST(JbigPackets, Version5BandImages) {
    PacketJob j(5, false, 4096, 8, 16);
    const Plane band0 = noise(64, 16, 0.2, 13), band1 = noise(64, 16, 0.6, 14);
    // Each band goes through all four plane encoders, in band-major order. Every encoder is
    // started with packet_encoder_init and closed with packet_encoder_down.
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t k = 0; k < 4; ++k) {
            packet_encoder_init(&j.prM, k, b, 16);
            JBIG_EncodeLines(j.prM.encoder[k], (b == 0 ? band0 : band1).data.data(), 16);
            packet_encoder_down(&j.prM, k);
        }
    const Bytes stream = j.finish();
    ASSERT_GE(stream.size(), 16u);
    // The stream opens with the head of the single version 5 header record.
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16),
              Bytes({0x13, 0, 0, 0, 0x23, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14}));
    std::vector<Packet> packets;
    Bytes bih;
    ASSERT_TRUE(parse_packets(stream, true, packets, bih));
    // One header record is followed by one packet per band and plane, 2 × 4 = 8 in all.
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(bih, Bytes({0, 0, 1, 0, 0, 0, 0, 64, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0x40}));
    for (size_t n = 0; n < packets.size(); ++n) {
        const Packet& p = packets[n];
        // Packet n belongs to band n / 4 and plane n % 4 + 1. Its data decodes only after the
        // shared header is put in front.
        EXPECT_EQ(p.band, n / 4);
        EXPECT_EQ(p.plane, n % 4 + 1);
        EXPECT_EQ(p.comp, 21);
        EXPECT_EQ(p.data.size() % 32, 0u);
        Bytes bie = bih;
        bie.insert(bie.end(), p.data.begin(), p.data.end());
        Bytes pixels;
        ASSERT_TRUE(decode_libjbig(bie, 64, 16, pixels));
        EXPECT_EQ(pixels, (n < 4 ? band0 : band1).data);
    }
}

}  // namespace
