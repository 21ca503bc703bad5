// Loads and unloads a library that logs through the framework several times in one process, as
// a SANE front end does with its backends. This program links neither the framework nor log4cplus.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace {

typedef int (*RunFunction)(const char* logPath, int round);
typedef uintptr_t (*IdFunction)();

TEST(LoggerUnload, LoadLogUnloadThreeTimes) {
    vftest::TempDirectory dir("vf-unload");
    ASSERT_TRUE(dir.made());
    const std::string log = dir.file("plugin.log");

    std::vector<uintptr_t> ids;
    for (int round = 0; round < 3; ++round) {
        void* library = dlopen(VF_LOGGING_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        RunFunction run = reinterpret_cast<RunFunction>(dlsym(library, "vf_plugin_run"));
        ASSERT_NE(run, nullptr) << dlerror();
        IdFunction id = reinterpret_cast<IdFunction>(dlsym(library, "vf_plugin_logger_id"));
        ASSERT_NE(id, nullptr) << dlerror();
        EXPECT_EQ(run(log.c_str(), round), 1);
        ids.push_back(id());
        EXPECT_EQ(dlclose(library), 0) << dlerror();
    }

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> expected = {
        "VF_PLUGIN|round 0", "VF_PLUGIN_OTHER|dump 2 bytes: 01 02",
        "VF_PLUGIN|round 1", "VF_PLUGIN_OTHER|dump 2 bytes: 01 02",
        "VF_PLUGIN|round 2", "VF_PLUGIN_OTHER|dump 2 bytes: 01 02",
    };
    EXPECT_EQ(lines, expected);
    // One category, one implementation, for as long as the process lives.
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
}

}  // namespace
