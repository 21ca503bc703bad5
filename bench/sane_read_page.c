/* The least a SANE front end does to scan a page: the backend loaded as the dll backend loads it,
 * the options of the scan set, and sane_read called with a 32 KB buffer (scanimage's) until the
 * page ends, every byte thrown away. Timed against scanimage, it shows what scanimage itself adds
 * (its dll backend, its output) to what the backend costs.
 *
 *   sane_read_page LIBRARY DEVICE MODE RESOLUTION WIDTH_MM LENGTH_MM
 *
 * Prints the bytes read; exit 0 when the page ended with EOF after as many bytes as promised. */
#include <dlfcn.h>
#include <sane/sane.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef SANE_Status (*InitFn)(SANE_Int*, SANE_Auth_Callback);
typedef void (*ExitFn)(void);
typedef SANE_Status (*OpenFn)(SANE_String_Const, SANE_Handle*);
typedef void (*CloseFn)(SANE_Handle);
typedef const SANE_Option_Descriptor* (*DescriptorFn)(SANE_Handle, SANE_Int);
typedef SANE_Status (*ControlFn)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
typedef SANE_Status (*ParametersFn)(SANE_Handle, SANE_Parameters*);
typedef SANE_Status (*StartFn)(SANE_Handle);
typedef SANE_Status (*ReadFn)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
typedef void (*CancelFn)(SANE_Handle);

static DescriptorFn s_descriptor;
static ControlFn s_control;

static void* resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "no %s in the backend\n", name);
        exit(1);
    }
    return symbol;
}

/* Sets the option of this name to a text, or to a number in its own type. */
static int set_option(SANE_Handle handle, const char* name, const char* text, double number) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = s_descriptor(handle, i);
        if (d == NULL) break;
        if (d->name == NULL || strcmp(d->name, name) != 0) continue;
        SANE_Word word;
        void* value = &word;
        if (d->type == SANE_TYPE_STRING)
            value = (void*)text;
        else if (d->type == SANE_TYPE_FIXED)
            word = SANE_FIX(number);
        else
            word = (SANE_Word)number;
        return s_control(handle, i, SANE_ACTION_SET_VALUE, value, NULL) == SANE_STATUS_GOOD;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s LIBRARY DEVICE MODE RESOLUTION WIDTH_MM LENGTH_MM\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    const InitFn init = (InitFn)resolve(library, "sane_vmfp_merinta_init");
    const ExitFn done = (ExitFn)resolve(library, "sane_vmfp_merinta_exit");
    const OpenFn open = (OpenFn)resolve(library, "sane_vmfp_merinta_open");
    const CloseFn close = (CloseFn)resolve(library, "sane_vmfp_merinta_close");
    const ParametersFn parameters = (ParametersFn)resolve(library, "sane_vmfp_merinta_get_parameters");
    const StartFn start = (StartFn)resolve(library, "sane_vmfp_merinta_start");
    const ReadFn read = (ReadFn)resolve(library, "sane_vmfp_merinta_read");
    const CancelFn cancel = (CancelFn)resolve(library, "sane_vmfp_merinta_cancel");
    s_descriptor = (DescriptorFn)resolve(library, "sane_vmfp_merinta_get_option_descriptor");
    s_control = (ControlFn)resolve(library, "sane_vmfp_merinta_control_option");

    SANE_Int version = 0;
    SANE_Handle handle = NULL;
    /* The device's own name: the part after the backend's prefix, as the dll backend passes it. */
    const char* device = strchr(argv[2], ':') != NULL ? strchr(argv[2], ':') + 1 : argv[2];
    if (init(&version, NULL) != SANE_STATUS_GOOD || open(device, &handle) != SANE_STATUS_GOOD) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    const double resolution = atof(argv[4]), width = atof(argv[5]), length = atof(argv[6]);
    if (!set_option(handle, "mode", argv[3], 0) || !set_option(handle, "resolution", NULL, resolution) ||
        !set_option(handle, "doc-source", "Flatbed", 0) || !set_option(handle, "tl-x", NULL, 0) ||
        !set_option(handle, "tl-y", NULL, 0) || !set_option(handle, "br-x", NULL, width) ||
        !set_option(handle, "br-y", NULL, length)) {
        fprintf(stderr, "cannot set the options\n");
        return 1;
    }
    SANE_Parameters p;
    if (start(handle) != SANE_STATUS_GOOD || parameters(handle, &p) != SANE_STATUS_GOOD) {
        fprintf(stderr, "cannot start\n");
        return 1;
    }
    static SANE_Byte buffer[32 * 1024];
    unsigned long long bytes = 0;
    SANE_Status status;
    for (;;) {
        SANE_Int n = 0;
        status = read(handle, buffer, (SANE_Int)sizeof buffer, &n);
        if (status != SANE_STATUS_GOOD) break;
        bytes += (unsigned long long)n;
    }
    const unsigned long long promised = (unsigned long long)p.bytes_per_line * (unsigned long long)p.lines;
    printf("%llu bytes (%d x %d lines promised)\n", bytes, p.bytes_per_line, p.lines);
    cancel(handle);
    close(handle);
    done();
    return status == SANE_STATUS_EOF && bytes == promised ? 0 : 1;
}
