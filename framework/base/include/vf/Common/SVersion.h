#pragma once

namespace VelmoraFramework {
namespace Common {

// Index of one dot-separated part of the version text; only its low byte counts, so any
// unsigned value is a valid index.
enum VersionType : unsigned int { VersionMajor = 0, VersionMinor = 1, VersionBuild = 2 };

class SVersion {
public:
    static const char* const s_version;
    static const char* GetVersionString();
    static unsigned int GetVersion(VersionType part);
};

}  // namespace Common
}  // namespace VelmoraFramework
