#pragma once
// Where the backend finds its files. The fixed paths are build settings; the directory of the
// model configurations also follows SANE_CONFIG_DIR, as in every SANE backend: a colon-separated
// list of directories, searched in order, with the built-in directory appended when the list
// ends with a colon.

#include <string>
#include <vector>

namespace SANEBackendVMFP {
namespace paths {

// The built-in directory of vmfp.conf and the vmfp-* files.
const char* defaultConfigDirectory();
// The directories to search, from SANE_CONFIG_DIR or else the built-in one; never empty.
std::vector<std::string> configDirectories();
// The directories a SANE_CONFIG_DIR value names (null or empty: the built-in one).
std::vector<std::string> configDirectories(const char* saneConfigDir);

// The model configuration files in reading order: vmfp.conf from the first directory that holds
// one (the first directory's when none does), then every entry whose name contains "vmfp-", each
// directory's entries in directory order, a name already taken from an earlier directory skipped.
std::vector<std::string> modelConfigurationFiles(const std::vector<std::string>& directories);

const char* pageSizeTable();
const char* addonConfiguration();
const char* vendorDirectory();
const char* oemVendorRoot();   // <root>/<entry>/bin/scanner/share/oem.conf: vendor names
const char* oemModelsRoot();   // the same below this root: supported USB models
const char* logConfiguration();

}  // namespace paths
}  // namespace SANEBackendVMFP
