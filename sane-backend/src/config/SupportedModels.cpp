/*
 * Keeps, per USB vendor id, the product ids of supported scanners and a vendor name, read from the
 * oem.conf files under the OEM models root. instance builds the one shared table on first use.
 * load reads every file through loadConfigs and loadConfig, then sorts each product list so
 * contains can binary-search it. Each file supplies VENDOR=, VID= and PIDS="..." lines, and
 * getVendorName answers "Unknown" for a vendor no file named.
 */
#include "vf/sane/utils/SupportedModels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/oemconf.h"
#include "vf/sane/utils/paths.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "utils/supportedmodels";
const size_t kVendorNameLimit = 100;
// USB vendor and product ids are 16 bits; a larger value would be cut to another device's id.
const long kMaxUsbId = 0xFFFF;

// A hexadecimal USB id: false for none, a negative value or one beyond 16 bits.
bool ReadUsbId(const char* text, long& id) {
    char* end = nullptr;
    errno = 0;
    id = std::strtol(text, &end, 16);
    // No digits, overflow, a sign or more than 16 bits all fail: "04b8" gives 0x4b8, while "10000"
    // (65536) and "-1" are refused.
    return end != text && errno != ERANGE && id >= 0 && id <= kMaxUsbId;
}

}  // namespace

SupportedModels& SupportedModels::instance() {
    // A function-local static, so the files are read once, on the first call, and the language
    // makes that first build happen once even with several threads.
    static SupportedModels table(paths::oemModelsRoot());
    return table;
}

SupportedModels::SupportedModels(const char* root) : m_root(root != nullptr ? root : "") { load(); }

void SupportedModels::load() {
    VF_LOG(kCategory, 0, "%s", __PRETTY_FUNCTION__);
    loadConfigs();
    // Sorting must follow the loading of every file, since contains relies on binary_search over
    // each list.
    for (auto& vendor : m_vendorModels) sort(vendor.second);
    VF_LOG(kCategory, 1, "m_vendorModels.size()=%d", static_cast<int>(m_vendorModels.size()));
}

void SupportedModels::loadConfigs() {
    VF_LOG(kCategory, 0, "%s", __PRETTY_FUNCTION__);
    ForEachOemConf(m_root.c_str(), kCategory, [this](FILE* file) {
        int vid = 0;
        std::vector<int> pids;
        std::string vendor;
        if (!loadConfig(file, vid, pids, vendor)) return false;
        // A later file of the same vendor replaces what an earlier one gave.
        m_vendorModels[vid] = pids;
        m_vendorNames[vid] = vendor;
        return true;
    });
}

// Lines may come in any order: the last VID= and VENDOR= win, and every good PIDS= line adds to
// pids. pids and vendor fill as lines are read, but vid is set only when the file is accepted.
bool SupportedModels::loadConfig(FILE* file, int& vid, std::vector<int>& pids, std::string& vendor) {
    int fileVid = 0;
    bool refused = false;
    ForEachConfigLine(file, kCategory, [&](const char* line) {
        VelmoraFramework::VFString word;
        long id = 0;
        if (ReadPrefixedWord(line, "VENDOR=", kVendorNameLimit, word)) {
            vendor = word.c_str();
            VF_LOG(kCategory, 1, "VENDOR='%s'", vendor.c_str());
        } else if (std::strncmp(line, "VID=", 4) == 0 && std::isxdigit(static_cast<unsigned char>(line[4]))) {
            if (!ReadUsbId(line + 4, id)) {
                VF_LOG(kCategory, 4, "Vendor id out of range: '%s'", line);
                refused = true;
                return;
            }
            fileVid = static_cast<int>(id);
            VF_LOG(kCategory, 1, "VID=%x", fileVid);
        } else if (std::strncmp(line, "PIDS=\"", 6) == 0) {
            std::vector<int> ids;
            if (!getPids(line + 6, ids)) {
                VF_LOG(kCategory, 4, "Can not parse '%s'", line);
                // An id out of range refuses the file; a missing quote only loses the line.
                if (std::strrchr(line + 6, '"') != nullptr) refused = true;
                return;
            }
            pids.insert(pids.end(), ids.begin(), ids.end());
        }
    });
    // A file needs a nonzero vendor id and at least one product id; a bad VID line or an
    // out-of-range product id rejects it.
    if (refused || fileVid == 0 || pids.empty()) return false;
    vid = fileVid;
    return true;
}

// Reads hexadecimal ids up to the last quote, so "1a2b 1a2c"" gives 0x1a2b and 0x1a2c.
bool SupportedModels::getPids(const char* text, std::vector<int>& pids) {
    const char* quote = std::strrchr(text, '"');
    if (quote == nullptr) {
        VF_LOG(kCategory, 4, "No closing '\"' character!");
        return false;
    }
    const std::string list(text, static_cast<size_t>(quote - text));
    const char* at = list.c_str();
    std::string loaded;
    while (*at != '\0') {
        char* end = nullptr;
        errno = 0;
        // strtol skips leading blanks; a token with no digits, trailing blanks included, yields 0
        // without moving end, so the zero check below also keeps at from standing still.
        const long id = std::strtol(at, &end, 16);
        if (errno == ERANGE || id < 0 || id > kMaxUsbId) return false;
        // A zero id and a token that is not a number both end the list.
        if (id == 0) break;
        // A number glued to other characters, as in "12zz", is kept as 0x12 and logged; the next
        // read stops at "zz".
        if (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) {
            const char* token = at;
            while (std::isspace(static_cast<unsigned char>(*token))) ++token;
            VF_LOG(kCategory, 1, "Problematic token: '%s'", token);
        }
        pids.push_back(static_cast<int>(id));
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%lx ", id);
        loaded += hex;
        at = end;
    }
    VF_LOG(kCategory, 1, "PID's loaded: %s", loaded.c_str());
    return true;
}

void SupportedModels::sort(std::vector<int>& pids) {
    std::sort(pids.begin(), pids.end());
    VF_LOG(kCategory, 1, "Sorted vector of %d pids", static_cast<int>(pids.size()));
}

bool SupportedModels::contains(int vid, int pid) const {
    VF_LOG(kCategory, 1, "%s(vid = %x, pid = %x)", "contains", vid, pid);
    const auto vendor = m_vendorModels.find(vid);
    if (vendor == m_vendorModels.end()) {
        VF_LOG(kCategory, 1, "No models for vendor %x", vid);
        return false;
    }
    return std::binary_search(vendor->second.begin(), vendor->second.end(), pid);
}

const std::string& SupportedModels::getVendorName(int vid) const {
    static const std::string kUnknown("Unknown");
    const auto name = m_vendorNames.find(vid);
    // The reference points into the table or to a function-local static that lives for the whole
    // program.
    return name != m_vendorNames.end() ? name->second : kUnknown;
}

}  // namespace SANEBackendVMFP
