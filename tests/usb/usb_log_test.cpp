// What the USB port, the USB layer and the sleep-mode detector write to the real logger: the
// category, the level and the text of each message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ScriptedDevicePort.h"
#include "support/TempDirectory.h"
#include "support/TraceLogFile.h"
#include "support/usb/FakeUSBBackend.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SMpsModeDetector.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/Common/USB/SUSBDevicePort.h"
#include "vf/USBSDK/Inner/FillExtendedDeviceID.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using USBSDK::SUSBRes;
using vftest::Fake;

namespace {

// Sends the real logger's output to a trace file and installs the fake backend, one member each.
class USBLogTest : public ::testing::Test {
protected:
    // Each expected line is looked up as a substring anywhere in the log, so order is not checked.
    // A line without a trailing newline matches only the start of a message, such as one followed
    // by a dump of bytes.
    void ExpectLines(const std::vector<std::string>& lines) const {
        const std::string log = m_log.text();
        for (const std::string& line : lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }

    vftest::TraceLogFile m_log;
    vftest::FakeUSBBackendScope m_backend;
};

TEST_F(USBLogTest, PortMessages) {
    USB::SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    {
        USB::SUSBDevicePort port(info, USB::SUSBDeviceInfo::OnlyEPZ, info.usbDeviceInfo);
        unsigned char buffer[8] = {'a', 'b'};
        unsigned int n = 0;
        // Writing before open fails, logging the buffer and then an error.
        port.write(buffer, 2, n, 0);  // closed
        ASSERT_EQ(port.open(), SDevicePortRes::SUCCESS);
        // A second open on an open port logs that it is already open.
        port.open();
        // An OnlyEPZ port refuses reads and logs the requested length of 20.
        port.read(buffer, 20, n, 0);
        Fake().controlAnswer = {'N', 'O'};
        port.requestOnEndpointZero(0xC1, 0x99, 0x0102, 0x0304, buffer, 8, n, 0);
        // PIPE makes the second request fail and log an error.
        Fake().controlResult = SUSBRes::PIPE;
        port.requestOnEndpointZero(0xC1, 0x99, 0, 0, buffer, 8, n, 0);
        port.close();
        // The second close logs that the port is already closed.
        port.close();
        VFString address;
        port.getLocalIpAddress(address);
    }
    {
        USB::SUSBDeviceInfo byHand;
        byHand.setVendorId(0x04F9);
        // Type 7 matches no port type and is logged as UNKNOWN!. The description built by hand
        // makes open log its search and then the failure to find a device.
        USB::SUSBDevicePort port(byHand, static_cast<USB::SUSBDeviceInfo::PortType>(7), byHand.usbDeviceInfo);
        port.open();
    }
    ExpectLines({
        "VF_CMN_USB|TRACE|SUSBDevicePort::SUSBDevicePort - initialized port (OnlyEPZ)\n",
        "VF_CMN_USB|TRACE|SUSBDevicePort::SUSBDevicePort - initialized port (UNKNOWN!)\n",
        "VF_CMN_USB|TRACE|SUSBDevicePort::write buffer: ",
        "VF_CMN_USB|TRACE|ERROR: SUSBDevicePort::write\n",
        "VF_CMN_USB|TRACE|SUCCESS: SUSBDevicePort::open\n",
        "VF_CMN_USB|TRACE|SUCCESS: SUSBDevicePort::open (already open)\n",
        "VF_CMN_USB|TRACE|ERROR: SUSBDevicePort::read 20\n",
        "VF_CMN_USB|TRACE|SUSBDevicePort::requestOnEndpointZero send <c1 99 0102 0304> ...\n",
        "VF_CMN_USB|TRACE|SUSBDevicePort::requestOnEndpointZero recieved: ",
        "VF_CMN_USB|TRACE|SUCCESS: SUSBDevicePort::requestOnEndpointZero\n",
        "VF_CMN_USB|TRACE|ERROR: SUSBDevicePort::requestOnEndpointZero\n",
        "VF_CMN_USB|TRACE|SUCCESS: SUSBDevicePort::close (already close)\n",
        "VF_CMN_USB|TRACE|NOT SUPPORTED: SUSBDevicePort::getLocalIpAddress\n",
        "VF_CMN_USB|TRACE|SUSBDevicePort::open (searching for device)\n",
        "VF_CMN_USB|TRACE|ERROR: SUSBDevicePort::open (no device found)\n",
    });
}

TEST_F(USBLogTest, LayerMessages) {
    USBSDK::SUSBDeviceInfo plain = vftest::FoundInfo(1, 2, "MDL:X;");
    // A device id without CMD naming EXT draws the warning that the command is unsupported,
    // without opening the device.
    USBSDK::Inner::FillExtendedDeviceID(plain);
    USBSDK::SUSBDeviceInfo named = vftest::FoundInfo(1, 2, "CMD:EXT;");
    // With CMD:EXT the control request fails with PIPE and logs a warning. Once opening fails as
    // well, the next call logs an error instead.
    Fake().controlResult = SUSBRes::PIPE;
    USBSDK::Inner::FillExtendedDeviceID(named);
    Fake().openResult = SUSBRes::ACCESS_ERROR;
    USBSDK::Inner::FillExtendedDeviceID(named);
    Fake().openResult = SUSBRes::SUCCESS;

    // plain is reassigned to a fresh found device before the SUSBDevice is built from it.
    USBSDK::SUSBDevice device(plain = vftest::FoundInfo(1, 2, ""));
    ASSERT_EQ(device.open(), SUSBRes::SUCCESS);
    {
        // The usblp node fails to open by default, so the interface logs its fallback to libusb
        // and the claim of interface 1 with endpoints 0x81 and 0x2.
        USBSDK::SUSBInterface iface(device);
        iface.open();
    }
    // With no in endpoint, the second interface finds no bulk endpoint pair and logs an error.
    Fake().inEndpoint = 0;
    {
        USBSDK::SUSBInterface iface(device);
        iface.open();
    }
    ExpectLines({
        "USB_SDK|WARN|Extended device ID cmd is not supported by device\n",
        "USB_SDK|WARN|Cannot get external device ID: PIPE\n",
        "USB_SDK|ERROR|Cannot open device: ACCESS_ERROR\n",
        "VF_USB_SDK|TRACE|SUSBInterfaceImpl::open: unable to open usblp device, trying libusb\n",
        "VF_USB_SDK|TRACE|SUSBInterfaceImpl::open: claiming interface 1, in_ep = 0x81, out_ep = 0x2\n",
        "VF_USB_SDK|TRACE|[ERROR] SUSBInterfaceImpl::open error: bulk endpoints not found\n",
    });
}

// The usblp walk over directories of the test's making, with the real system calls: a plain
// file there opens but answers no driver request.
TEST_F(USBLogTest, UsblpWalkMessages) {
    vftest::TempDirectory temp("vf-usb-log-dev");
    ASSERT_TRUE(temp.made());
    const std::string root = temp.path();
    const std::string dev = root + "/";
    const std::string node = dev + "usblp0";
    // An empty regular file named like a usblp node. It opens, but the driver request on it fails
    // with errno 25 because it is no device.
    const int fd = open(node.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // A usb directory that is never created, so its walk reports an error marked not critical.
    const std::string missing = root + "/usb/";
    USBSDK::Inner::SUSBLPSystem system = USBSDK::Inner::SUSBLPSystem::System();
    system.devDirectory = dev.c_str();
    system.usbDirectory = missing.c_str();
    {
        // Replaces the usblp system calls with the edited set until the end of this block.
        SScopedSystemCalls<USBSDK::Inner::SUSBLPSystem> installed(system);
        USBSDK::Inner::SUSBLPDevice::SDeviceMap map;
        EXPECT_EQ(USBSDK::Inner::SUSBLPDevice::GetDeviceMap(map), SUSBRes::SUCCESS);
        EXPECT_TRUE(map.empty());
        USBSDK::Inner::SUSBLPDevice lp;
        // No node yields a bus address, so opening by bus, address and ids finds nothing.
        EXPECT_EQ(lp.open(1, 2, 3, 4), SUSBRes::NOT_FOUND);
        const std::string gone = root + "/gone/";
        // Points the dev directory at a path that does not exist. The next map search then fails
        // with NOT_FOUND and logs the error.
        system.devDirectory = gone.c_str();
        EXPECT_EQ(USBSDK::Inner::SUSBLPDevice::GetDeviceMap(map), SUSBRes::NOT_FOUND);
    }

    ExpectLines({
        "VF_USB_SDK|TRACE|SUSBLPDevice::WalkDirectory: processing \"" + node + "\"\n",
        "VF_USB_SDK|TRACE|[ERROR] SUSBLPDevice::IoctlGetData ioctl error: 25, 'Inappropriate ioctl for "
        "device'\n",
        "VF_USB_SDK|WARN|SUSBLPDevice::SListDevicesFunctor::operator(): unable to get bus address\n",
        "VF_USB_SDK|WARN|SUSBLPDevice::SOpenDeviceFunctor::operator(): unable to get bus address\n",
        "VF_USB_SDK|TRACE|SUSBLPDevice::FindUSBDevices open \"/dev/usb/\" dir error, not critical: 2, "
        "'No such file or directory'\n",
        "VF_USB_SDK|TRACE|[ERROR] SUSBLPDevice::FindUSBDevices open \"/dev\" dir error: 2, "
        "'No such file or directory'\n",
    });
}

TEST_F(USBLogTest, WakeMessages) {
    vftest::ScriptedDeviceInfo info;
    // No retries and no pauses, so the first bad answer ends the wake-up at once.
    info.errorRetryPause = 0;
    info.errorRetryCount = 0;
    vftest::PortOutcome shortAnswer;
    shortAnswer.result = SDevicePortRes::SUCCESS;
    // Four bytes where the detector expects eight, so wakeUP answers UNKNOWN and logs the size
    // mismatch.
    shortAnswer.data = {'W', 'A', 'K', 'E'};
    shortAnswer.count = 4;
    info.script->ep0.push_back(shortAnswer);
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    SEmptyCallback callback;
    SMpsModeDetector detector(device, 0xC1, 0x99, 0, 0);
    EXPECT_EQ(detector.wakeUP(callback), SDeviceRes::UNKNOWN);
    device.close();
    ExpectLines({
        "VF_CMN_DEVICE|TRACE|[INFO] SMpsModeDetector::wakeUP: sending MPS WAKE command\n",
        "VF_CMN_DEVICE|TRACE|[ERROR] SMpsModeDetector::wakeUP: bad response size: 4 insteadd of 8\n",
    });
}

}  // namespace
