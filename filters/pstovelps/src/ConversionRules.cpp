#include "vf/pstovelps/ConversionRules.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace pstovelps {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The files of dir whose names end in suffix, sorted so that every run reads them alike.
std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

// The word at *at (up to a blank or the end), and *at moved past it and the blanks after it.
std::string Word(const std::string& line, size_t* at) {
    const size_t start = *at;
    while (*at < line.size() && !IsBlank(line[*at])) ++*at;
    const std::string word = line.substr(start, *at - start);
    while (*at < line.size() && IsBlank(line[*at])) ++*at;
    return word;
}

const char* Setting(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

CupsFolders CupsFoldersFromEnvironment() {
    return {Setting("CUPS_DATADIR", "/usr/share/cups"), Setting("CUPS_SERVERROOT", "/etc/cups"),
            Setting("CUPS_SERVERBIN", "/usr/lib/cups")};
}

void ConversionRules::Load(const CupsFolders& folders) {
    const std::string mime = folders.data + "/mime";
    LoadTypes(mime);
    LoadTypes(folders.serverRoot);
    const std::string filterDir = folders.serverBin + "/filter";
    LoadRules(mime, filterDir);
    LoadRules(folders.serverRoot, filterDir);
}

void ConversionRules::LoadTypes(const std::string& dir) {
    for (const std::string& path : FilesEndingIn(dir, ".types")) {
        std::ifstream in(path);
        std::string line, more;
        while (std::getline(in, line)) {
            // A rule goes on in the next line after a backslash.
            while (!line.empty() && line.back() == '\\' && std::getline(in, more))
                line.replace(line.size() - 1, 1, more);
            if (line.empty() || line[0] == '#') continue;
            size_t at = 0;
            const std::string name = Word(line, &at);
            if (name.find('/') != std::string::npos) m_types.insert(Lower(name));
        }
    }
}

void ConversionRules::LoadRules(const std::string& dir, const std::string& filterDir) {
    for (const std::string& path : FilesEndingIn(dir, ".convs")) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            // "source destination cost filter"; the filter is the rest of the line.
            size_t at = 0;
            const std::string sourceWord = Lower(Word(line, &at));
            const std::string destination = Lower(Word(line, &at));
            if (at >= line.size() || !isdigit(static_cast<unsigned char>(line[at]))) continue;
            const int cost = atoi(line.c_str() + at);
            Word(line, &at);
            const std::string filter = line.substr(at);
            if (filter.empty() || m_types.count(destination) == 0) continue;
            // CUPS leaves out a rule whose filter it does not have.
            if (filter != "-") {
                const std::string program = filter[0] == '/' ? filter : filterDir + "/" + filter;
                if (access(program.c_str(), X_OK) != 0) continue;
            }
            // A source may name several types with "*"; "*/*" stands for octet-stream only.
            const std::string source = sourceWord == "*/*" ? "application/octet-stream" : sourceWord;
            const size_t slash = source.find('/');
            if (slash == std::string::npos) continue;
            const std::string super = source.substr(0, slash), type = source.substr(slash + 1);
            for (const std::string& known : m_types) {
                const size_t knownSlash = known.find('/');
                const bool superMatches = super == "*" || known.compare(0, knownSlash, super) == 0;
                const bool typeMatches =
                    type == "*" || known.compare(knownSlash + 1, std::string::npos, type) == 0;
                if (superMatches && typeMatches) AddRule(known, destination, cost, filter);
            }
        }
    }
}

void ConversionRules::AddRule(const std::string& source, const std::string& destination, int cost,
                              const std::string& filter) {
    // Of two rules between the same types the cheaper one counts; of equal ones the first.
    const auto [rule, added] = m_rules.emplace(std::make_pair(source, destination), Rule{cost, filter});
    if (!added && cost < rule->second.cost) rule->second = Rule{cost, filter};
}

// The search of CUPS's scheduler: the direct rule first, then through each type reached from
// `from` that is not yet on the chain; a later chain wins only when it is cheaper.
bool ConversionRules::Find(const std::string& from, const std::string& to, std::set<std::string>* path,
                           Found* found) const {
    bool any = false;
    const auto direct = m_rules.find(std::make_pair(from, to));
    if (direct != m_rules.end()) {
        *found = Found{direct->second.cost, {&direct->second}};
        any = true;
    }
    path->insert(from);
    for (auto it = m_rules.lower_bound(std::make_pair(from, std::string()));
         it != m_rules.end() && it->first.first == from; ++it) {
        const std::string& next = it->first.second;
        if (next == to || path->count(next) != 0) continue;
        Found rest;
        if (!Find(next, to, path, &rest)) continue;
        const long long cost = rest.cost + it->second.cost;
        if (!any || cost < found->cost) {
            rest.rules.push_back(&it->second);
            *found = Found{cost, std::move(rest.rules)};
            any = true;
        }
    }
    path->erase(from);
    return any;
}

std::vector<std::string> ConversionRules::Chain(const std::string& from, const std::string& to) const {
    std::vector<std::string> filters;
    const std::string source = Lower(from), destination = Lower(to);
    if (source == destination) return filters;
    std::set<std::string> path;
    Found found{0, {}};
    if (!Find(source, destination, &path, &found)) return filters;
    for (auto step = found.rules.rbegin(); step != found.rules.rend(); ++step) {
        if ((*step)->filter != "-") filters.push_back((*step)->filter);
    }
    return filters;
}

}  // namespace pstovelps
