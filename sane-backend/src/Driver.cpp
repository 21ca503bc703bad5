/*
 * A device driver that cannot scan yet. open refuses an invalid device with INVAL and answers
 * UNSUPPORTED otherwise, so backend_open never keeps such a handle. Option, parameter and start
 * calls refuse, and close and cancel do nothing.
 */
#include "vf/sane/Driver.h"

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "driver";
}

Driver::Driver(const char* saneName) : m_device(saneName) {}

Driver::~Driver() {}

SANE_Status Driver::open() {
    if (!m_device.valid) return SANE_STATUS_INVAL;
    VF_LOG(kCategory, 4, "[open] scanning is not available yet");
    return SANE_STATUS_UNSUPPORTED;
}

void Driver::close() {}

const SANE_Option_Descriptor* Driver::get_option_descriptor(int n) {
    VF_LOG(kCategory, 4, "[get_option_descriptor] index out of range: %d", n);
    return nullptr;
}

SANE_Status Driver::control_option(int n, SANE_Action, void*, int*) {
    VF_LOG(kCategory, 4, "[control_option] index out of range: %d", n);
    return SANE_STATUS_UNSUPPORTED;
}

SANE_Status Driver::get_parameters(SANE_Parameters*) { return SANE_STATUS_UNSUPPORTED; }

SANE_Status Driver::start() { return SANE_STATUS_UNSUPPORTED; }

SANE_Status Driver::read(unsigned char*, int maxLength, int&) {
    // A negative length is an argument error; any other request ends at once as a cancelled job,
    // with nothing written.
    return maxLength < 0 ? SANE_STATUS_INVAL : SANE_STATUS_CANCELLED;
}

void Driver::cancel() {}

}  // namespace SANEBackendVMFP
