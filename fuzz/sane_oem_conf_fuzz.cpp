// The oem.conf text files: the supported-models lines and the vendor lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/ConfigParser.h"
#include "vf/sane/utils/SupportedModels.h"

using namespace SANEBackendVMFP;

// Runs once before any input is tested.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every line would be formatted for nothing: logging off.
    VelmoraFramework::Logger::SLoggerData off;
    off.properties[VelmoraFramework::VFString("log4cplus.rootLogger")] = VelmoraFramework::VFString("OFF");
    VelmoraFramework::Logger::SLogger::Configure(off);
    VelmoraFramework::Logger::SLogger::SetQuietMode(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.empty()) return 0;

    // The stream reads the string's own bytes in place, so text must outlive both streams.
    FILE* file = fmemopen(&text[0], text.size(), "r");
    if (file == nullptr) return 0;
    int vid = 0;
    std::vector<int> pids;
    std::string vendor;
    if (SupportedModels::loadConfig(file, vid, pids, vendor)) {
        // A successful load must give a vendor id and at least one product id, each between 1 and
        // 0xFFFF.
        if (vid <= 0 || vid > 0xFFFF || pids.empty()) std::abort();
        for (int pid : pids) {
            if (pid <= 0 || pid > 0xFFFF) std::abort();
        }
    }
    // The vendor length is checked even when loading failed.
    if (vendor.size() > 100) std::abort();
    std::fclose(file);

    // A fresh stream is opened from the start because the first reader has consumed the first
    // stream.
    file = fmemopen(&text[0], text.size(), "r");
    if (file == nullptr) return 0;
    VectorString vendors;
    loadConfig(file, vendors);
    for (const VFString& v : vendors) {
        // Every vendor line kept must be non-empty and at most 100 characters long.
        if (v.isEmpty() || v.length() > 100) std::abort();
    }
    std::fclose(file);
    return 0;
}
