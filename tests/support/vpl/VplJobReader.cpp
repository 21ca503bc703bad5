/*
 * Parses a whole printer job stream into a VplJob and fails at the first record that does not
 * match, giving the reason and the byte offset. Reader::run checks the exit sequence and keeps the
 * PJL text up to the language switch. It then hands each 17-byte page header to page, which walks
 * that page's records until its trailer. Each bitmap record is checksummed, decoded with the band
 * decoders or libjbig, and copied by place into the page's four planes at its band's first line;
 * all planes grow together and are filled with 0xFF. The JBIG header from a 0x13 record stays in
 * v5_bih across pages, and mode-19 data is gathered per plane and decoded when its page ends.
 */
#include "VplJobReader.h"

extern "C" {
#include <jbig85.h>
}

#include <cstring>
#include <map>

#include "VplDecoders.h"

namespace vpltest {
namespace {

const std::string k_uel = "\x1b%-12345X";
const std::string k_enter = "@PJL ENTER LANGUAGE = VPDL\r\n";

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
// Checksums in the job are the plain byte sum, wrapping at 2^32.
uint32_t sum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return s;
}

struct Decoded {
    Bytes pixels;
    size_t bpl = 0;
};
// libjbig line callback: JBIG codes black as 1 while the planes keep 0xFF for paper, so each byte
// is inverted.
int line_out(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long, void* file) {
    auto* d = static_cast<Decoded*>(file);
    for (size_t i = 0; i < len; ++i) d->pixels.push_back(static_cast<uint8_t>(~start[i]));
    return 0;
}
// Takes the image width (XD, rounded up to whole bytes) and height (YD) from the 20-byte header at
// the front of bie; success needs exactly width_bytes*lines bytes out.
bool jbig_decode(Bytes bie, Bytes& pixels, uint32_t& width_bytes, uint32_t& lines) {
    if (bie.size() < 20) return false;
    width_bytes = (be32(&bie[4]) + 7) / 8;
    lines = be32(&bie[8]);
    Decoded d;
    d.bpl = width_bytes;
    Bytes linebuf(width_bytes * 3 + 3);
    jbg85_dec_state s;
    jbg85_dec_init(&s, linebuf.data(), linebuf.size(), line_out, &d);
    size_t cnt = 0;
    int r = jbg85_dec_in(&s, bie.data(), bie.size(), &cnt);
    // JBG_EAGAIN means the decoder would take more input; jbg85_dec_end finishes the image with
    // what it has.
    if (r == JBG_EAGAIN) r = jbg85_dec_end(&s);
    if (r != JBG_EOK || d.pixels.size() != size_t{width_bytes} * lines) return false;
    pixels = std::move(d.pixels);
    return true;
}

struct Reader {
    const Bytes& s;
    bool gray;
    std::string* error;
    size_t i = 0;
    // The JBIG header from the latest 0x13 record; it is kept from page to page.
    Bytes v5_bih;

    bool fail(const std::string& why) {
        if (error != nullptr) *error = why + " at byte " + std::to_string(i);
        return false;
    }
    bool need(size_t n) { return i + n <= s.size(); }

    // The first plane placed fixes the page's line width. Every plane is grown to the band's end
    // with 0xFF so that all four stay the same length, and a band wider than the page is cut to
    // the page width.
    void place(VplPage& page, int k, const Bytes& plane, uint32_t width, uint32_t y0, uint32_t lines) {
        if (page.width_bytes == 0) page.width_bytes = width;
        const uint32_t end = y0 + lines;
        for (Bytes& p : page.planes)
            if (p.size() < size_t{end} * page.width_bytes) p.resize(size_t{end} * page.width_bytes, 0xFF);
        if (end > page.lines) page.lines = end;
        for (uint32_t y = 0; y < lines; ++y)
            memcpy(&page.planes[k][size_t{y0 + y} * page.width_bytes], &plane[size_t{y} * width], std::min(width, page.width_bytes));
    }

    // Gray jobs put everything into plane 3 (black). In the colour form, id n goes to plane n-1,
    // so id 4 is black; id 0, used by the plain form, is black too.
    int plane_of(int id) const { return gray ? 3 : (id == 0 ? 3 : id - 1); }

    bool page(VplJob& job) {
        VplPage page;
        memcpy(page.header, &s[i], 17);
        const uint8_t* h = &s[i];
        page.vdpi = h[1] * 100;
        page.copies = static_cast<int>(be16(h + 2));
        page.paper = h[4];
        page.media_width = static_cast<int>(be16(h + 5));
        page.media_height = static_cast<int>(be16(h + 7));
        page.slot = h[9];
        page.binding = h[11];
        page.side = h[12];
        page.version = h[14];
        page.bpp = h[15];
        page.hdpi = h[16] * 100;
        i += 17;
        // Bands are 64 lines high at 300 dpi vertical and 128 otherwise; a band's first line is
        // its number times this height.
        const uint32_t nominal = page.vdpi == 300 ? 64 : 128;
        int64_t band = -1;
        uint32_t band_lines = 0, band_width = 0;
        std::map<int, Bytes> jbig;  // per-plane page images
        for (;;) {
            if (!need(1)) return fail("page without trailer");
            const uint8_t b = s[i];
            if (b == 0x01) {
                if (!need(3)) return fail("cut trailer");
                i += 3;
                break;
            }
            if (b == 0x14) {
                // The coverage record is 8 bytes: 0x14, three fixed bytes, then four percentage
                // bytes.
                if (!need(8) || s[i + 1] != 0x10 || s[i + 2] != 0x16 || s[i + 3] != 0x04) return fail("bad coverage record");
                page.coverage = true;
                memcpy(page.coverage_percent, &s[i + 4], 4);
                i += 8;
                continue;
            }
            if (b == 0x13) {
                if (!need(40)) return fail("cut image header record");
                // Bytes 16-35 of this 40-byte record are a JBIG header, checked against the sum in
                // bytes 36-39 and kept for mode-21 bands.
                v5_bih.assign(s.begin() + static_cast<long>(i) + 16, s.begin() + static_cast<long>(i) + 36);
                if (be32(&s[i + 36]) != sum(v5_bih.data(), 20)) return fail("image header checksum");
                i += 40;
                continue;
            }
            if (b == 0x00) {  // band terminator of the colour form
                ++i;
                continue;
            }
            if (b != 0x0C || !need(6)) return fail("unexpected record");
            const uint8_t number = s[i + 1];
            band_width = be16(&s[i + 2]);
            band_lines = be16(&s[i + 4]);
            i += 6;
            // Band numbers wrap at 256; JBIG packets count on in the same field.
            const bool is_jbig = need(2) && (s[i + 1] == 19 || s[i + 1] == 21);
            if (!is_jbig) {
                // Band numbers are made monotone: the high part of the last band is kept, the new
                // number replaces its low byte, and 256 is added if the result goes backwards.
                // After band 255, number 0 becomes band 256.
                int64_t next = band < 0 ? number : (band & ~int64_t{0xFF}) | number;
                if (band >= 0 && next < band) next += 256;
                band = next;
            }
            // The band's bitmap records.
            // The plain form has one record without a plane id; the colour form one per plane,
            // each with its id, and a zero byte after the band.
            const bool plain = need(1) && s[i] >= 10;
            // The plain form reads exactly one record. The colour form reads records while the
            // next byte is a plane id from 1 to 4, which leaves the zero terminator to the outer
            // loop.
            for (int record = 0; need(1) && (plain ? record == 0 : (s[i] >= 1 && s[i] <= 4)); ++record) {
                int id = 0;
                if (s[i] <= 4) id = s[i++];
                if (!need(5)) return fail("cut bitmap record");
                const int comp = s[i];
                // len covers the payload plus the 4-byte checksum that follows it, the byte sum of
                // the payload.
                const uint32_t len = be32(&s[i + 1]);
                i += 5;
                if (len < 4 || !need(len)) return fail("bad bitmap length");
                const uint8_t* payload = &s[i];
                const size_t n = len - 4;
                if (comp == 19 || comp == 21) {
                    size_t data = n;
                    const uint8_t* d = payload;
                    // Mode-19 payloads start with a 32-byte sub-header holding a magic and the
                    // count of data bytes after it.
                    if (comp == 19) {
                        if (n < 32 || be32(d) != 0x39ABCDEF || be32(d + 4) != n - 32) return fail("bad packet sub-header");
                        d += 32;
                        data -= 32;
                    }
                    if (be32(payload + n) != sum(payload, n)) return fail("packet checksum");
                    // Mode-19 data keeps accumulating per plane across bands and is decoded as one
                    // page image after the trailer.
                    Bytes& image = jbig[id];
                    // A mode-21 band is JBIG data without a header, so the header from the 0x13
                    // record goes in front. put_lines then sets its height to the band's, and the
                    // band is decoded and placed at number*nominal.
                    if (comp == 21 && image.empty()) image = v5_bih;
                    image.insert(image.end(), d, d + data);
                    if (comp == 21) {
                        Bytes pixels;
                        uint32_t w = 0, l = 0;
                        Bytes bie = image;
                        put_lines(bie, band_lines);
                        if (!jbig_decode(bie, pixels, w, l)) return fail("JBIG band image does not decode");
                        place(page, plane_of(id), pixels, w, static_cast<uint32_t>(number) * nominal, l);
                        jbig.erase(id);
                    }
                    page.compressions.push_back(comp);
                    i += len;
                    break;
                }
                if (be32(payload + n) != sum(payload, n)) return fail("bitmap checksum");
                // band_width is in pixels: 4960 pixels at 2 bits per pixel make 1240 bytes a line.
                const uint32_t width = band_width * static_cast<uint32_t>(page.bpp) / 8;
                Bytes plane;
                std::string why;
                bool ok = true;
                switch (comp) {
                    case 10:
                        plane.assign(payload, payload + n);
                        // Mode 10 is uncompressed and must be exactly one band's bytes.
                        ok = n == size_t{width} * band_lines;
                        break;
                    // Mode 13 is decoded inverted: its runs are toner, and toner is cleared bits
                    // in a plane where set bits are paper.
                    case 13: ok = decode_mode13(payload, n, width, band_lines, true, plane, &why); break;
                    case 14: ok = decode_rle(payload, n, width, band_lines, plane, &why); break;
                    case 17: ok = decode_mode17(payload, n, width, band_lines, plane, &why); break;
                }
                if (!ok) return fail("band does not decode: " + why);
                page.compressions.push_back(comp);
                place(page, plane_of(id), plane, width, static_cast<uint32_t>(band) * nominal, band_lines);
                i += len;
            }
        }
        for (auto& [id, image] : jbig) {
            Bytes pixels;
            uint32_t w = 0, l = 0;
            if (!jbig_decode(image, pixels, w, l)) return fail("JBIG page image does not decode");
            place(page, plane_of(id), pixels, w, 0, l);
        }
        job.pages.push_back(std::move(page));
        return true;
    }

    // A version-5 band image has the run's one header; its height is the band's.
    static void put_lines(Bytes& bie, uint32_t lines) {
        // Writes lines big-endian into the header's YD (bytes 8-11) and L0 (bytes 12-15), so the
        // band is a single stripe of its own height.
        for (size_t b = 0; b < 4; ++b) {
            bie[8 + b] = static_cast<uint8_t>(lines >> (24 - 8 * b));
            bie[12 + b] = static_cast<uint8_t>(lines >> (24 - 8 * b));
        }
    }

    bool run(VplJob& job) {
        if (s.size() < k_uel.size() || memcmp(s.data(), k_uel.data(), k_uel.size()) != 0) return fail("no exit sequence");
        const std::string text(s.begin(), s.end());
        const size_t enter = text.find(k_enter);
        if (enter == std::string::npos) return fail("no language switch");
        job.pjl = text.substr(k_uel.size(), enter - k_uel.size());
        i = enter + k_enter.size();
        for (;;) {
            if (!need(1)) return fail("no file trailer");
            // File trailer: 0x09 followed by the nine-byte exit sequence must be exactly the last
            // ten bytes.
            if (s[i] == 0x09) {
                if (s.size() - i != 10 || memcmp(&s[i + 1], k_uel.data(), 9) != 0) return fail("bad file trailer");
                return true;
            }
            // Anything else must be a page header, which begins with 0x00 and is 17 bytes long.
            if (s[i] != 0x00 || !need(17)) return fail("expected a page header");
            if (!page(job)) return false;
        }
    }
};

}  // namespace

bool read_vpl_job(const Bytes& stream, bool gray, VplJob& job, std::string* error) {
    Reader r{stream, gray, error, 0, {}};
    return r.run(job);
}

}  // namespace vpltest
