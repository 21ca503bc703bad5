#pragma once
// The filters that CUPS runs to turn a document of one MIME type into another, found as CUPS finds
// them: the types of the *.types files and the rules of the *.convs files in its data folder's
// "mime" folder and in its configuration folder, a rule counting only when its filter program is
// in the filter folder, and the chain of rules with the lowest total cost taken.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pstovelps {

// The folders CUPS tells its filters (CUPS_DATADIR, CUPS_SERVERROOT, CUPS_SERVERBIN), with CUPS's
// own defaults where one is not set.
struct CupsFolders {
    std::string data;
    std::string serverRoot;
    std::string serverBin;
};
CupsFolders CupsFoldersFromEnvironment();

class ConversionRules {
public:
    // Reads the types and rules as CUPS does; missing folders and files give no rules.
    void Load(const CupsFolders& folders);

    // The filter programs of the cheapest chain from type `from` to type `to` (types as
    // "super/type", any case), in the order they run; steps that copy the document ("-") are left
    // out. Empty when the types are the same or no chain joins them.
    std::vector<std::string> Chain(const std::string& from, const std::string& to) const;

private:
    struct Rule {
        int cost;
        std::string filter;
    };
    struct Found {
        long long cost;
        std::vector<const Rule*> rules;  // last step first
    };

    void LoadTypes(const std::string& dir);
    void LoadRules(const std::string& dir, const std::string& filterDir);
    void AddRule(const std::string& source, const std::string& destination, int cost,
                 const std::string& filter);
    bool Find(const std::string& from, const std::string& to, std::set<std::string>* path,
              Found* found) const;

    std::set<std::string> m_types;
    // By source, then destination: the order in which CUPS tries them.
    std::map<std::pair<std::string, std::string>, Rule> m_rules;
};

}  // namespace pstovelps
