/*
 * Tests SFunction objects built by SBind. Bound arguments are copied into the storage when
 * binding. SInvokerRefWrapper lets a bound argument write back into the caller's string. Bound
 * values come before the call-time argument. Copies of one SFunction share a single storage, and
 * the last copy frees it. The helper predicates are driven the way a string-list enumerator drives
 * them, stopping at the first true answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vf/SFunction.h"
#include "vf/TVFString.h"

using namespace VelmoraFramework;

namespace {

using Predicate = SFunction<bool(const VFString&)>;

// Compares item from offset 0 with key, ignoring case; a result of 0 counts as a match.
bool IsKey(const VFString& key, const VFString& item) {
    return item.compare(0, key.c_str(), ECaseSensitivity::CaseInsensitive) == 0;
}

// "KEY:value" items: when the key matches, the value goes to result and the search stops.
bool ValueOf(const VFString& key, VFString& result, const VFString& item) {
    const size_t colon = item.findFirstOf(":");
    // An item without a colon has no key, so it can never match.
    if (colon == VFString::npos) return false;
    // Only the text before the colon is compared, so "CMD:PJL,VPL" has key part "CMD" and matches
    // the key "cmd".
    if (VFString(item.c_str(), colon).compare(0, key.c_str(), ECaseSensitivity::CaseInsensitive) != 0)
        return false;
    // For "MDL:Merinta 42" the colon is at 3, and the value taken from index 4 is "Merinta 42".
    result = item.substr(colon + 1);
    return true;
}

// Calls the predicate item by item until it answers true, as the string-list enumerator does.
int FirstMatch(const std::vector<const char*>& items, const Predicate& f) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (f(VFString(items[i]))) return static_cast<int>(i);
    }
    return -1;
}

TEST(SFunction, BoundStringIsCopiedWhenBinding) {
    VFString key("MDL");
    Predicate f(SBind(&IsKey, key));
    // f holds its own copy of "MDL", so this reassignment leaves it matching "mdl" and not "CMD".
    key.assign("CMD");
    EXPECT_TRUE(f(VFString("mdl")));
    EXPECT_FALSE(f(VFString("CMD")));

    Predicate copy(f);
    { Predicate dropped(f); }
    EXPECT_TRUE(copy(VFString("MDL")));
}

TEST(SFunction, ReferenceWrapperWritesToTheCallersString) {
    const std::vector<const char*> items = {"MFG:Velmora", "CMD:PJL,VPL", "MDL:Merinta 42", "MDL:second"};
    struct Case {
        const char* key;
        int index;
        const char* value;
    } cases[] = {
        {"MDL", 2, "Merinta 42"},  // the first match ends the search
        {"cmd", 1, "PJL,VPL"},
        {"SN", -1, "untouched"},
    };
    for (const Case& c : cases) {
        VFString result("untouched");
        // result is bound by reference, so ValueOf writes into it; for "SN" nothing matches and it
        // keeps "untouched".
        const Predicate f = SBind(&ValueOf, VFString(c.key), SInvokerRefWrapper<VFString>(result));
        EXPECT_EQ(FirstMatch(items, f), c.index) << c.key;
        EXPECT_STREQ(result.c_str(), c.value) << c.key;
    }
}

// Bound values come first, the call-time argument last; the storage lives as long as any copy.
struct Probe {
    static int s_alive;
    std::string tag;
    explicit Probe(const char* t) : tag(t) { ++s_alive; }
    Probe(const Probe& o) : tag(o.tag) { ++s_alive; }
    ~Probe() { --s_alive; }
};
int Probe::s_alive = 0;

std::string g_order;
bool Record(const Probe& a, const Probe& b, const std::string& x) {
    g_order = a.tag + b.tag + x;
    return x == "!";
}

TEST(SFunction, ArgumentOrderAndSharedStorageLifetime) {
    {
        Probe a("a"), b("b");
        SFunction<bool(const std::string&)> f(SBind(&Record, a, b));
        // The two local Probes plus the two copies held by the bound storage make four live
        // Probes.
        EXPECT_EQ(Probe::s_alive, 4) << "the storage holds its own copies";
        EXPECT_FALSE(f("x"));
        EXPECT_EQ(g_order, "abx");
        SFunction<bool(const std::string&)> g = f;
        {
            SFunction<bool(const std::string&)> h = f;
            EXPECT_TRUE(h("!"));
        }
        // g and h share f's storage instead of copying the Probes, so the count is still 4.
        EXPECT_EQ(Probe::s_alive, 4) << "one storage for every copy";
    }
    EXPECT_EQ(Probe::s_alive, 0) << "the last copy frees the storage and its bound values";
}

}  // namespace
