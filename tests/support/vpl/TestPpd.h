#pragma once
// PPD files written for the raster filter's tests: the keywords the filter reads, with the
// options CUPS needs to run a job through it.

#include <string>
#include <vector>

namespace vpltest {

struct PpdResolution {
    std::string name;  // for example "600x600dpi_Normal"
    int hw_h, hw_v;    // /HWResolution; 0 leaves it out
};

struct PpdSize {
    std::string name, text;
    int width, length;  // points
};

struct PpdSpec {
    unsigned model_number = 0;
    bool color = false;
    std::string option = "Resolution";  // or "Quality"
    std::vector<PpdResolution> resolutions = {{"600x600dpi_Draft", 600, 600}, {"600x600dpi_Normal", 600, 600}};
    std::string default_resolution = "600x600dpi_Draft";
    std::string default_page = "A4";
    std::vector<PpdSize> sizes = {
        {"A4", "A4", 595, 842}, {"Letter", "US Letter", 612, 792}, {"Env10", "Envelope #10", 297, 684}};
    std::string extra;  // more PPD lines
};

std::string ppd_text(const PpdSpec& spec);

}  // namespace vpltest
