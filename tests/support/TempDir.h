#pragma once
// A fresh folder under $TMPDIR (default /tmp) for a test's files, removed with everything in it
// when the object goes. path() is empty when none could be made.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace VfTestSupport {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vf-test-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code error;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace VfTestSupport
