#pragma once
// The model configuration (vmfp.conf and the vmfp-* files of the sane.d directory) and the vendor
// lists. All readers are static and keep nothing between calls; they log on "utils/maincp".
//
// The model configuration is XML with the root "vmfpconfig":
//   <option name="network">yes</option>              network scanning allowed
//   <model vendor=".." id=".." modelstring=".." type="usb|net">
//     <hwoption name=".." default="..">text</hwoption> ...
//   </model>
// A file that is not well-formed, too large, or holds a number out of its range is refused as a
// whole: it counts as absent.

#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "vf/TVFString.h"

namespace SANEBackendVMFP {

typedef VelmoraFramework::VFString VFString;
typedef std::vector<VFString> VectorString;

// One configured model and how it connects.
struct ScannerType {
    enum : uint32_t { USB = 1, NET = 2, ANY = 3 };

    VFString model;
    uint32_t type = ANY;  // "usb" 1, "net" 2, anything else 3
};

class ConfigParser {
public:
    // Bits of hwoption_set_t::sourceFlags.
    enum : uint32_t { SOURCE_ADF_SIMPLEX = 1, SOURCE_ADF_DUPLEX = 3, SOURCE_FLATBED = 4 };

    // The hardware options of one model.
    struct hwoption_set_t {
        uint32_t found;
        int32_t twainspec;
        int32_t sleep_after_scan_ms;
        uint32_t sourceFlags;
        char resolutionText[256];
        char resolutionDefault[32];
        char compositionText[256];
        char compositionDefault[32];
        char pageFormatText[1024];
        char pageFormatDefault[32];
        char vendor[48];
    };

    // The scanner types of every model configuration file, appended in reading order; answers
    // whether any file allows network scanning.
    static bool load_info(std::vector<ScannerType>& types);
    // One file's scanner types appended; answers its network flag (false for a file refused).
    static bool get_info(const char* path, std::vector<ScannerType>& types);

    // The model's hardware options from the last model configuration file that holds it; found
    // tells whether one does. Answers whether any file read is a model configuration.
    static bool load_options(const char* model, hwoption_set_t* options);
    // One file: true when it is a model configuration; fills options and sets found only when it
    // holds the model (otherwise options are left as they were).
    static bool get_model(const char* path, const char* model, hwoption_set_t* options);
    // Fills options from a model element; false when one of its numbers is out of range (options
    // are then partly filled).
    static bool parse_config_model(xmlDocPtr doc, xmlNodePtr model, const char* vendor, hwoption_set_t* options);
    // Applies one hwoption; false for a number out of range (options unchanged then).
    static bool set_config_option(const char* name, const char* text, const char* defaultValue,
                                  hwoption_set_t* options);

    // The VSIPCapsResolution set of a "resolution" text: 75, 100, 150, 200, 300, 600, 1200, 2400,
    // 4800 and 9600 dpi, read up to the first word that is not one of them.
    static uint32_t getResolutions(const char* text);
    // The composition set of a "colorcompose" text: color24bit 8, gray256 4, bw_halftone 2,
    // bw_lineart 1, read up to the first other word.
    static uint32_t getComposition(const char* text);
    // The distinct words of a "pageformat" text; answers their number.
    static uint32_t getPageFormatsSet(const char* text, std::set<VFString>& formats);

    // The entries of the vendor directory; false when it cannot be opened.
    static bool load_vendors(VectorString& vendors);
    // The VENDOR= names of <root>/<entry>/bin/scanner/share/oem.conf for each entry of root.
    static void load_vendors_oem_conf(VectorString& vendors);
    static void load_vendors_oem_conf(VectorString& vendors, const char* root);
};

// The entries of a directory but "." and "..", of any kind, in directory order; false for a null
// path or a directory that cannot be opened.
bool read_directory(const char* path, VectorString& entries);

// The vendor names of the "VENDOR=<word>" lines of a file (the word up to the first white
// space, at most 100 characters); true when at least one was appended.
bool loadConfig(FILE* file, VectorString& vendors);

}  // namespace SANEBackendVMFP
