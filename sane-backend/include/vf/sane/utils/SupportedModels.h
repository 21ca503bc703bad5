#pragma once
// The USB models the backend serves: vendor and product ids from the oem.conf files that the
// driver packages install below the models root, read once per process. Logs on
// "utils/supportedmodels".
//   VENDOR=<name>
//   VID=<hex>
//   PIDS="<hex> <hex> ..."

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace SANEBackendVMFP {

class SupportedModels {
public:
    // The process's table, built from the built-in root on the first call.
    static SupportedModels& instance();

    // A table of the oem.conf files below root (for tools and tests).
    explicit SupportedModels(const char* root);

    bool contains(int vid, int pid) const;
    // The vendor's name, or "Unknown".
    const std::string& getVendorName(int vid) const;

    // One file: its vendor id, product ids and vendor name; false when it lacks a vendor id or
    // product ids, or holds an id out of the 16-bit range.
    static bool loadConfig(FILE* file, int& vid, std::vector<int>& pids, std::string& vendor);
    // The ids of a PIDS= line after its opening quote; false without a closing quote or for an
    // id out of range.
    static bool getPids(const char* text, std::vector<int>& pids);

private:
    void load();
    void loadConfigs();
    static void sort(std::vector<int>& pids);

    std::string m_root;
    std::map<int, std::vector<int>> m_vendorModels;
    std::map<int, std::string> m_vendorNames;
};

}  // namespace SANEBackendVMFP
