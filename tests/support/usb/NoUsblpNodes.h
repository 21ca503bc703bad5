#pragma once
// Serves no usblp printer node to the USB layer while it lives, so that the pipes of an emulated
// device go through libusb and the machine's own nodes stay untouched. Header-only, for USB tests.

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vf/SSystemCalls.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"

namespace vftest {

struct NoUsblpNodes {
    NoUsblpNodes() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vf-nodes-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        dir = std::string(made != nullptr ? made : "/nonexistent-dev-dir") + "/";
        system = VelmoraFramework::USBSDK::Inner::SUSBLPSystem::System();
        system.devDirectory = dir.c_str();
        system.usbDirectory = "/nonexistent-usb-dir/";
        system.open = &Refuse;
        system.ioctl = &RefuseIoctl;
        previous = VelmoraFramework::SSystemCalls<VelmoraFramework::USBSDK::Inner::SUSBLPSystem>::Install(&system);
    }
    ~NoUsblpNodes() {
        VelmoraFramework::SSystemCalls<VelmoraFramework::USBSDK::Inner::SUSBLPSystem>::Install(previous);
        rmdir(dir.c_str());
    }
    NoUsblpNodes(const NoUsblpNodes&) = delete;
    NoUsblpNodes& operator=(const NoUsblpNodes&) = delete;

    static int Refuse(const char*, int) {
        errno = ENOENT;
        return -1;
    }
    static int RefuseIoctl(int, unsigned long, void*) {
        errno = ENOTTY;
        return -1;
    }
    std::string dir;
    VelmoraFramework::USBSDK::Inner::SUSBLPSystem system;
    const VelmoraFramework::USBSDK::Inner::SUSBLPSystem* previous;
};

}  // namespace vftest
