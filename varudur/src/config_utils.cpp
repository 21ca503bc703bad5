#include "vf/varudur/config_utils.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Set at build time; the community is never read from a path that outside input chooses.
const char kCupsSnmpConf[] = VARUDUR_CUPS_SNMP_CONF;

const char kCommandPrefix[] = "exec:";
const size_t kCommandPrefixLength = sizeof(kCommandPrefix) - 1;
const size_t kLineSize = 1024;

const char kCommunityKey[] = "Community ";
const size_t kCommunityKeyLength = sizeof(kCommunityKey) - 1;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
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

// Read as CUPS reads its own snmp.conf: "#" starts a comment line, and blanks around the value
// (a carriage return of a CR LF file too) are not part of it.
int config_handler(char* line, char* community) {
    chomp(line);
    const char* first = line + std::strspn(line, " \t");
    if (*first == '#') return 0;
    char* key = std::strstr(line, kCommunityKey);
    if (key == nullptr) return 0;
    char* value = key + kCommunityKeyLength;
    value += std::strspn(value, " \t");
    size_t length = std::strlen(value);
    while (length != 0 && IsBlank(value[length - 1])) value[--length] = '\0';
    std::snprintf(community, kSnmpCommunityMax + 1, "%s", value);
    return community[0] != '\0' ? 1 : 0;
}

int get_snmp_community_from(const char* path, char* community) {
    if (!file_exists(path)) return 0;
    return textfile_process(path, &config_handler, community) == 1 ? 1 : 0;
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
