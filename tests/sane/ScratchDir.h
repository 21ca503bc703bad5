#pragma once
// A test's own directory (vftest::TempDirectory) into which files are written by relative path,
// parent directories made as needed.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDirectory.h"

namespace sanetest {

class ScratchDir : public vftest::TempDirectory {
public:
    explicit ScratchDir(const char* prefix = "vf-sane") : vftest::TempDirectory(prefix) {}

    bool ok() const { return made(); }
    std::string operator/(const std::string& relative) const { return path() + "/" + relative; }

    // Writes text to the relative path and answers the full path.
    std::string write(const std::string& relative, const std::string& text) const {
        const std::string full = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }
};

}  // namespace sanetest
