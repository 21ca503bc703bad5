// scanimage -L with the freshly built backend (loaded through SANE_CONFIG_DIR, as the dll backend
// loads it) over USB printers emulated by umockdev: supported scanners, unsupported vendor and
// product ids, a legacy scanner named in vmfp.conf, a printer that is no scanner. The supported
// models (and the vendor lists) are staged at their built-in paths in a private mount namespace,
// which needs root; without it the tests skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Scanimage.h"
#include "ScratchDir.h"
#include "umockdev_printer.h"
#include "vf/varudur/DeviceInfo.h"

using vftest::EmulatedPrinter;
using TempDir = sanetest::ScratchDir;
using sanetest::Listed;
using sanetest::ScanimageRun;

namespace {

const uint16_t kVelmora = 0x1A2B;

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
        ScanimageRun run;
        run.configDir = config.path();
        run.libraryDir = VF_SANE_LIBRARY_DIR;
        run.overlays = {{opt.path(), "/opt"}};
        run.preload = {"libumockdev-preload.so.0"};
        const sanetest::ScanimageResult result = sanetest::RunScanimage(run);
        if (result.mountFailed) mountFailed = true;
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.status == 0 || result.mountFailed) << result.output;
        return sanetest::ParseListing(result.output);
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
