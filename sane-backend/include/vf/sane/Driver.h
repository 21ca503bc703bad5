#pragma once
// The SANE handle: one object per opened device, made by backend_open from the device's SANE name
// and deleted by backend_close (category "driver").
//
// This is the handle's interface with a provisional body: it parses the name but cannot open a
// device yet (open answers INVAL for a name that does not parse and UNSUPPORTED otherwise), so
// no handle is ever handed out. The device, its options and the scan replace the body.

#include <sane/sane.h>

#include "vf/varudur/DeviceInfo.h"

namespace SANEBackendVMFP {

class Driver {
public:
    explicit Driver(const char* saneName);
    virtual ~Driver();

    SANE_Status open();
    void close();
    const SANE_Option_Descriptor* get_option_descriptor(int n);
    SANE_Status control_option(int n, SANE_Action action, void* value, int* info);
    SANE_Status get_parameters(SANE_Parameters* parameters);
    SANE_Status start();
    SANE_Status read(unsigned char* buffer, int maxLength, int& length);
    void cancel();

    // Info flags kept between control_option calls made without an info word.
    void setStoredFlags(int flags) { m_storedFlags |= flags; }
    void resetStoredFlags() { m_storedFlags = 0; }
    int getStoredFlags() const { return m_storedFlags; }

private:
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    KLDCommon::DeviceInfo m_device;
    int m_storedFlags = 0;
};

}  // namespace SANEBackendVMFP
