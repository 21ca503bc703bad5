#pragma once
// The renderer's per-job state: band geometry, buffers, page count and the JBIG packet writer.

#include <cstddef>
#include <cstdint>

#include "vf/rastertovpl/job_context.h"

struct JBIGPacketWriter;

struct band_geometry {
    uint32_t dpi[2];  // horizontal, vertical
    uint32_t bitsperpixel;
    uint32_t colorplanes;
    uint32_t pixels_x, pixels_y;
    uint32_t bytes_x;
    uint32_t bytes;
};

struct page_context {
    job_context* job;
    band_geometry band_i;  // one input band
    band_geometry band_o;  // one output band
    int32_t media_width, media_height;  // 300-dpi dots
    uint8_t* ibp;
    uint8_t* obp;
    uint8_t* tmp;
    size_t ibp_size, obp_size, tmp_size;
    size_t ibp_room;  // bytes allocated at ibp: ibp_size and spare room after it
    int32_t page_count;
    uint32_t packet_size;
    JBIGPacketWriter* prM;
};
