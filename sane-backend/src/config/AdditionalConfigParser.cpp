/*
 * Reads the add-on device table (root "addonconfig") into a newly allocated list that the caller
 * owns, with one entry per element child in file order. An element lacking any of model, nick,
 * mask, vid, pid, X or Y is logged and skipped. vid and pid must be decimal values that fit 32
 * unsigned bits, and X and Y must fit a signed 32-bit int. One value out of range refuses the
 * whole file: null is returned and the entries read so far are freed. Strings are copied with
 * strncpyz, bounded by the entry's field sizes.
 */
#include "vf/sane/utils/AdditionalConfigParser.h"

#include <memory>

#include "numbers.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/XmlFile.h"
#include "vf/sane/utils/paths.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "utils/addoncp";

// Decimal only, between min and max inclusive.
bool ReadField(const char* text, int64_t min, int64_t max, int64_t& value) {
    return ReadNumber(text, 10, min, max, value);
}

}  // namespace

AdditionalConfigParser::TagList* AdditionalConfigParser::getAdditionalConfigList() {
    return getAdditionalConfigList(paths::addonConfiguration());
}

AdditionalConfigParser::TagList* AdditionalConfigParser::getAdditionalConfigList(const char* path) {
    xmlNodePtr root = nullptr;
    XmlDocument doc(XmlFile::open_config_file(path, root));
    // Also false when opening failed and doc is null.
    if (!XmlFile::test_config_doc("addonconfig", doc.get(), root)) return nullptr;
    std::unique_ptr<TagList> list(new TagList);
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        // Text and comment nodes between elements are passed over.
        if (node->type != XML_ELEMENT_NODE) continue;
        XmlText model = Attribute(node, "model"), nick = Attribute(node, "nick"), mask = Attribute(node, "mask");
        XmlText vid = Attribute(node, "vid"), pid = Attribute(node, "pid");
        XmlText x = Attribute(node, "X"), y = Attribute(node, "Y");
        if (model.get() == nullptr || nick.get() == nullptr || mask.get() == nullptr || vid.get() == nullptr ||
            pid.get() == nullptr || x.get() == nullptr || y.get() == nullptr) {
            VF_LOG(kCategory, 1, "add-on element without all of model, nick, mask, vid, pid, X and Y skipped");
            continue;
        }
        int64_t v = 0, p = 0, w = 0, h = 0;
        if (!ReadField(vid.get(), 0, UINT32_MAX, v) || !ReadField(pid.get(), 0, UINT32_MAX, p) ||
            !ReadField(x.get(), INT32_MIN, INT32_MAX, w) || !ReadField(y.get(), INT32_MIN, INT32_MAX, h)) {
            VF_LOG(kCategory, 4, "%s: add-on %s has a number out of range; file ignored", path, model.get());
            return nullptr;
        }
        tag_info info;
        info.vid = static_cast<uint32_t>(v);
        info.pid = static_cast<uint32_t>(p);
        info.X = static_cast<int32_t>(w);
        info.Y = static_cast<int32_t>(h);
        strncpyz(info.model, model.get(), sizeof(info.model));
        strncpyz(info.nick, nick.get(), sizeof(info.nick));
        strncpyz(info.mask, mask.get(), sizeof(info.mask));
        list->push_back(info);
    }
    // Ownership passes to the caller, and an empty table gives an empty list rather than null.
    return list.release();
}

void AdditionalConfigParser::print(const TagList& list) {
    VF_LOG(kCategory, 1, "current addon device information list: ");
    for (const tag_info& t : list)
        VF_LOG(kCategory, 1, "\t%s [%s] <%s> 0x%X:0x%X (%d,%d)", t.model, t.nick, t.mask, t.vid, t.pid, t.X, t.Y);
}

}  // namespace SANEBackendVMFP
