#pragma once
// The oem.conf text files that the driver packages install as
// <root>/<package>/bin/scanner/share/oem.conf: read line by line in bounded memory.

#include <cstdio>
#include <functional>
#include <string>

#include "vf/TVFString.h"

namespace SANEBackendVMFP {

// Far longer than any line of these files; longer lines are skipped whole.
constexpr size_t kMaxConfigLine = 4096;

enum class LineRead { Line, TooLong, End, Error };

// The next line of file into line, with its line end. A line longer than kMaxConfigLine is read
// to its end and answered TooLong (line then holds its first part).
LineRead ReadConfigLine(FILE* file, std::string& line);

// Hands each line of file that is worth parsing to parse, without its line end: lines shorter
// than 2 characters (line end included) and over-long lines are skipped, each line is logged
// ("Parsing line '%s'") on category, a read error is logged and ends the reading.
void ForEachConfigLine(FILE* file, const char* category, const std::function<void(const char* line)>& parse);

// The word that directly follows prefix at the start of line (up to the first white space, at
// most limit characters), or false when the line does not begin so or no word follows at once.
bool ReadPrefixedWord(const char* line, const char* prefix, size_t limit, VelmoraFramework::VFString& word);

// <root>/<entry>/bin/scanner/share/oem.conf into path; false when it would exceed 4095
// characters.
bool OemConfPath(const char* root, const char* entry, VelmoraFramework::VFString& path);

// Opens the oem.conf of every entry of root, in directory order, and hands it to read; logs on
// category what could not be opened and "Failed to parse '%s'" when read answers false.
void ForEachOemConf(const char* root, const char* category, const std::function<bool(FILE* file)>& read);

}  // namespace SANEBackendVMFP
