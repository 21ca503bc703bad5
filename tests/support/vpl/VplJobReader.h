#pragma once
// Reads the raster filter's printer job back: checks every record (lengths, checksums, order) and
// rebuilds each page's planes (modes 10, 13, 14, 17 with the band decoders, JBIG through libjbig).

#include <cstdint>
#include <string>
#include <vector>

namespace vpltest {

using Bytes = std::vector<uint8_t>;

struct VplPage {
    uint8_t header[17] = {};
    int copies = 0, paper = 0, slot = 0, binding = 0, side = 0, version = 0, bpp = 0;
    int hdpi = 0, vdpi = 0, media_width = 0, media_height = 0;
    uint32_t width_bytes = 0;  // of the band lines
    uint32_t lines = 0;        // rebuilt lines
    Bytes planes[4];           // plane k (3 is black), width_bytes a line, 0xFF where nothing was printed
    std::vector<int> compressions;  // the ids of the bitmap records
    bool coverage = false;
    uint8_t coverage_percent[4] = {};
};

struct VplJob {
    std::string pjl;  // between the exit sequence and the language switch
    std::vector<VplPage> pages;
};

// gray: the job has one plane (plane id 1 in the colour form is then black).
bool read_vpl_job(const Bytes& stream, bool gray, VplJob& job, std::string* error);

}  // namespace vpltest
