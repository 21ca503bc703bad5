// The entry points a SANE front end resolves by name. Each logs its call on "SANE_calls" and
// hands it to the backend layer; nothing thrown inside crosses into the front end.
#include <sane/sane.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "vf/Logger/SLogger.h"
#include "vf/sane/backend.h"
#include "vf/sane/utils/paths.h"
#include "vf/varudur/init_logger.h"

namespace {

const char kCategory[] = "SANE_calls";

// Runs call; a failure to allocate answers NO_MEM, anything else thrown IO_ERROR.
template <class Call>
SANE_Status Guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    } catch (...) {
        return SANE_STATUS_IO_ERROR;
    }
}

template <class Call>
void GuardedVoid(Call call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

using namespace SANEBackendVMFP;

extern "C" {

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_init(SANE_Int* version_code, SANE_Auth_Callback authorize) {
    return Guarded([&] {
        char uid[16];
        std::snprintf(uid, sizeof(uid), "%d", static_cast<int>(getuid()));
        setenv("UID", uid, 0);
        KLDCommon::init_logger(paths::logConfiguration());
        VF_LOG(kCategory, 1, "[init]-----------  NEW SESSION ----------");
        return backend_init(version_code, authorize);
    });
}

VF_SANE_EXPORT void sane_vmfp_merinta_exit(void) {
    GuardedVoid([] { backend_exit(); });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_get_devices(const SANE_Device*** device_list, SANE_Bool local_only) {
    return Guarded([&] {
        VF_LOG(kCategory, 1, "[get_devices]---------- GET DEVICES -------------");
        return backend_get_devices(device_list, local_only);
    });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_open(SANE_String_Const name, SANE_Handle* handle) {
    return Guarded([&] {
        VF_LOG(kCategory, 1, "[open] name = %s", name != nullptr ? name : "");
        return backend_open(name, handle);
    });
}

VF_SANE_EXPORT void sane_vmfp_merinta_close(SANE_Handle handle) {
    GuardedVoid([&] {
        VF_LOG(kCategory, 1, "[close] ---------- CLOSE DEVICE -------------");
        backend_close(handle);
    });
}

VF_SANE_EXPORT const SANE_Option_Descriptor* sane_vmfp_merinta_get_option_descriptor(SANE_Handle handle,
                                                                                      SANE_Int n) {
    const SANE_Option_Descriptor* descriptor = nullptr;
    GuardedVoid([&] {
        VF_LOG(kCategory, 0, "[get_option_description] n = %d", n);
        descriptor = backend_get_option_descriptor(handle, n);
    });
    return descriptor;
}

// The action arrives as the C front end passed it (an enumeration the size of an int); a value
// outside the three actions never becomes a SANE_Action, which could not hold it.
VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_control_option(SANE_Handle handle, SANE_Int n, SANE_Int action,
                                                            void* value, SANE_Int* info) {
    return Guarded([&] {
        VF_LOG(kCategory, 0, "[control_option] n = %d  a = %d", n, static_cast<int>(action));
        if (action != SANE_ACTION_GET_VALUE && action != SANE_ACTION_SET_VALUE && action != SANE_ACTION_SET_AUTO)
            return SANE_STATUS_UNSUPPORTED;
        return backend_control_option(handle, n, static_cast<SANE_Action>(action), value, info);
    });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_get_parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    return Guarded([&] {
        VF_LOG(kCategory, 0, "[get_parameters] --");
        return backend_get_parameters(handle, parameters);
    });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_start(SANE_Handle handle) {
    return Guarded([&] {
        VF_LOG(kCategory, 1, "[start]  ---------- START DEVICE -------------");
        return backend_start(handle);
    });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_read(SANE_Handle handle, SANE_Byte* buffer, SANE_Int max_length,
                                                  SANE_Int* length) {
    return Guarded([&] {
        VF_LOG(kCategory, 0, "[read] maxlen =  %ld", static_cast<long>(max_length));
        return backend_read(handle, buffer, max_length, length);
    });
}

// A front end may cancel from a signal handler that interrupted any call of this library (scanimage
// does on SIGINT): nothing here may lock, log or allocate. The cancel only raises flags and wakes
// any wait on the scanner; the handle's teardown thread then ends the job, or the front end's next
// call does when it comes first.
VF_SANE_EXPORT void sane_vmfp_merinta_cancel(SANE_Handle handle) {
    GuardedVoid([&] { backend_cancel(handle); });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return Guarded([&] {
        VF_LOG(kCategory, 1, "[set_io_mode] bNonBlocking = %d", static_cast<int>(non_blocking));
        return backend_set_io_mode(handle, non_blocking);
    });
}

VF_SANE_EXPORT SANE_Status sane_vmfp_merinta_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    return Guarded([&] {
        VF_LOG(kCategory, 1, "[get_select_fd] --");
        return backend_get_select_fd(handle, fd);
    });
}

// The backend has no texts of its own for the status codes.
VF_SANE_EXPORT SANE_String_Const sane_velmora_strstatus(SANE_Status) {
    VF_LOG(kCategory, 1, "[strstatus] return zero string");
    return "";
}

}  // extern "C"
