// The backend's XML configuration files, written to a file as the readers take them: the model
// configuration, the same bytes as a page-size table and as an add-on list, and the words of the
// hardware options.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/AdditionalConfigParser.h"
#include "vf/sane/utils/ConfigParser.h"
#include "vf/sane/utils/PageFormats.h"

using namespace SANEBackendVMFP;

namespace {

// One in-memory file for the whole run, rewritten for every input; the readers open it by path.
int g_file = -1;
char g_path[64];

bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every line would be formatted for nothing: logging off.
    VelmoraFramework::Logger::SLoggerData off;
    off.properties[VelmoraFramework::VFString("log4cplus.rootLogger")] = VelmoraFramework::VFString("OFF");
    VelmoraFramework::Logger::SLogger::Configure(off);
    VelmoraFramework::Logger::SLogger::SetQuietMode(true);
    g_file = memfd_create("vmfp.conf", MFD_CLOEXEC);
    if (g_file < 0) std::abort();
    std::snprintf(g_path, sizeof(g_path), "/proc/self/fd/%d", g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = g_path;
    if (ftruncate(g_file, 0) != 0) std::abort();
    if (size != 0 && pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    std::vector<ScannerType> types;
    ConfigParser::get_info(path, types);
    for (const ScannerType& type : types) {
        if (type.model.isEmpty() || type.type < 1 || type.type > 3) std::abort();
    }

    ConfigParser::hwoption_set_t options;
    std::memset(&options, 0, sizeof(options));
    const char* model = types.empty() ? "M" : types.front().model.c_str();
    if (ConfigParser::get_model(path, model, &options) && options.found) {
        if (!Terminated(options.resolutionText, sizeof(options.resolutionText)) ||
            !Terminated(options.pageFormatText, sizeof(options.pageFormatText)) ||
            !Terminated(options.vendor, sizeof(options.vendor)))
            std::abort();
        if (ConfigParser::getResolutions(options.resolutionText) & ~0x2A89Fu) std::abort();
        if (ConfigParser::getComposition(options.compositionText) & ~0xFu) std::abort();
        std::set<VFString> formats;
        ConfigParser::getPageFormatsSet(options.pageFormatText, formats);
    }

    std::vector<TPageFormat> formats;
    if (PageFromats::getPageFormatList(path, formats)) {
        for (const TPageFormat& f : formats) {
            if (f.width_mm < 0 || f.length_mm < 0 || f.width_pxu < 0 || f.length_pxu < 0) std::abort();
        }
    }
    std::unique_ptr<AdditionalConfigParser::TagList> addons(AdditionalConfigParser::getAdditionalConfigList(path));
    if (addons) {
        for (const AdditionalConfigParser::tag_info& t : *addons) {
            if (!Terminated(t.model, sizeof(t.model)) || !Terminated(t.mask, sizeof(t.mask))) std::abort();
        }
    }
    return 0;
}
