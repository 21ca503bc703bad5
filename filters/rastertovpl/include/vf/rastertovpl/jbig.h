#pragma once
// JBIG encoder (T.82 lowest resolution layer, sequential, QM coder) and the packet writer that
// cuts each plane's JBIG stream into VPL band and bitmap records.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct page_context;

typedef void (*JBIGByteOut)(int byte, void* data);

struct ArithEncoderState {
    uint8_t st[1024];  // context states: bit 7 the more probable symbol, bits 0-6 the row
    uint32_t C;
    uint32_t A;
    uint32_t SC;  // stacked 0xFF bytes
    int CT;
    int BUFFER;  // held-back byte, -1 for none
    JBIGByteOut byte_out;
    void* data;
};

enum : uint32_t {
    JBIG_OPT_LRLTWO = 0x40,
    JBIG_OPT_TPBON = 0x08,
    JBIG_OPT_INTERNAL = 0x100,
};

struct JBIGEncoder {
    uint8_t DL, D, P;
    uint32_t XD, YD, L0;
    uint8_t MX, MY, order;
    uint32_t options;
    int at_offset;
    int previous_typical;
    uint32_t lines_coded;
    uint8_t* rWhiteLnBuf;  // two lines; the line above the next one is the second
    size_t white_capacity;
    ArithEncoderState* rAEPtr;
    JBIGByteOut byte_out;
    void* data;
};

struct JBIGPacketWriter;

struct JBIGPacketInfo {
    JBIGPacketWriter* back;
    uint32_t plane_index;
    uint8_t plane_id;
    uint32_t packet_counter;
    uint8_t* buffer;
    size_t cbSpool;
    size_t buffer_size;
    int kind;  // 0 first, 1 full, 2 last
    size_t buffer_capacity;
    bool open;  // a stream is being cut into packets
};

// prM: the packet-writer state of a page_context.
struct JBIGPacketWriter {
    page_context* page;
    JBIGPacketInfo info[4];
    uint32_t line_bytes;   // band_o.bytes_x
    uint32_t band_height;  // band_o.pixels_y
    // Encoders and packet buffers stay from stream to stream; JBIGPacketWriterRelease frees them.
    JBIGEncoder* encoder[4];
};

// The stream that the run's single version-5 image header goes to.
void JBIG_InitializeEncoder(JBIGEncoder* encoder, uint32_t width, uint32_t height, int planes, JBIGByteOut out,
                            void* data, int stripe_height, uint32_t vpl_version, FILE* direct = nullptr);
// Starts a new image on an encoder that was initialised before, keeping its buffers.
void JBIG_RestartEncoder(JBIGEncoder* encoder, uint32_t width, uint32_t height, int planes, JBIGByteOut out,
                         void* data, int stripe_height, uint32_t vpl_version, FILE* direct = nullptr);
void JBIG_EncodeLines(JBIGEncoder* encoder, const uint8_t* lines, uint32_t count);
// Ends the image (white lines up to its height), keeping the buffers for a restart.
void JBIG_FinishEncoder(JBIGEncoder* encoder);
void JBIG_FreeEncoder(JBIGEncoder* encoder);
void WriteBIH(const JBIGEncoder* encoder, int write_checksum, FILE* direct);
// The 20 bytes of the image header.
void JBIG_BIH(const JBIGEncoder* encoder, uint8_t bih[20]);

void JBIGPacketPutByte(int byte, void* info);
void JBIGFlushPacket(JBIGPacketInfo* info);
void JBIGStartPage(page_context* page);
void JBIGEndPage(page_context* page);
void packet_encoder_init(JBIGPacketWriter* prM, uint32_t plane, uint32_t first_band, uint32_t lines);
void packet_encoder_down(JBIGPacketWriter* prM, uint32_t plane);
// Frees the encoders and packet buffers of every plane.
void JBIGPacketWriterRelease(JBIGPacketWriter* prM);

// Whether this run has written its version-5 image header; tests running several jobs in one
// process start each anew.
void JBIG_ResetRun();
