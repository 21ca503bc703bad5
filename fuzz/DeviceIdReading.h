#pragma once
// A second, plain reading of IEEE 1284 device IDs, written from the format's rules only, for
// the fuzz targets to compare the parser's answers with.

#include <string>
#include <vector>

namespace DeviceIdReading {

// Blanks, tabs and double quotes off both ends.
inline std::string Refine(const std::string& text) {
    const char* const trimmed = " \t\"";
    const size_t begin = text.find_first_not_of(trimmed);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(trimmed) - begin + 1);
}

// Every separator ends an element; the text after the last one is one more element.
inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// The first element with the key counts; the key ends at the first colon that is not the
// element's first character.
inline std::string Value(const std::string& deviceId, const std::string& key) {
    const std::string wanted = Refine(key);
    if (wanted.empty()) return std::string();
    for (const std::string& element : Split(deviceId, ';')) {
        const size_t colon = element.empty() ? std::string::npos : element.find(':', 1);
        if (Refine(element.substr(0, colon)) != wanted) continue;
        return colon == std::string::npos ? std::string() : Refine(element.substr(colon + 1));
    }
    return std::string();
}

inline bool InList(const std::string& list, const std::string& capability) {
    const std::string wanted = Refine(capability);
    if (wanted.empty()) return false;
    for (const std::string& element : Split(list, ',')) {
        if (Refine(element) == wanted) return true;
    }
    return false;
}

}  // namespace DeviceIdReading
