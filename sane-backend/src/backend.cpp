// The backend layer: argument checks, the framework start-up reference and the open handles.
#include "vf/sane/backend.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/sane/Driver.h"
#include "vf/sane/SInit.h"
#include "vf/sane/listing.h"

extern "C" {
// Replaced by each backend_init call.
SANE_Auth_Callback authorization_callback = nullptr;
const char* ZAVORUVE_STATUS_STRING = "Job canceled due to Zavoruve detection";
}

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "backend_c";

// Whether this backend holds a reference on the framework start-up; made by every init.
struct StartupGuard {
    // Set only after a successful start-up, so backend_exit releases a reference only when one was
    // taken.
    bool holdsReference = false;
};
std::unique_ptr<StartupGuard> g_guard;

// The handles handed out and not closed yet.
std::vector<Driver*> g_handles;

// When set, backend_open builds each Driver with the factory's result for the chosen name.
ScannerFactory g_scannerFactory = nullptr;

Driver* AsDriver(SANE_Handle handle) { return static_cast<Driver*>(handle); }

void CloseAndDelete(Driver* driver) {
    driver->close();
    delete driver;
}

}  // namespace

SANE_Status backend_init(SANE_Int* version_code, SANE_Auth_Callback authorize) {
    if (version_code != nullptr) *version_code = kVersionCode;
    authorization_callback = authorize;
    // The guard is renewed before start-up, so a failed start leaves holdsReference false.
    g_guard.reset(new StartupGuard);
    if (!VelmoraFramework::SInitInitializer::Initialize()) {
        VF_LOG(kCategory, 4, "[init] error initializing");
        return SANE_STATUS_INVAL;
    }
    g_guard->holdsReference = true;
    return SANE_STATUS_GOOD;
}

void backend_exit() {
    // Handles left open would keep devices in use while USB access stops under them.
    std::vector<Driver*> open;
    // g_handles is emptied before any close, so the vector is no longer walked while its drivers
    // are deleted.
    open.swap(g_handles);
    for (Driver* driver : open) CloseAndDelete(driver);
    ReleaseDeviceList();
    if (g_guard && g_guard->holdsReference) VelmoraFramework::SInitInitializer::Deinitialize();
    g_guard.reset();
}

SANE_Status backend_open(SANE_String_Const name, SANE_Handle* handle) {
    if (handle == nullptr) return SANE_STATUS_INVAL;
    // A null name is handled like the empty name.
    std::string chosen = name != nullptr ? name : "";
    if (chosen.empty()) {
        // The empty name stands for the first device there is.
        const DeviceList scanners = find_scanners();
        // Answers INVAL if no scanner is listed or the first one has no SANE name.
        if (scanners.empty() || !SaneDeviceName(scanners.front(), chosen)) {
            VF_LOG(kCategory, 4, "[open] name = 0 - no device found");
            return SANE_STATUS_INVAL;
        }
        VF_LOG(kCategory, 1, "[open] name = 0 - opening %s", chosen.c_str());
    }
    // Capacity is reserved before the driver exists, so the push_back after a successful open
    // cannot throw.
    g_handles.reserve(g_handles.size() + 1);
    std::unique_ptr<Driver> driver(g_scannerFactory != nullptr
                                       ? new Driver(chosen.c_str(), g_scannerFactory(chosen.c_str()))
                                       : new Driver(chosen.c_str()));
    // On failure the unique_ptr deletes the driver without calling close.
    const SANE_Status status = driver->open();
    if (status != SANE_STATUS_GOOD) {
        VF_LOG(kCategory, 4, "[open] device %s cannot open", chosen.c_str());
        return status;
    }
    g_handles.push_back(driver.get());
    *handle = driver.release();
    return SANE_STATUS_GOOD;
}

void backend_close(SANE_Handle handle) {
    // An unknown handle is only logged, so a second close of the same handle deletes nothing.
    const auto it = std::find(g_handles.begin(), g_handles.end(), AsDriver(handle));
    if (it == g_handles.end()) {
        VF_LOG(kCategory, 4, "[close] unknown handle");
        return;
    }
    g_handles.erase(it);
    CloseAndDelete(AsDriver(handle));
}

const SANE_Option_Descriptor* backend_get_option_descriptor(SANE_Handle handle, SANE_Int n) {
    return AsDriver(handle)->get_option_descriptor(n);
}

SANE_Status backend_control_option(SANE_Handle handle, SANE_Int n, SANE_Action action, void* value, SANE_Int* info) {
    Driver* driver = AsDriver(handle);
    // Flags from calls made without info build up in the driver. The next call with info receives
    // them ORed with its own, and the store is then cleared. For example, a silent set reporting
    // RELOAD_OPTIONS|INEXACT stores RELOAD_OPTIONS, and a later get that reports 0 receives
    // RELOAD_OPTIONS.
    int local = 0;
    const SANE_Status status = driver->control_option(n, action, value, &local);
    if (info == nullptr) {
        // Kept for the next call that asks; an inexact value concerns only this call.
        driver->setStoredFlags(local & ~SANE_INFO_INEXACT);
    } else {
        *info = driver->getStoredFlags() | local;
        driver->resetStoredFlags();
    }
    return status;
}

SANE_Status backend_get_parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    if (parameters == nullptr) {
        VF_LOG(kCategory, 4, "[get_parameters] zero parameter p");
        return SANE_STATUS_INVAL;
    }
    return AsDriver(handle)->get_parameters(parameters);
}

SANE_Status backend_start(SANE_Handle handle) { return AsDriver(handle)->start(); }

SANE_Status backend_read(SANE_Handle handle, SANE_Byte* buffer, SANE_Int max_length, SANE_Int* length) {
    // length is zeroed first, so the caller sees 0 on every error path that can reach it.
    if (length != nullptr) *length = 0;
    if (buffer == nullptr || length == nullptr) {
        VF_LOG(kCategory, 4, "bad parameter");
        return SANE_STATUS_INVAL;
    }
    return AsDriver(handle)->read(buffer, max_length, *length);
}

void backend_cancel(SANE_Handle handle) { AsDriver(handle)->cancel(); }

SANE_Status backend_set_io_mode(SANE_Handle, SANE_Bool non_blocking) {
    // Only blocking mode is accepted.
    return non_blocking == SANE_TRUE ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status backend_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

size_t backend_open_handle_count() { return g_handles.size(); }

// Returns the previous factory so that a caller can restore it.
ScannerFactory backend_set_scanner_factory(ScannerFactory factory) {
    const ScannerFactory before = g_scannerFactory;
    g_scannerFactory = factory;
    return before;
}

}  // namespace SANEBackendVMFP
