#include "vf/varudur/config_utils.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vf/Logger/SLogger.h"

namespace {

// Set at build time; the community is never read from a path that outside input chooses.
const char kCupsSnmpConf[] = VARUDUR_CUPS_SNMP_CONF;

const char kCommandPrefix[] = "exec:";
const size_t kCommandPrefixLength = sizeof(kCommandPrefix) - 1;
const size_t kLineSize = 1024;

const char kCategory[] = "varudur/config";
const char kCommunityKey[] = "Community";
const size_t kCommunityKeyLength = sizeof(kCommunityKey) - 1;

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// What get_snmp_community_from learns from the lines of one file.
struct CommunityReading {
    char first[kSnmpCommunityMax + 1];
    bool found;
    int ignored;    // further Community lines
    bool midLine;  // the last piece did not end its line: the next one is no directive
};

int FirstCommunityHandler(char* line, char* context) {
    CommunityReading& reading = *reinterpret_cast<CommunityReading*>(context);
    const size_t length = std::strlen(line);
    const bool continued = reading.midLine;
    reading.midLine = length == 0 || line[length - 1] != '\n';
    if (continued) return 0;
    char value[kSnmpCommunityMax + 1];
    if (config_handler(line, value) != 1) return 0;
    if (reading.found) {
        ++reading.ignored;
        return 0;
    }
    std::memcpy(reading.first, value, sizeof(value));
    reading.found = true;
    return 0;
}

// Country codes whose default paper is Letter.
const char* const kLetterCountries[] = {"AR", "BO", "BR", "BZ", "CA", "CL", "CO", "CR", "DM", "EC",
                                        "GT", "HN", "JA", "JM", "MX", "NI", "PA", "PE", "PR", "PY",
                                        "RA", "RB", "SV", "TT", "UM", "US", "UY", "VE", "YV"};
const int kLetterWidthMillimetres = 216;

char g_pathBuffer[4096];
char g_lowerBuffer[1024];

}  // namespace

int file_exists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

int textfile_process(const char* path, textfile_line_handler handler, char* context) {
    if (path == nullptr || handler == nullptr) return -3;
    const bool command = std::strncmp(path, kCommandPrefix, kCommandPrefixLength) == 0;
    FILE* input = command ? popen(path + kCommandPrefixLength, "re") : std::fopen(path, "re");
    if (input == nullptr) return -1;
    int result = 0;
    char line[kLineSize];
    while (std::fgets(line, sizeof(line), input) != nullptr) {
        const int answer = handler(line, context);
        if (answer == 0) continue;
        // The handler's answers never pass for the reader's own failures.
        result = (answer >= -3 && answer <= 1) ? 1 : answer;
        break;
    }
    if (result == 0 && std::ferror(input)) result = -2;
    if (command)
        pclose(input);
    else
        std::fclose(input);
    return result;
}

char* chomp(char* text) {
    if (text == nullptr) return text;
    const size_t length = std::strlen(text);
    if (length != 0 && text[length - 1] == '\n') text[length - 1] = '\0';
    return text;
}

// Read as CUPS reads its own snmp.conf (cupsFileGetConf): "#" starts a comment anywhere unless a
// backslash escapes it; the directive name, matched without regard to case, ends at the first
// blank (space, tab or any other white space); the value is the rest without surrounding blanks.
int config_handler(char* line, char* community) {
    chomp(line);
    for (char* hash = std::strchr(line, '#'); hash != nullptr; hash = std::strchr(hash, '#')) {
        if (hash > line && hash[-1] == '\\') {
            std::memmove(hash - 1, hash, std::strlen(hash) + 1);  // "\#" is a "#" of the value
            continue;
        }
        *hash = '\0';
        break;
    }
    char* name = line;
    while (IsBlank(*name)) ++name;
    char* value = name;
    while (*value != '\0' && !IsBlank(*value)) ++value;
    if (static_cast<size_t>(value - name) != kCommunityKeyLength || strncasecmp(name, kCommunityKey, kCommunityKeyLength) != 0)
        return 0;
    while (IsBlank(*value)) ++value;
    size_t length = std::strlen(value);
    while (length != 0 && IsBlank(value[length - 1])) value[--length] = '\0';
    if (length == 0) return 0;
    std::snprintf(community, kSnmpCommunityMax + 1, "%s", value);
    return 1;
}

// The first Community line counts; CUPS asks with every one, this package with one only, so the
// others are logged (never their values: a community is a password).
int get_snmp_community_from(const char* path, char* community) {
    if (!file_exists(path)) return 0;
    CommunityReading reading = {};
    textfile_process(path, &FirstCommunityHandler, reinterpret_cast<char*>(&reading));
    if (reading.ignored != 0)
        VF_LOG(kCategory, 2, "%d further Community line(s) of the SNMP configuration ignored: the first one is used",
               reading.ignored);
    if (!reading.found) return 0;
    std::memcpy(community, reading.first, sizeof(reading.first));
    return 1;
}

int get_snmp_community(char* community) {
    return get_snmp_community_from(kCupsSnmpConf, community);
}

const char* get_page_format_for_default_locale() {
    const char* name = std::setlocale(LC_PAPER, "");
    if (name == nullptr) return "A4";
    char country[3] = {};
    if (std::sscanf(name, "%*2s_%2s", country) == 1) {
        for (const char* letter : kLetterCountries) {
            if (std::strcmp(country, letter) == 0) return "Letter";
        }
        return "A4";
    }
    // No country in the name (C, POSIX, or a three-letter language): the locale's paper decides.
    const int width = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo(_NL_PAPER_WIDTH)));
    return width == kLetterWidthMillimetres ? "Letter" : "A4";
}

char* strncpyz(char* dest, const char* src, size_t n) {
    if (n == 0) return dest;
    std::strncpy(dest, src, n - 1);
    dest[n - 1] = '\0';
    return dest;
}

char* mkpath_r(const char* directory, const char* name, char* buffer, size_t size) {
    if (size == 0) return buffer;
    strncpyz(buffer, directory, size);
    size_t length = std::strlen(buffer);
    // An empty directory gives the name alone rather than a path from the root.
    if (length != 0 && buffer[length - 1] != '/') {
        strncpyz(buffer + length, "/", size - length);
        length = std::strlen(buffer);
    }
    strncpyz(buffer + length, name, size - length);
    return buffer;
}

char* mkpath(const char* directory, const char* name) {
    return mkpath_r(directory, name, g_pathBuffer, sizeof(g_pathBuffer));
}

char* strtolower_r(const char* src, char* dest, size_t size) {
    if (size == 0) return dest;
    size_t i = 0;
    for (; i + 1 < size && src[i] != '\0'; ++i) {
        dest[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[i])));
    }
    dest[i] = '\0';
    return dest;
}

char* strtolower(const char* src) {
    return strtolower_r(src, g_lowerBuffer, sizeof(g_lowerBuffer));
}
