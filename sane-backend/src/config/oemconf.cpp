/*
 * Shared helpers for reading OEM configuration. ReadConfigLine pulls one capped line from a
 * stream, and ForEachConfigLine feeds each usable line, newline removed, to a parse callback.
 * ReadPrefixedWord takes the word after a fixed prefix. ForEachOemConf opens
 * root/<entry>/bin/scanner/share/oem.conf for each directory entry, hands the open file to a
 * callback and closes it afterwards.
 */
#include "vf/sane/utils/oemconf.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "vf/Logger/SLogger.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {

namespace {
const size_t kPathSize = 4096;
}

// Characters past kMaxConfigLine are read and dropped up to the newline, so an overlong line
// returns TooLong and the next call starts on the following line; a last line without a newline
// still returns Line.
LineRead ReadConfigLine(FILE* file, std::string& line) {
    line.clear();
    bool tooLong = false;
    for (;;) {
        // Takes no stream lock per character, so no other thread may read this file meanwhile.
        const int c = getc_unlocked(file);
        if (c == EOF) {
            if (std::ferror(file)) return LineRead::Error;
            if (line.empty() && !tooLong) return LineRead::End;
            break;
        }
        if (line.size() < kMaxConfigLine)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
        if (c == '\n') break;
    }
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

void ForEachConfigLine(FILE* file, const char* category, const std::function<void(const char* line)>& parse) {
    std::string line;
    for (;;) {
        const LineRead read = ReadConfigLine(file, line);
        if (read == LineRead::End) break;
        if (read == LineRead::Error) {
            VF_LOG(category, 4, "Error in getline(): %s", std::strerror(errno));
            break;
        }
        if (read == LineRead::TooLong) {
            VF_LOG(category, 4, "Skipping a line longer than %d characters", static_cast<int>(kMaxConfigLine));
            continue;
        }
        // Skips empty lines, a lone newline and a single character at end of file.
        if (line.size() < 2) continue;
        if (line.back() == '\n') line.pop_back();
        VF_LOG(category, 1, "Parsing line '%s'", line.c_str());
        // The pointer is good only during the call, since line is reused for the next read.
        parse(line.c_str());
    }
}

bool ReadPrefixedWord(const char* line, const char* prefix, size_t limit, VelmoraFramework::VFString& word) {
    const size_t prefixLength = std::strlen(prefix);
    // The prefix must begin the line: "VENDOR=abc def" gives "abc", and "VENDOR=" alone gives
    // false.
    if (std::strncmp(line, prefix, prefixLength) != 0) return false;
    const char* start = line + prefixLength;
    size_t length = 0;
    while (start[length] != '\0' && !std::isspace(static_cast<unsigned char>(start[length]))) ++length;
    if (length == 0) return false;
    word.assign(start, length < limit ? length : limit);
    return true;
}

bool OemConfPath(const char* root, const char* entry, VelmoraFramework::VFString& path) {
    char buffer[kPathSize];
    const int length = std::snprintf(buffer, sizeof(buffer), "%s/%s/bin/scanner/share/oem.conf", root, entry);
    // A path that would not fit is refused rather than cut, and the entry is skipped.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) return false;
    path = buffer;
    return true;
}

void ForEachOemConf(const char* root, const char* category, const std::function<bool(FILE* file)>& read) {
    DIR* directory = opendir(root);
    if (directory == nullptr) {
        VF_LOG(category, 4, "Can not find '%s' directory: %s", root, std::strerror(errno));
        return;
    }
    // Entries come in readdir order, which decides which of two files for one vendor is read last.
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        VelmoraFramework::VFString path;
        if (!OemConfPath(root, entry->d_name, path)) continue;
        VF_LOG(category, 0, "Trying to open file: %s", path.c_str());
        FILE* file = std::fopen(path.c_str(), "re");
        if (file == nullptr) {
            // errno is saved first, since file_exists may change it before it is printed.
            const int error = errno;
            if (!file_exists(path.c_str()))
                VF_LOG(category, 0, "No such file: %s", path.c_str());
            else
                VF_LOG(category, 1, "Can not open '%s': %s", path.c_str(), std::strerror(error));
            continue;
        }
        VF_LOG(category, 1, "Loading models from '%s'...", path.c_str());
        if (!read(file)) VF_LOG(category, 4, "Failed to parse '%s'", path.c_str());
        std::fclose(file);
    }
    if (closedir(directory) != 0) VF_LOG(category, 4, "Can not close dir: %s", std::strerror(errno));
}

}  // namespace SANEBackendVMFP
