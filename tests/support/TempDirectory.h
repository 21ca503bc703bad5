#pragma once
// A directory of the test's own under $TMPDIR (default /tmp), made with mkdtemp (mode 0700) and
// removed with everything in it when the object ends, on every exit path of the test.
//
//   vftest::TempDirectory dir("vf-usblp");
//   ASSERT_TRUE(dir.made());
//   const std::string log = dir.file("out.log");

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vftest {

// $TMPDIR, or /tmp when it is unset or empty.
inline std::string TempBase() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

class TempDirectory {
public:
    explicit TempDirectory(const char* prefix = "vf-test") {
        std::string pattern = TempBase() + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
    }
    ~TempDirectory() {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    bool made() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // A path inside the directory.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace vftest
