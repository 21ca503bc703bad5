/*
 * Gives the compiled-in locations of the backend's files and works out where configuration is
 * searched. configDirectories splits a colon-separated list, by default the SANE_CONFIG_DIR
 * environment value, into directories. modelConfigurationFiles then lists vmfp.conf from the first
 * directory holding it, followed by every file with "vmfp-" in its name in any directory, each
 * name taken once.
 */
#include "vf/sane/utils/paths.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "vf/sane/utils/ConfigParser.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {
namespace paths {

namespace {
const char kMainConfiguration[] = "vmfp.conf";
const char kFurtherConfigurationMark[] = "vmfp-";
}  // namespace

const char* defaultConfigDirectory() { return VF_SANE_CONFIG_DIR; }
const char* pageSizeTable() { return VF_SANE_PAGESIZE_FILE; }
const char* addonConfiguration() { return VF_SANE_ADDON_FILE; }
const char* vendorDirectory() { return VF_SANE_VENDOR_DIR; }
const char* oemVendorRoot() { return VF_SANE_OEM_VENDOR_ROOT; }
const char* oemModelsRoot() { return VF_SANE_OEM_MODELS_ROOT; }
const char* logConfiguration() { return VF_SANE_LOG_CONFIG; }

// Empty parts are dropped, and a trailing colon or a list of nothing but colons adds the default:
// "/a::/b:" gives /a, /b and the default directory.
std::vector<std::string> configDirectories(const char* saneConfigDir) {
    std::vector<std::string> directories;
    if (saneConfigDir == nullptr || saneConfigDir[0] == '\0') {
        directories.push_back(defaultConfigDirectory());
        return directories;
    }
    const char* start = saneConfigDir;
    for (;;) {
        const char* end = std::strchr(start, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length != 0) directories.emplace_back(start, length);
        if (end == nullptr) break;
        start = end + 1;
    }
    const size_t total = std::strlen(saneConfigDir);
    // total is at least 1 here, as an empty string returned earlier.
    if (saneConfigDir[total - 1] == ':' || directories.empty()) directories.push_back(defaultConfigDirectory());
    return directories;
}

std::vector<std::string> configDirectories() { return configDirectories(std::getenv("SANE_CONFIG_DIR")); }

std::vector<std::string> modelConfigurationFiles(const std::vector<std::string>& directories) {
    std::vector<std::string> files;
    std::string main;
    for (const std::string& directory : directories) {
        const std::string candidate = mkpath(directory.c_str(), kMainConfiguration);
        if (file_exists(candidate.c_str())) {
            main = candidate;
            break;
        }
    }
    // With no vmfp.conf anywhere, the path in the first directory is still listed.
    if (main.empty() && !directories.empty()) main = mkpath(directories.front().c_str(), kMainConfiguration);
    if (!main.empty()) files.push_back(main);

    std::set<std::string> taken;
    for (const std::string& directory : directories) {
        VectorString entries;
        if (!read_directory(directory.c_str(), entries)) continue;
        for (const VFString& entry : entries) {
            // The mark may sit anywhere in the name, not only at its start.
            if (std::strstr(entry.c_str(), kFurtherConfigurationMark) == nullptr) continue;
            // A name seen in an earlier directory is skipped, so the first directory wins.
            if (!taken.insert(entry.c_str()).second) continue;
            files.push_back(mkpath(directory.c_str(), entry.c_str()));
        }
    }
    return files;
}

}  // namespace paths
}  // namespace SANEBackendVMFP
