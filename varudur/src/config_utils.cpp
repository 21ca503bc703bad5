#include "vf/varudur/config_utils.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The longest line CUPS reads from its configuration (cupsFileGetConf with a 1024-byte buffer).
const size_t kConfLineMax = 1023;

// Whether the line's directive is Community (a line too long to read whole is checked this way).
bool IsCommunityLine(const std::string& line) {
    size_t name = 0;
    while (name < line.size() && IsBlank(line[name])) ++name;
    size_t end = name;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    return end - name == kCommunityKeyLength &&
           strncasecmp(line.c_str() + name, kCommunityKey, kCommunityKeyLength) == 0;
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
    // Only the first "#" is looked at, as CUPS does: escaped, it is a "#" of the value and any
    // later one is too.
    if (char* hash = std::strchr(line, '#')) {
        if (hash > line && hash[-1] == '\\')
            std::memmove(hash - 1, hash, std::strlen(hash) + 1);
        else
            *hash = '\0';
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
    if (length == 0 || length > kSnmpCommunityMax) return 0;
    std::memcpy(community, value, length + 1);
    return 1;
}

// The first Community line counts; CUPS asks with every one, this package with one only, so the
// others are logged (never their values: a community is a password). Read here rather than
// through textfile_process: a CR alone ends a line for CUPS.
int get_snmp_community_from(const char* path, char* community) {
    if (path == nullptr || !file_exists(path)) return 0;
    FILE* input = std::fopen(path, "re");
    if (input == nullptr) return 0;
    std::string first;
    bool found = false;
    int ignored = 0;
    std::string line;
    bool tooLong = false;
    const auto endLine = [&] {
        if (tooLong) {
            if (IsCommunityLine(line))
                std::fprintf(stderr,
                             "ERROR: A Community line of %s is longer than %u characters and is not used.\n",
                             path, static_cast<unsigned>(kConfLineMax));
        } else {
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            std::vector<char> value(kSnmpCommunityMax + 1);
            if (config_handler(text.data(), value.data()) == 1) {
                if (found)
                    ++ignored;
                else
                    first = value.data();
                found = true;
            }
        }
        line.clear();
        tooLong = false;
    };
    for (int c = std::getc(input); c != EOF; c = std::getc(input)) {
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                const int next = std::getc(input);
                if (next != '\n' && next != EOF) std::ungetc(next, input);
            }
            endLine();
        } else if (line.size() < kConfLineMax) {
            line += static_cast<char>(c);
        } else {
            tooLong = true;
        }
    }
    if (!line.empty() || tooLong) endLine();
    std::fclose(input);
    if (ignored != 0)
        VF_LOG(kCategory, 2,
               "%d further Community line(s) of the SNMP configuration ignored: the first one is used",
               ignored);
    if (!found) return 0;
    std::memcpy(community, first.c_str(), first.size() + 1);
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
