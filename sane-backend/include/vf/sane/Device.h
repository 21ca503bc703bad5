#pragma once
// One physical scanner inside a scan handle (category "device"): the SANE name turned back into a
// device record and a USB or TCP description, the capabilities, the scan jobs and pages through
// the session, and the first item of the image stream. The one place where scan results become
// SANE status codes; it keeps the last one and a status text for the front end.

#include <sane/sane.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vf/Common/ISDeviceInfo.h"
#include "vf/TVFString.h"
#include "vf/VSIPSDK/VSIPSession.h"
#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/Driver.h"
#include "vf/sane/StreamImageProcItem.h"
#include "vf/sane/session/Session.h"
#include "vf/varudur/DeviceInfo.h"

namespace SANEBackendVMFP {

// Where a USB device sits: its bus and the port numbers from the root hub, which stay the same
// while it is plugged in, unlike its address, and tell it apart from another of the same model.
struct UsbLocation {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t bus = 0;
    uint8_t ports[7] = {0, 0, 0, 0, 0, 0, 0};
    int depth = 0;  // 0: not known
};

// The location of the device with these ids (and serial number, when not empty), the first one
// when several match; false when there is none.
bool find_usb_location(uint16_t vendorId, uint16_t productId, const char* serial, UsbLocation& location);
// Resets the device at that location through libusb, if it is still there with the same ids.
void reset_usb(const UsbLocation& location);

class Device : public StreamImageProcItem, public ScannerAccess {
public:
    explicit Device(const char* saneName);
    // For tests: the session of each job made by factory.
    Device(const char* saneName, SessionMonitor::SessionFactory factory);
    ~Device() override;

    // ScannerAccess
    SANE_Status open(VelmoraFramework::VSIPSDK::VSIPCapabilities& capabilities) override;
    void close() override;
    // The record's model, else the model the last listing gave this name, else the product the
    // scanner reports.
    VelmoraFramework::VFString model() const override;
    SANE_Status status_description(char* buffer) const override { return CopyStatusText(m_status, buffer); }
    SANE_Status start(const VelmoraFramework::VSIPSDK::VSIPParameters& parameters, unsigned scaleX, unsigned scaleY,
                      Cutter* cutter, const PageGeometry& page) override;
    StreamImageProcItem* stream() override { return this; }
    SANE_Status saneStatus() const override { return m_saneStatus; }
    void requestCancel() override;
    void cancel() override;

    SANE_Status loadCapabilities(VelmoraFramework::VSIPSDK::VSIPCapabilities& capabilities);
    // Maps a scan result; sets the status text (the zavoruve text, else empty).
    SANE_Status getSaneStatus(uint32_t result);

    // StreamImageProcItem
    unsigned long width() const override { return static_cast<unsigned long>(m_width); }
    unsigned long height() const override { return static_cast<unsigned long>(m_height); }
    unsigned long bytesPerLine() const override { return static_cast<unsigned long>(m_bytesPerLine); }
    unsigned long bitsPerPixel() const override { return static_cast<unsigned long>(m_bitsPerPixel); }
    unsigned long pageNumber() const override { return static_cast<unsigned long>(m_pageNumber); }
    StreamStatus startPage() override;
    StreamStatus read(unsigned char* buffer, size_t size, size_t& bytes) override;

    const KLDCommon::DeviceInfo& record() const { return m_record; }
    const VelmoraFramework::Common::ISDeviceInfo* description() const { return m_description.get(); }
    // Its I/O settings apply from the next job on (tests shorten the time-outs).
    VelmoraFramework::Common::ISDeviceInfo* description() { return m_description.get(); }

private:
    // False (with the status text set) when the scanner's answer to the window is not the image
    // get_parameters promised.
    bool answerFitsWindow(const VelmoraFramework::VSIPSDK::VSIPParameters& parameters,
                          const VelmoraFramework::VSIPSDK::VSIPResponseParameters& response);

    std::unique_ptr<VelmoraFramework::Common::ISDeviceInfo> m_description;
    KLDCommon::DeviceInfo m_record;
    std::string m_saneName;
    std::unique_ptr<SessionMonitor> m_session;
    char m_status[256];
    uint64_t m_width = 0, m_height = 0, m_bytesPerLine = 0, m_bitsPerPixel = 0, m_pageNumber = 0;
    SANE_Status m_saneStatus = SANE_STATUS_GOOD;
    VelmoraFramework::VSIPSDK::VSIPCapabilities m_capabilities;
    UsbLocation m_usbLocation;  // of the device a job was opened on
};

}  // namespace SANEBackendVMFP
