/*
 * Reads the page-size table into TPageFormat records. The table is an XML document whose root is
 * nameconfig, and each pageformat element gives a code, millimetre sizes in x and y, pxu sizes in
 * pxu_x and pxu_y, and its text as the name. Elements missing any of these are logged and skipped,
 * but a size out of range rejects the whole file. Records are appended to the caller's list only
 * after the whole file has been read, and print logs such a list.
 */
#include "vf/sane/utils/PageFormats.h"

#include "numbers.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/XmlFile.h"
#include "vf/sane/utils/paths.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "utils/pagesizecp";

// A size: 0 up to the largest signed 32-bit value.
bool ReadSize(const char* text, int32_t& value) {
    int64_t read = 0;
    // Base 10 within 0..INT32_MAX: "210" gives 210 and "-5" fails, while text with no digits reads
    // as 0 and passes.
    if (!ReadNumber(text, 10, 0, INT32_MAX, read)) return false;
    value = static_cast<int32_t>(read);
    return true;
}

}  // namespace

bool PageFromats::getPageFormatList(std::vector<TPageFormat>& formats) {
    return getPageFormatList(paths::pageSizeTable(), formats);
}

bool PageFromats::getPageFormatList(const char* path, std::vector<TPageFormat>& formats) {
    xmlNodePtr root = nullptr;
    XmlDocument doc(XmlFile::open_config_file(path, root));
    if (!XmlFile::test_config_doc("nameconfig", doc.get(), root)) return false;
    // Collected apart so that a file refused partway adds nothing to formats.
    std::vector<TPageFormat> read;
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        if (!IsElement(node, "pageformat")) continue;
        XmlText code = Attribute(node, "code"), x = Attribute(node, "x"), y = Attribute(node, "y");
        XmlText pxuX = Attribute(node, "pxu_x"), pxuY = Attribute(node, "pxu_y");
        XmlText name = Content(doc.get(), node);
        if (code.get() == nullptr || x.get() == nullptr || y.get() == nullptr || pxuX.get() == nullptr ||
            pxuY.get() == nullptr || name.get() == nullptr) {
            VF_LOG(kCategory, 1, "pageformat without all of code, x, y, pxu_x, pxu_y and a name skipped");
            continue;
        }
        TPageFormat format;
        if (!ReadSize(x.get(), format.width_mm) || !ReadSize(y.get(), format.length_mm) ||
            !ReadSize(pxuX.get(), format.width_pxu) || !ReadSize(pxuY.get(), format.length_pxu)) {
            VF_LOG(kCategory, 4, "%s: page format %s has a size out of range; file ignored", path, code.get());
            return false;
        }
        format.code = code.get();
        format.name = name.get();
        read.push_back(format);
    }
    // Appends without clearing, so reading the same file twice lists each format twice.
    formats.insert(formats.end(), read.begin(), read.end());
    return true;
}

void PageFromats::print(const std::vector<TPageFormat>& formats) {
    VF_LOG(kCategory, 1, "[print] current page format list: ");
    for (const TPageFormat& f : formats)
        VF_LOG(kCategory, 1, "[print]\t%s - %s (%d,%d) pxu(%d, %d)", f.code.c_str(), f.name.c_str(), f.width_mm,
               f.length_mm, f.width_pxu, f.length_pxu);
}

}  // namespace SANEBackendVMFP
