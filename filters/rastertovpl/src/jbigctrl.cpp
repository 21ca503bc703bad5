// JBIG packet writer: each plane's JBIG stream cut into VPL band-header and bitmap records.

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/jbig.h"
#include "vf/rastertovpl/page_context.h"
#include "vf/rastertovpl/vplcommon.h"

#define FILTER_SOURCE "jbigctrl"

namespace {

// Both helpers reach the job through prM->page, so they need JBIGStartPage to have set that
// pointer first.
FILE* job_out(const JBIGPacketWriter* prM) { return prM->page->job->out; }
uint32_t job_version(const JBIGPacketWriter* prM) { return prM->page->job->vpl_version; }

// In grey mode only plane 3 is stepped; otherwise planes 0 to 3 are stepped in that order, each
// with the same line count.
void for_each_plane(page_context* page, void (*step)(JBIGPacketWriter*, uint32_t, uint32_t), uint32_t lines) {
    if (page->job->IsGraymode) {
        step(page->prM, 3, lines);
    } else {
        for (uint32_t k = 0; k < 4; ++k) step(page->prM, k, lines);
    }
}

}  // namespace

// Writes one record: a 12-byte head, then (for versions other than 5) a 32-byte sub-header, then
// the spooled bytes, then a 4-byte checksum. Non-header packets (kind 1 or 2) are zero-padded to a
// multiple of 32. For example, 100 spooled bytes of kind 1 become 128, and the length field is 128
// + 36 = 164. The spool count is reset afterwards.
void JBIGFlushPacket(JBIGPacketInfo* pi) {
    FLOG(5, "prPI->cbSpool=%lu", static_cast<unsigned long>(pi->cbSpool));
    JBIGPacketWriter* prM = pi->back;
    const bool v5 = job_version(prM) == 5;
    size_t size = pi->cbSpool;
    // The buffer holds 32 bytes beyond its packet size for this padding.
    if (pi->kind != 0)
        while (size % 32 != 0) pi->buffer[size++] = 0x00;

    uint8_t head[12 + 32];
    size_t head_len = 0;
    head[head_len++] = 0x0C;
    // Only the low 8 bits of the counter go out, so the field wraps after 255.
    head[head_len++] = static_cast<uint8_t>(pi->packet_counter);
    head[head_len++] = static_cast<uint8_t>(prM->line_bytes >> 8);
    head[head_len++] = static_cast<uint8_t>(prM->line_bytes);
    head[head_len++] = static_cast<uint8_t>(prM->band_height >> 8);
    head[head_len++] = static_cast<uint8_t>(prM->band_height);
    head[head_len++] = pi->plane_id;
    head[head_len++] = static_cast<uint8_t>(v5 ? COMP_JBIG_V5 : COMP_JBIG);
    // The length covers everything after the head: the 32-byte sub-header when present, the data
    // and the 4-byte checksum. That is 4 extra bytes in version 5 and 36 otherwise.
    put_be32(head + head_len, static_cast<uint32_t>(size + (v5 ? 4 : 36)));
    head_len += 4;
    uint32_t sum = 0;
    if (!v5) {
        uint8_t* sub = head + head_len;
        memset(sub, 0, 32);
        sub[0] = 0x39;
        sub[1] = 0xAB;
        sub[2] = 0xCD;
        sub[3] = 0xEF;
        put_be32(sub + 4, static_cast<uint32_t>(size));
        sub[8] = static_cast<uint8_t>(pi->kind);
        sum = checksum_bytes(sub, 32);
        head_len += 32;
    }
    // In version 5 the checksum covers only the data. Otherwise it continues from the sub-header's
    // sum.
    sum += checksum_bytes(pi->buffer, size);
    uint8_t tail[4];
    put_be32(tail, sum);
    FILE* out = job_out(prM);
    output_bytes(out, head, head_len);
    output_bytes(out, pi->buffer, size);
    output_bytes(out, tail, 4);
    pi->cbSpool = 0;
}

// Encoder byte callback; data is the JBIGPacketInfo handed to the encoder at init. A full buffer
// flushes as kind 0 while it is still the first packet and as kind 1 after that. Each flush
// advances the packet counter.
void JBIGPacketPutByte(int byte, void* data) {
    JBIGPacketInfo* pi = static_cast<JBIGPacketInfo*>(data);
    pi->buffer[pi->cbSpool++] = static_cast<uint8_t>(byte);
    bool flush = false;
    if (pi->cbSpool >= pi->buffer_size) {
        pi->kind = pi->packet_counter != 0 ? 1 : 0;
        flush = true;
    } else if (pi->packet_counter == 0 && pi->cbSpool >= 20 && job_version(pi->back) != 5) {
        // The image header goes out as a packet of its own.
        pi->kind = 0;
        flush = true;
    }
    if (flush) {
        JBIGFlushPacket(pi);
        ++pi->packet_counter;
    }
}

// Resets one plane's packet state for a new stream. The plane id is the index plus one, so the
// grey plane 3 is written as id 4. The encoder is given a width of line_bytes * 8 pixels.
void packet_encoder_init(JBIGPacketWriter* prM, uint32_t plane, uint32_t first_band, uint32_t lines) {
    FLOG(5, "color_plane=%u height=%u", plane, lines);
    JBIGPacketInfo* pi = &prM->info[plane];
    const uint32_t size = prM->page->packet_size;
    pi->back = prM;
    pi->plane_index = plane;
    pi->plane_id = static_cast<uint8_t>(plane + 1);
    // The counter starts at first_band; JBIGStartPage passes 0, so a page's first packet is the
    // one the image-header rule applies to.
    pi->packet_counter = first_band;
    pi->cbSpool = 0;
    pi->buffer_size = size;
    pi->kind = 0;
    pi->open = true;
    // The buffer holds 32 bytes of padding beyond the packet size.
    if (pi->buffer == nullptr || pi->buffer_capacity < size_t{size} + 32) {
        free(pi->buffer);
        pi->buffer = static_cast<uint8_t*>(malloc(size_t{size} + 32));
        pi->buffer_capacity = size_t{size} + 32;
    }
    assert(pi->buffer != nullptr && "prPI->pbSpool");
    if (pi->buffer == nullptr) abort();
    // This is decided before any calloc: a freshly zeroed encoder has no rAEPtr and must be
    // initialized rather than restarted.
    const bool restart = prM->encoder[plane] != nullptr && prM->encoder[plane]->rAEPtr != nullptr;
    if (prM->encoder[plane] == nullptr) {
        prM->encoder[plane] = static_cast<JBIGEncoder*>(calloc(1, sizeof(JBIGEncoder)));
        assert(prM->encoder[plane] != nullptr && "encoder");
        if (prM->encoder[plane] == nullptr) abort();
    }
    if (restart)
        JBIG_RestartEncoder(prM->encoder[plane], prM->line_bytes * 8, lines, 1, JBIGPacketPutByte, pi,
                            static_cast<int>(lines), job_version(prM), job_out(prM));
    else
        JBIG_InitializeEncoder(prM->encoder[plane], prM->line_bytes * 8, lines, 1, JBIGPacketPutByte, pi,
                               static_cast<int>(lines), job_version(prM), job_out(prM));
    FLOG(5, "%s", "");
}

// Finishing the encoder first lets its last bytes reach the spool through JBIGPacketPutByte. They
// then leave in the closing kind-2 packet.
void packet_encoder_down(JBIGPacketWriter* prM, uint32_t plane) {
    FLOG(5, "color_plane=%u", plane);
    JBIGPacketInfo* pi = &prM->info[plane];
    // The encoder and the packet buffer stay for the plane's next stream.
    if (prM->encoder[plane] != nullptr) JBIG_FinishEncoder(prM->encoder[plane]);
    // The open flag makes a second call for the same stream finish the encoder again but write no
    // further packet.
    if (pi->buffer != nullptr && pi->open) {
        pi->kind = 2;
        JBIGFlushPacket(pi);
        ++pi->packet_counter;
        pi->open = false;
    }
    FLOG(5, "%s", "");
}

// Frees all four planes' encoders, encoder buffers and packet buffers. Pointers are set to null,
// so a later call finds nothing to free.
void JBIGPacketWriterRelease(JBIGPacketWriter* prM) {
    for (int k = 0; k < 4; ++k) {
        if (prM->encoder[k] != nullptr) {
            free(prM->encoder[k]->rWhiteLnBuf);
            free(prM->encoder[k]->rAEPtr);
            free(prM->encoder[k]);
            prM->encoder[k] = nullptr;
        }
        free(prM->info[k].buffer);
        prM->info[k].buffer = nullptr;
        prM->info[k].buffer_capacity = 0;
    }
}

void JBIGStartPage(page_context* page) {
    FLOG(5, "page_count=%d", page->page_count);
    JBIGPacketWriter* prM = page->prM;
    prM->page = page;
    prM->band_height = page->band_o.pixels_y;
    prM->line_bytes = page->band_o.bytes_x;
    // media_height is in 300-dpi units and is scaled to the output's vertical dpi. For example,
    // 3300 at 600 dpi gives 6600 lines. The product is taken in 64 bits so it cannot overflow
    // before the division.
    const uint32_t lines = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(page->media_height)) *
                                                 page->band_o.dpi[1] / 300);
    for_each_plane(
        page, [](JBIGPacketWriter* p, uint32_t k, uint32_t n) { packet_encoder_init(p, k, 0, n); }, lines);
    FLOG(5, "%s", "");
}

void JBIGEndPage(page_context* page) {
    FLOG(5, "page_count=%d", page->page_count);
    // Closing a stream needs no line count, so 0 is passed and ignored.
    for_each_plane(
        page, [](JBIGPacketWriter* p, uint32_t k, uint32_t) { packet_encoder_down(p, k); }, 0);
    FLOG(5, "%s", "");
}
