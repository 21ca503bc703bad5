#include "vf/sane/utils/XmlFile.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "utils/common";

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

// libxml2 reports some failures (such as a bad encoding) through its process-wide handlers,
// which print to standard error; while the backend parses, they say nothing (the failure is
// logged here), and the front end's own handlers are put back afterwards.
void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

class QuietXmlErrors {
public:
    QuietXmlErrors()
        : m_generic(xmlGenericError),
          m_genericContext(xmlGenericErrorContext),
          m_structured(xmlStructuredError),
          m_structuredContext(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, &Silent);
        xmlSetStructuredErrorFunc(nullptr, &SilentStructured);
    }
    ~QuietXmlErrors() {
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
    }
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

}  // namespace

bool IsElement(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

xmlDocPtr XmlFile::open_config_file(const char* path, xmlNodePtr& root) {
    root = nullptr;
    if (path == nullptr) {
        VF_LOG(kCategory, 4, "filename is NULL");
        return nullptr;
    }
    if (!file_exists(path)) {
        VF_LOG(kCategory, 4, "file does not exists(%s)", path);
        return nullptr;
    }
    std::unique_ptr<FILE, FileClose> file(std::fopen(path, "re"));
    if (!file) {
        VF_LOG(kCategory, 4, "fopen(%s) failed: <%s>", path, std::strerror(errno));
        return nullptr;
    }
    // The size comes from the open file itself; only a regular file has one worth reading.
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0) {
        VF_LOG(kCategory, 4, "fstat(%s) failed: <%s>", path, std::strerror(errno));
        return nullptr;
    }
    const int64_t size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    if (size < 1) {
        VF_LOG(kCategory, 4, "ftell(%s) return: <%ld>", path, static_cast<long>(size));
        return nullptr;
    }
    if (size > kMaxConfigFileSize) {
        VF_LOG(kCategory, 4, "file too large(%s): %ld bytes, at most %ld", path, static_cast<long>(size),
               static_cast<long>(kMaxConfigFileSize));
        return nullptr;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    file.reset();
    if (got == 0) {
        VF_LOG(kCategory, 4, "fread return 0");
        return nullptr;
    }
    // No DTD or entity is fetched, and the parser's own messages stay off standard error (a
    // front end's terminal): the failure is logged here.
    QuietXmlErrors quiet;
    xmlDocPtr doc = xmlReadMemory(buffer.data(), static_cast<int>(got), path, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        VF_LOG(kCategory, 4, "xml parse failed");
        return nullptr;
    }
    root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        VF_LOG(kCategory, 4, "empty xml document");
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

bool XmlFile::test_config_doc(const char* name, xmlDocPtr doc, xmlNodePtr root) {
    if (doc == nullptr || root == nullptr) {
        VF_LOG(kCategory, 4, "empty <%s> configuration file", name);
        return false;
    }
    if (xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>(name)) != 0) {
        VF_LOG(kCategory, 4, "document is not of <%s> type", name);
        return false;
    }
    return true;
}

}  // namespace SANEBackendVMFP
