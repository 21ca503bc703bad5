// scanimage -L with the freshly built backend (loaded through SANE_CONFIG_DIR, as the dll backend
// loads it) over USB printers emulated by umockdev: supported scanners, unsupported vendor and
// product ids, a legacy scanner named in vmfp.conf, a printer that is no scanner. The supported
// models (and the vendor lists) are staged at their built-in paths in a private mount namespace,
// which needs root; without it the tests skip.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "umockdev_printer.h"
#include "vf/varudur/DeviceInfo.h"

using vftest::EmulatedPrinter;
using TempDir = sanetest::ScratchDir;

namespace {

const uint16_t kVelmora = 0x1A2B;
const int kMountFailed = 77;

EmulatedPrinter Printer(uint16_t vendorId, uint16_t productId, const char* serial, const char* deviceId) {
    EmulatedPrinter p = EmulatedPrinter::Standard();
    p.vendorId = vendorId;
    p.productId = productId;
    p.address = static_cast<unsigned>(productId & 0x7F) + (vendorId == kVelmora ? 1 : 0x40);
    p.manufacturer = "Velmora";
    p.product = "Emulated";
    p.serial = serial;
    p.deviceId = deviceId;
    return p;
}

// The sanitizer runtime, when this program has one: a front end loading an instrumented backend
// needs it preloaded.
std::string SanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libasan.so") != nullptr) {
                *static_cast<std::string*>(out) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

struct Listed {
    std::string name, vendor, rest;
};

class ScanimageList : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace for the built-in paths needs root";
        if (std::strncmp(VF_SANE_OEM_MODELS_ROOT, "/opt/", 5) != 0)
            GTEST_SKIP() << "the supported models are not below /opt in this build";
        printers.behaviour().driverAttached = false;
        printers.add(Printer(kVelmora, 0x0101, "S1", "MFG:Velmora;MDL:VM-1;CMD:PCL;MODE:PRN,SCN;"));
        printers.add(Printer(kVelmora, 0x0102, "", "MFG:Velmora;MDL:VM-2;MODE:SCN,PRN;"));
        printers.add(Printer(kVelmora, 0x0103, "S3", "MFG:Velmora;MDL:VM-LEGACY;MODE:PRN;"));
        printers.add(Printer(kVelmora, 0x0104, "S4", "MFG:Velmora;MDL:VM-PRINT;MODE:PRN;"));
        printers.add(Printer(kVelmora, 0x0199, "S9", "MFG:Velmora;MDL:VM-9;MODE:PRN,SCN;"));
        printers.add(Printer(0x2B3C, 0x0101, "O1", "MFG:Other;MDL:O-1;MODE:PRN,SCN;"));

        config.write("dll.conf", "vmfp_merinta\n");
        config.write("vmfp.conf", "<vmfpconfig><option name=\"network\">no</option>"
                                  "<model vendor=\"Velmora\" modelstring=\"VM-LEGACY\" type=\"usb\"/>"
                                  "<model vendor=\"Velmora\" modelstring=\"VM-PRINT\" type=\"net\"/>"
                                  "</vmfpconfig>\n");
        // Below the staged /opt.
        stage(std::string(VF_SANE_OEM_MODELS_ROOT).substr(5) + "/velmora/bin/scanner/share/oem.conf",
              "VENDOR=Velmora\nVID=1a2b\nPIDS=\"0101 0102 0103 0104\"\n");
    }

    void stage(const std::string& belowOpt, const std::string& text) { opt.write(belowOpt, text); }

    // Runs scanimage -L in a private mount namespace whose /opt holds the staged files.
    std::vector<Listed> list() {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "SANE_CONFIG_DIR=", 16) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 &&
                std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
                env.push_back(*e);
        }
        env.push_back("SANE_CONFIG_DIR=" + config.path());
        env.push_back(std::string("LD_LIBRARY_PATH=") + VF_SANE_LIBRARY_DIR);
        const std::string asan = SanitizerRuntime();
        env.push_back("LD_PRELOAD=" + (asan.empty() ? "" : asan + ":") + "libumockdev-preload.so.0");
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        const std::string script = "mount -t tmpfs -o mode=0755 tmpfs /opt || exit " + std::to_string(kMountFailed) +
                                   "; cp -a \"$0/.\" /opt/ && exec scanimage -L";
        const char* argv[] = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script.c_str(),
                              opt.path().c_str(), nullptr};
        int out[2];
        if (pipe(out) != 0) return {};
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execvpe("unshare", const_cast<char* const*>(argv), envp.data());
            _exit(127);
        }
        close(out[1]);
        std::string output;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kMountFailed) mountFailed = true;
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kMountFailed))
            << output;

        // device `vmfp_merinta:usb;1a2b;0101;S1' is a Velmora VM-1 on USB Scanner
        std::vector<Listed> listed;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t open = line.find('`'), close = line.find("' is a ");
            if (line.rfind("device `", 0) != 0 || close == std::string::npos) continue;
            Listed l;
            l.name = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 7));
            rest >> l.vendor;
            std::getline(rest, l.rest);
            listed.push_back(l);
        }
        return listed;
    }

    std::set<std::string> names(const std::vector<Listed>& listed) {
        std::set<std::string> set;
        for (const Listed& l : listed) set.insert(l.name);
        return set;
    }

    vftest::UmockdevPrinters printers;
    TempDir config{"sane-conf"};
    TempDir opt{"sane-opt"};
    bool mountFailed = false;
};

}  // namespace

TEST_F(ScanimageList, SupportedUsbScannersAndTheConfiguredLegacyScanner) {
    const std::vector<Listed> listed = list();
    if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    EXPECT_EQ((std::set<std::string>{"vmfp_merinta:usb;1a2b;0101;S1", "vmfp_merinta:usb;1a2b;0102",
                                     "vmfp_merinta:usb;1a2b;0103;S3"}),
              names(listed));
    const std::map<std::string, std::string> models = {{"vmfp_merinta:usb;1a2b;0101;S1", " VM-1 on USB Scanner"},
                                                       {"vmfp_merinta:usb;1a2b;0102", " VM-2 on USB Scanner"},
                                                       {"vmfp_merinta:usb;1a2b;0103;S3", " VM-LEGACY on USB Scanner"}};
    for (const Listed& l : listed) {
        EXPECT_EQ("Velmora", l.vendor) << l.name;
        EXPECT_EQ(models.at(l.name), l.rest) << l.name;
        // The name opens the same device again.
        const KLDCommon::DeviceInfo back(l.name.substr(std::strlen("vmfp_merinta:")).c_str());
        EXPECT_TRUE(back.valid) << l.name;
        EXPECT_EQ(kVelmora, back.vid) << l.name;
    }
}

TEST_F(ScanimageList, VendorListsFromTheVendorDirectoryOrElseTheOemFiles) {
    // oem.conf vendors that do not name the table's vendor: nothing is listed.
    stage("merinta/other/bin/scanner/share/oem.conf", "VENDOR=Other\n");
    std::vector<Listed> listed = list();
    if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    EXPECT_TRUE(listed.empty());

    // The vendor directory comes first, and names match whatever their letter case.
    stage("vmfp-common/scanner/.usedby/VELMORA", "");
    listed = list();
    EXPECT_EQ(3u, listed.size());
}

int main(int argc, char** argv) {
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
