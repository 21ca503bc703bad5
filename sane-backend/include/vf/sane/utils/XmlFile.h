#pragma once
// Opening the backend's XML configuration files with libxml2. A file is read whole into memory,
// so files above kMaxConfigFileSize are refused; the parser fetches nothing from the network and
// writes nothing to standard error (failures are logged on "utils/common").

#include <libxml/tree.h>

#include <cstdint>
#include <memory>

namespace SANEBackendVMFP {

// No configuration file of the package comes near this; a larger one is refused.
constexpr int64_t kMaxConfigFileSize = 1 << 20;

class XmlFile {
public:
    // The parsed document of the file (the caller frees it with xmlFreeDoc) and its root element
    // in root; null, with a log line, when the file is missing, unreadable, empty, too large, not
    // well-formed or without a root element.
    static xmlDocPtr open_config_file(const char* path, xmlNodePtr& root);
    // True when the document has a root element of that name; logs why not otherwise. The
    // document stays the caller's.
    static bool test_config_doc(const char* name, xmlDocPtr doc, xmlNodePtr root);
};

struct XmlDocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
typedef std::unique_ptr<xmlDoc, XmlDocFree> XmlDocument;

// A value libxml2 allocated (xmlGetProp, xmlNodeListGetString), freed on scope exit.
class XmlText {
public:
    explicit XmlText(xmlChar* text) : m_text(text) {}
    ~XmlText() { xmlFree(m_text); }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;

    // null when absent.
    const char* get() const { return reinterpret_cast<const char*>(m_text); }
    // "<null>" when absent, for log lines.
    const char* text() const { return m_text != nullptr ? get() : "<null>"; }

private:
    xmlChar* m_text;
};

// The attribute's value, or null.
inline XmlText Attribute(xmlNodePtr node, const char* name) {
    return XmlText(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}
// The element's text with entities substituted, or null when it has none.
inline XmlText Content(xmlDocPtr doc, xmlNodePtr node) {
    return XmlText(xmlNodeListGetString(doc, node->children, 1));
}
// True for an element node of that name.
bool IsElement(xmlNodePtr node, const char* name);

}  // namespace SANEBackendVMFP
