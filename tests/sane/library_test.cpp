// The shared library as the dll backend sees it: loaded with dlopen, its entry points found by
// name, and nothing exported but them and the two data symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "netsnmp_restart_leak.h"
#include "ScratchDir.h"

namespace {

// Names of every function the library must export; the export test compares against them and the
// lookup test resolves each one.
const char* const kEntryPoints[] = {
    "sane_vmfp_merinta_init",         "sane_vmfp_merinta_exit",
    "sane_vmfp_merinta_get_devices",  "sane_vmfp_merinta_open",
    "sane_vmfp_merinta_close",        "sane_vmfp_merinta_get_option_descriptor",
    "sane_vmfp_merinta_control_option", "sane_vmfp_merinta_get_parameters",
    "sane_vmfp_merinta_start",        "sane_vmfp_merinta_read",
    "sane_vmfp_merinta_cancel",       "sane_vmfp_merinta_set_io_mode",
    "sane_vmfp_merinta_get_select_fd", "sane_velmora_strstatus",
};

// Only the entry points these tests call get a pointer type, matching their SANE signatures.
typedef SANE_Status (*InitFn)(SANE_Int*, SANE_Auth_Callback);
typedef void (*ExitFn)();
typedef SANE_Status (*GetDevicesFn)(const SANE_Device***, SANE_Bool);
typedef SANE_Status (*OpenFn)(SANE_String_Const, SANE_Handle*);
typedef SANE_String_Const (*StrStatusFn)(SANE_Status);

// Each test gets its own scratch configuration directory and a fresh load of the library, released
// in TearDown.
class SaneLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before loading, so the library sees the empty scratch directory as its configuration
        // directory.
        setenv("SANE_CONFIG_DIR", config.path().c_str(), 1);
        // RTLD_NOW makes unresolved dependencies fail here rather than at the first call;
        // RTLD_LOCAL keeps the library's symbols out of the global namespace.
        library = dlopen(VF_SANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << dlerror();
    }
    void TearDown() override {
        // Null when SetUp's assertion failed.
        if (library != nullptr) dlclose(library);
        unsetenv("SANE_CONFIG_DIR");
    }
    template <class F>
    F Symbol(const char* name) {
        // Null when the symbol is missing; callers check before they dereference.
        return reinterpret_cast<F>(dlsym(library, name));
    }
    sanetest::ScratchDir config;
    void* library = nullptr;
};

void Authorize(SANE_String_Const, SANE_Char*, SANE_Char*) {}

}  // namespace

TEST(SaneLibraryExports, OnlyTheEntryPointsAndTheTwoDataSymbols) {
    // nm -D --defined-only lists the dynamic symbols the library defines, one "address kind name"
    // per line.
    const std::string command = std::string("nm -D --defined-only ") + VF_SANE_LIBRARY;
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, nm);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof(line), nm) != nullptr) {
        char address[64], kind[8], name[400];
        // The widths keep sscanf within the buffers; lines without three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) exported.insert(name);
    }
    // A non-zero status means nm failed, so an empty set would prove nothing.
    ASSERT_EQ(0, pclose(nm));
    std::set<std::string> expected(std::begin(kEntryPoints), std::end(kEntryPoints));
    expected.insert("authorization_callback");
    expected.insert("ZAVORUVE_STATUS_STRING");
    // Set equality fails on a missing export and on an extra one alike.
    EXPECT_EQ(expected, exported);
}

TEST_F(SaneLibrary, EntryPointsFoundByName) {
    for (const char* name : kEntryPoints) EXPECT_NE(nullptr, dlsym(library, name)) << name;
    // The data symbol holds a pointer to the text, so its address is a pointer to a pointer.
    const char* const* zavoruve = Symbol<const char* const*>("ZAVORUVE_STATUS_STRING");
    ASSERT_NE(nullptr, zavoruve);
    EXPECT_STREQ("Job canceled due to Zavoruve detection", *zavoruve);
    StrStatusFn strstatus = Symbol<StrStatusFn>("sane_velmora_strstatus");
    // The status text function returns an empty string for each of these statuses.
    for (SANE_Status status : {SANE_STATUS_GOOD, SANE_STATUS_INVAL, SANE_STATUS_ACCESS_DENIED})
        EXPECT_STREQ("", strstatus(status));
}

TEST_F(SaneLibrary, InitStoresTheCallbackSetsUidOnlyWhenUnsetAndRunsWithoutALogConfiguration) {
    InitFn init = Symbol<InitFn>("sane_vmfp_merinta_init");
    ExitFn exit = Symbol<ExitFn>("sane_vmfp_merinta_exit");
    SANE_Auth_Callback* stored = Symbol<SANE_Auth_Callback*>("authorization_callback");
    ASSERT_NE(nullptr, stored);

    // With UID already set, init must leave it alone.
    setenv("UID", "4242", 1);
    SANE_Int version = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, init(&version, &Authorize));
    // SANE_VERSION_CODE packs major 1, minor 0, build 1.
    EXPECT_EQ(SANE_VERSION_CODE(1, 0, 1), version);
    EXPECT_EQ(&Authorize, *stored);
    EXPECT_STREQ("4242", std::getenv("UID"));
    // Exit before the second init so that init starts again.
    exit();

    unsetenv("UID");
    // Init takes null for both the version pointer and the callback; the stored callback then
    // becomes null.
    ASSERT_EQ(SANE_STATUS_GOOD, init(nullptr, nullptr));
    EXPECT_EQ(nullptr, *stored);
    ASSERT_NE(nullptr, std::getenv("UID"));
    // With UID unset, init sets it to the process's real user id.
    EXPECT_EQ(std::to_string(getuid()), std::getenv("UID"));
    exit();
}

TEST_F(SaneLibrary, ListingAndOpeningThroughTheEntryPoints) {
    InitFn init = Symbol<InitFn>("sane_vmfp_merinta_init");
    ExitFn exit = Symbol<ExitFn>("sane_vmfp_merinta_exit");
    GetDevicesFn getDevices = Symbol<GetDevicesFn>("sane_vmfp_merinta_get_devices");
    OpenFn open = Symbol<OpenFn>("sane_vmfp_merinta_open");
    ASSERT_EQ(SANE_STATUS_GOOD, init(nullptr, nullptr));
    const SANE_Device** list = nullptr;
    // Even with the empty configuration, the list pointer is non-null.
    ASSERT_EQ(SANE_STATUS_GOOD, getDevices(&list, SANE_FALSE));
    ASSERT_NE(nullptr, list);
    SANE_Handle handle = nullptr;
    // A name that does not parse as a device is refused with INVAL, and the handle stays null.
    EXPECT_EQ(SANE_STATUS_INVAL, open("not a name", &handle));
    EXPECT_EQ(nullptr, handle);
    exit();
    exit();  // a second exit does nothing
}
