#pragma once
// The backend layer behind the exported SANE entry points: it checks the front end's arguments
// and turns them into calls on the scan handles (category "backend_c"). It keeps the handles
// that are open, so that exit can close them before the framework stops under them.

#include <sane/sane.h>

#include <cstddef>
#include <memory>

// The shared library's build defines it; the static library exports by default anyway.
#ifndef VF_SANE_EXPORT
#define VF_SANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The front end's authorisation callback, stored by every init; no part of the backend asks for
// credentials.
VF_SANE_EXPORT extern SANE_Auth_Callback authorization_callback;
// The status text of a scan stopped because a zavoruve was detected.
VF_SANE_EXPORT extern const char* ZAVORUVE_STATUS_STRING;
}

namespace SANEBackendVMFP {

class ScannerAccess;

// The version code reported to the front end: SANE 1.0, build 1.
constexpr SANE_Int kVersionCode = SANE_VERSION_CODE(1, 0, 1);

SANE_Status backend_init(SANE_Int* version_code, SANE_Auth_Callback authorize);
void backend_exit();
SANE_Status backend_get_devices(const SANE_Device*** device_list, SANE_Bool local_only);
SANE_Status backend_open(SANE_String_Const name, SANE_Handle* handle);
void backend_close(SANE_Handle handle);
const SANE_Option_Descriptor* backend_get_option_descriptor(SANE_Handle handle, SANE_Int n);
SANE_Status backend_control_option(SANE_Handle handle, SANE_Int n, SANE_Action action, void* value, SANE_Int* info);
SANE_Status backend_get_parameters(SANE_Handle handle, SANE_Parameters* parameters);
SANE_Status backend_start(SANE_Handle handle);
SANE_Status backend_read(SANE_Handle handle, SANE_Byte* buffer, SANE_Int max_length, SANE_Int* length);
void backend_cancel(SANE_Handle handle);
SANE_Status backend_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking);
SANE_Status backend_get_select_fd(SANE_Handle handle, SANE_Int* fd);

// The number of handles open now.
size_t backend_open_handle_count();

// Makes the scanner of each handle that open makes, from the handle's SANE name: for tests and a
// simulated scanner. Null, the default: the device the name names. Answers the one set before.
typedef std::unique_ptr<ScannerAccess> (*ScannerFactory)(const char* saneName);
ScannerFactory backend_set_scanner_factory(ScannerFactory factory);

}  // namespace SANEBackendVMFP
