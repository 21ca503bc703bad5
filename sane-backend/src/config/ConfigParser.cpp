/*
 * Reads the model configuration files (root "vmfpconfig") and the vendor lists. load_info and
 * load_options walk every file that paths::modelConfigurationFiles names, in that order. load_info
 * collects each named model with its connection type and reports whether any file enables network
 * scanning. load_options copies the hardware options of the model whose modelstring matches into
 * an hwoption_set_t. A file in which any model's numeric hwoption does not fit 32 bits is refused
 * whole by both. The get* helpers turn option texts into bit sets or a set of page-format codes,
 * and load_vendors lists a directory or collects the VENDOR= words of each oem.conf.
 */
#include "vf/sane/utils/ConfigParser.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "numbers.h"
#include "vf/Logger/SLogger.h"
#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/utils/XmlFile.h"
#include "vf/sane/utils/oemconf.h"
#include "vf/sane/utils/paths.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "utils/maincp";
const char kRootName[] = "vmfpconfig";
// Longest vendor word taken from a VENDOR= line.
const size_t kVendorNameLimit = 100;

using VelmoraFramework::VSIPSDK::VSIPCapsResolution;

struct ResolutionWord {
    long dpi;
    uint32_t bit;
};
// Accepted dpi words and their capability bits; any other number ends the list being read.
const ResolutionWord kResolutions[] = {
    {75, VSIPCapsResolution::_75x75},         {100, VSIPCapsResolution::_100x100},
    {150, VSIPCapsResolution::_150x150},      {200, VSIPCapsResolution::_200x200},
    {300, VSIPCapsResolution::_300x300},      {600, VSIPCapsResolution::_600x600},
    {1200, VSIPCapsResolution::_1200x1200},   {2400, VSIPCapsResolution::_2400x2400},
    {4800, VSIPCapsResolution::_4800x4800},   {9600, VSIPCapsResolution::_9600x9600},
};

struct CompositionWord {
    const char* word;
    uint32_t bit;
};
const CompositionWord kCompositions[] = {
    {"color24bit", 8}, {"gray256", 4}, {"bw_halftone", 2}, {"bw_lineart", 1}};
// Name i belongs to bit 1<<i of kCompositions: LINEART 1, HALFTONE 2, GRAY 4, RGB 8.
const char* const kCompositionNames[] = {"LINEART", "HALFTONE", "GRAY", "RGB"};

// These must be exactly the names set_config_option reads as numbers, so that the check in
// NumbersInRange covers everything parse_config_model can fail on.
bool IsNumberOption(const char* name) {
    return std::strcmp(name, "twainspec") == 0 || std::strcmp(name, "sleep_after_scan_ms") == 0;
}

// The numeric hwoptions of every model of the document fit their fields; a file that holds one
// that does not is refused whole, like a file that is not well-formed.
bool NumbersInRange(xmlDocPtr doc, xmlNodePtr root, const char* path) {
    for (xmlNodePtr model = root->children; model != nullptr; model = model->next) {
        if (!IsElement(model, "model")) continue;
        for (xmlNodePtr option = model->children; option != nullptr; option = option->next) {
            if (!IsElement(option, "hwoption")) continue;
            XmlText name = Attribute(option, "name");
            if (name.get() == nullptr || !IsNumberOption(name.get())) continue;
            XmlText text = Content(doc, option);
            int32_t value = 0;
            if (!ReadInt32(text.get(), value)) {
                VF_LOG(kCategory, 4, "%s: hwoption %s = <%s> is out of range; file ignored", path, name.get(),
                       text.text());
                return false;
            }
        }
    }
    return true;
}

// A missing or unknown type gives ANY.
uint32_t ModelType(const char* type) {
    if (type != nullptr && std::strcmp(type, "usb") == 0) return ScannerType::USB;
    if (type != nullptr && std::strcmp(type, "net") == 0) return ScannerType::NET;
    return ScannerType::ANY;
}

}  // namespace

// get_info is called before the ||, so every file is read even once network is already true.
bool ConfigParser::load_info(std::vector<ScannerType>& types) {
    bool network = false;
    for (const std::string& file : paths::modelConfigurationFiles(paths::configDirectories()))
        network = get_info(file.c_str(), types) || network;
    return network;
}

bool ConfigParser::get_info(const char* path, std::vector<ScannerType>& types) {
    VF_LOG(kCategory, 1, "%s configuration filename", path);
    xmlNodePtr root = nullptr;
    XmlDocument doc(XmlFile::open_config_file(path, root));
    // A file that cannot be opened, or that holds an out-of-range number, adds no models and
    // counts as no network.
    if (!doc || !NumbersInRange(doc.get(), root, path)) return false;

    bool network = false;
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        if (IsElement(node, "option")) {
            VF_LOG(kCategory, 0, "XXX:<%s>", reinterpret_cast<const char*>(node->name));
            XmlText name = Attribute(node, "name");
            if (name.get() == nullptr || std::strcmp(name.get(), "network") != 0) continue;
            XmlText text = Content(doc.get(), node);
            VF_LOG(kCategory, 0, "XXX: option network %s", text.text());
            // Only a "yes" counts; another text never clears what an earlier option set.
            if (text.get() != nullptr && std::strcmp(text.get(), "yes") == 0) network = true;
        } else if (IsElement(node, "model")) {
            VF_LOG(kCategory, 0, "XXX:<%s>", reinterpret_cast<const char*>(node->name));
            XmlText model = Attribute(node, "modelstring");
            // A model without a name would match every device whose ID names none.
            if (model.get() == nullptr || model.get()[0] == '\0') {
                VF_LOG(kCategory, 1, "\tmodel without modelstring skipped");
                continue;
            }
            XmlText type = Attribute(node, "type");
            ScannerType entry;
            entry.model = model.get();
            entry.type = ModelType(type.get());
            types.push_back(entry);
            VF_LOG(kCategory, 0, "\tmodelstring: <%s> type: <%d>", entry.model.c_str(), static_cast<int>(entry.type));
        }
    }
    VF_LOG(kCategory, 1, "network_scan = %d", network ? 1 : 0);
    return network;
}

// The result tells whether some file could be read and had the right root, not whether the model
// was found; found tells that.
bool ConfigParser::load_options(const char* model, hwoption_set_t* options) {
    VF_LOG(kCategory, 1, " modelstr <%s>", model != nullptr ? model : "");
    if (options == nullptr) return false;
    options->found = 0;
    bool any = false;
    // get_model runs for every file, so a match in a later file overwrites one from an earlier
    // file.
    for (const std::string& file : paths::modelConfigurationFiles(paths::configDirectories()))
        any = get_model(file.c_str(), model, options) || any;
    return any;
}

bool ConfigParser::get_model(const char* path, const char* model, hwoption_set_t* options) {
    VF_LOG(kCategory, 1, "filename <%s> modelstr <%s>", path, model != nullptr ? model : "");
    if (options == nullptr) return false;
    xmlNodePtr root = nullptr;
    XmlDocument doc(XmlFile::open_config_file(path, root));
    if (!XmlFile::test_config_doc(kRootName, doc.get(), root)) return false;
    if (!NumbersInRange(doc.get(), root, path)) return false;
    // An empty model name still checks the file but looks for nothing.
    if (model == nullptr || model[0] == '\0') return true;

    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        if (!IsElement(node, "model")) continue;
        XmlText vendor = Attribute(node, "vendor");
        XmlText id = Attribute(node, "id");
        XmlText modelString = Attribute(node, "modelstring");
        VF_LOG(kCategory, 0, "XXX:<%s>", reinterpret_cast<const char*>(node->name));
        VF_LOG(kCategory, 0, "\tvendor: <%s>", vendor.text());
        VF_LOG(kCategory, 0, "\tid: <%s>", id.text());
        VF_LOG(kCategory, 0, "\tmodelstring: <%s>", modelString.text());
        // A matching model element with no children is passed over, so a later element with the
        // same modelstring can still match.
        if (modelString.get() == nullptr || std::strcmp(modelString.get(), model) != 0 || node->children == nullptr)
            continue;
        VF_LOG(kCategory, 0, "Model found");
        // The numbers were checked above, so the file cannot be refused half-way.
        parse_config_model(doc.get(), node, vendor.get(), options);
        // Set after parsing because parse_config_model clears the whole set, found included.
        options->found = 1;
        break;
    }
    return true;
}

bool ConfigParser::parse_config_model(xmlDocPtr doc, xmlNodePtr model, const char* vendor, hwoption_set_t* options) {
    // Every field starts at zero, including sourceFlags, so flags never carry over from an earlier
    // match; twainspec defaults to 3.
    std::memset(options, 0, sizeof(*options));
    options->twainspec = 3;
    options->sleep_after_scan_ms = 0;
    strncpyz(options->vendor, vendor != nullptr ? vendor : "", sizeof(options->vendor));
    bool inRange = true;
    for (xmlNodePtr node = model->children; node != nullptr; node = node->next) {
        if (!IsElement(node, "hwoption")) continue;
        VF_LOG(kCategory, 0, "XXX:<%s>", reinterpret_cast<const char*>(node->name));
        XmlText name = Attribute(node, "name");
        XmlText defaultValue = Attribute(node, "default");
        XmlText text = Content(doc, node);
        // An element with no content is skipped even when its text is not read, so <hwoption
        // name="flatbed"/> sets no flatbed flag.
        if (name.get() == nullptr || text.get() == nullptr) continue;
        // set_config_option comes before the &&, so the options after a failing one are still
        // applied.
        inRange = set_config_option(name.get(), text.get(), defaultValue.get(), options) && inRange;
    }
    return inRange;
}

bool ConfigParser::set_config_option(const char* name, const char* text, const char* defaultValue,
                                     hwoption_set_t* options) {
    VF_LOG(kCategory, 1, "Option: <%s>=<%s>\n", name, text);
    const char* fallback = defaultValue != nullptr ? defaultValue : "";
    if (std::strcmp(name, "twainspec") == 0) return ReadInt32(text, options->twainspec);
    if (std::strcmp(name, "sleep_after_scan_ms") == 0) return ReadInt32(text, options->sleep_after_scan_ms);
    if (std::strcmp(name, "adf") == 0) {
        // Any other text adds nothing, and flags from several adf elements add up.
        if (std::strcmp(text, "simplex") == 0) options->sourceFlags |= SOURCE_ADF_SIMPLEX;
        if (std::strcmp(text, "duplex") == 0) options->sourceFlags |= SOURCE_ADF_DUPLEX;
    } else if (std::strcmp(name, "flatbed") == 0) {
        // Any text sets the flag, "no" included.
        options->sourceFlags |= SOURCE_FLATBED;
    } else if (std::strcmp(name, "resolution") == 0) {
        // A later resolution element replaces an earlier one; a missing default attribute stores
        // "".
        strncpyz(options->resolutionText, text, sizeof(options->resolutionText));
        strncpyz(options->resolutionDefault, fallback, sizeof(options->resolutionDefault));
    } else if (std::strcmp(name, "colorcompose") == 0) {
        strncpyz(options->compositionText, text, sizeof(options->compositionText));
        strncpyz(options->compositionDefault, fallback, sizeof(options->compositionDefault));
    } else if (std::strcmp(name, "pageformat") == 0) {
        strncpyz(options->pageFormatText, text, sizeof(options->pageFormatText));
        // The default is the locale's paper code, lower-cased into a 32-byte buffer, and the
        // default attribute is not used here.
        char paper[32];
        strtolower_r(get_page_format_for_default_locale(), paper, sizeof(paper));
        strncpyz(options->pageFormatDefault, paper, sizeof(options->pageFormatDefault));
    }
    // Unknown option names are ignored and count as in range.
    return true;
}

namespace {

// The union of the bits of the white-space-separated words of text, read up to the first word
// bitOf answers 0 for.
template <class BitOf>
uint32_t WordBits(const char* text, BitOf bitOf) {
    // For example, "300 600 abc 1200" gives the bits of 300 and 600: reading stops at "abc", so
    // 1200 is dropped.
    uint32_t set = 0;
    std::istringstream words(text != nullptr ? text : "");
    std::string word;
    while (words >> word) {
        const uint32_t bit = bitOf(word);
        if (bit == 0) break;
        set |= bit;
    }
    return set;
}

uint32_t ResolutionBit(const std::string& word) {
    char* end = nullptr;
    const long dpi = std::strtol(word.c_str(), &end, 10);
    // The whole word must be a number, so "300dpi" stops the reading.
    if (end == word.c_str() || *end != '\0') return 0;
    for (const ResolutionWord& r : kResolutions) {
        if (r.dpi == dpi) return r.bit;
    }
    return 0;
}

uint32_t CompositionBit(const std::string& word) {
    for (const CompositionWord& c : kCompositions) {
        if (word == c.word) return c.bit;
    }
    return 0;
}

}  // namespace

uint32_t ConfigParser::getResolutions(const char* text) {
    const uint32_t set = WordBits(text, ResolutionBit);
    VF_LOG(kCategory, 0, "find resolutions from config file: %s", VSIPCapsResolution::toStringEx(set).c_str());
    return set;
}

uint32_t ConfigParser::getComposition(const char* text) {
    const uint32_t set = WordBits(text, CompositionBit);
    VFString names;
    VelmoraFramework::VSIPSDK::SReport::bits(set, kCompositionNames, 4, names);
    VF_LOG(kCategory, 0, "find composition from config file: %s", names.c_str());
    return set;
}

uint32_t ConfigParser::getPageFormatsSet(const char* text, std::set<VFString>& formats) {
    // Duplicate words collapse, and case is kept as written. For example, "a4 letter a4" leaves 2
    // codes and returns 2.
    formats.clear();
    std::istringstream words(text != nullptr ? text : "");
    std::string word;
    while (words >> word) formats.insert(VFString(word.c_str()));
    VF_LOG(kCategory, 0, "find page_format form config file: ");
    for (const VFString& format : formats) VF_LOG(kCategory, 0, "\t%s", format.c_str());
    return static_cast<uint32_t>(formats.size());
}

bool ConfigParser::load_vendors(VectorString& vendors) { return read_directory(paths::vendorDirectory(), vendors); }

void ConfigParser::load_vendors_oem_conf(VectorString& vendors) { load_vendors_oem_conf(vendors, paths::oemVendorRoot()); }

void ConfigParser::load_vendors_oem_conf(VectorString& vendors, const char* root) {
    VF_LOG(kCategory, 0, "%s", __PRETTY_FUNCTION__);
    // loadConfig's false for a file without VENDOR= lines makes ForEachOemConf log that file.
    ForEachOemConf(root, kCategory, [&vendors](FILE* file) { return loadConfig(file, vendors); });
}

// Appends without clearing entries, in directory order without "." and "..". Returns false only
// for a null path or a directory that cannot be opened.
bool read_directory(const char* path, VectorString& entries) {
    if (path == nullptr) return false;
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        VF_LOG(kCategory, 4, "%s could not be open correctly", path);
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.push_back(VFString(entry->d_name));
    }
    closedir(directory);
    return true;
}

// Every VENDOR= line of the file is appended, duplicates included, and the result tells whether at
// least one was found.
bool loadConfig(FILE* file, VectorString& vendors) {
    bool found = false;
    ForEachConfigLine(file, kCategory, [&](const char* line) {
        VFString vendor;
        if (!ReadPrefixedWord(line, "VENDOR=", kVendorNameLimit, vendor)) return;
        VF_LOG(kCategory, 1, "VENDOR='%s'", vendor.c_str());
        vendors.push_back(vendor);
        found = true;
    });
    return found;
}

}  // namespace SANEBackendVMFP
