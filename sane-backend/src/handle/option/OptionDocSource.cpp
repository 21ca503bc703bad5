/*
 * Offers the document source as a string-list option built from the device's capability bits. It
 * keeps the chosen entry in step with the scan source type, the preview option and the page-format
 * list. The constructor also derives the maximum width and length in 1/1200-inch units and
 * millimetres. The constructor and each change of entry run update, which maps the entry to a
 * source type through kRows. update also turns preview off and unselectable for feeder sources,
 * selectable otherwise, and refreshes the page-format list when one is attached.
 */
#include "vf/sane/option/OptionDocSource.h"

#include <cstring>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/sane/option/OptionPageFormat.h"

namespace SANEBackendVMFP {

using namespace VelmoraFramework::VSIPSDK;

namespace {
const char kCategory[] = "option/optiondocsource";
// This is both the entry buffer size and the descriptor size; the longest text, the short-edge
// duplex one, is 31 characters and fits with its terminator.
const int kEntrySize = 32;
const char kFlatbed[] = "Flatbed";
const char kSimplex[] = "ADF Simplex";
const char kShortEdge[] = "ADF Duplex - Short-Edge Binding";
const char kLongEdge[] = "ADF Duplex - Long-Edge Binding";
const char kUnknown[] = "UNKNOWN_DOCUMENT_SOURCE";

struct SourceRow {
    const char* text;
    uint32_t type;
};
// update finds the entry here by its text; UNKNOWN_DOCUMENT_SOURCE has no row, so choosing it
// leaves sourceType as it was.
const SourceRow kRows[] = {
    {kFlatbed, VSIPParamSourceType::FLATBED},
    {kSimplex, VSIPParamSourceType::ADF},
    {kShortEdge, VSIPParamSourceType::DUPLEX_SHORT_EDGE},
    // The device scans both bindings alike; the host turns every second page.
    {kLongEdge, VSIPParamSourceType::DUPLEX_SHORT_EDGE},
};

// Converts a fixed value to 1/1200 inch: 8.50 in gives 8*1200 + 50*12 = 10200.
int FixUnits(const VSIPFIX& f) { return f.inch * 1200 + f.hundredths * 12; }
}  // namespace

OptionDocSource::OptionDocSource(const VSIPCapabilities& caps, OptionPreview* preview) : m_preview(preview) {
    // Width and length trade places when rotation is supported and the current orientation is
    // upright.
    const bool exchanged = caps.rotation != VSIPRotationSupport::NONE && caps.currentOrientation == VSIPDocOrientation::UPRIGHT;
    maxWidthADF_pxu = FixUnits(exchanged ? caps.maxLengthADF : caps.maxWidthADF);
    maxWidthFB_pxu = FixUnits(exchanged ? caps.maxLengthFlatbed : caps.maxWidthFlatbed);
    maxLenghtADF_pxu = FixUnits(exchanged ? caps.maxWidthADF : caps.maxLengthADF);
    maxLenghtFB_pxu = FixUnits(exchanged ? caps.maxWidthFlatbed : caps.maxLengthFlatbed);
    maxWidthADF_mm = pxu_to_mm(maxWidthADF_pxu);
    maxWidthFB_mm = pxu_to_mm(maxWidthFB_pxu);
    maxLenghtADF_mm = pxu_to_mm(maxLenghtADF_pxu);
    maxLenghtFB_mm = pxu_to_mm(maxLenghtFB_pxu);

    descriptor.name = "doc-source";
    descriptor.title = "Document Source";
    descriptor.desc = "Select source of the document to be scanned";
    descriptor.type = SANE_TYPE_STRING;
    descriptor.unit = SANE_UNIT_NONE;
    descriptor.size = kEntrySize;

    const bool flatbed = (caps.sourceTypes & VSIPCapsSourceType::kFlatbed) != 0;
    const bool feeder = (caps.sourceTypes & VSIPCapsSourceType::ADF) != 0;
    const bool duplex = (caps.sourceTypes & VSIPCapsSourceType::DUPLEX_SHORT_EDGE) != 0;
    std::vector<const char*> texts;
    if (flatbed) texts.push_back(kFlatbed);
    if (feeder) texts.push_back(kSimplex);
    if (duplex) {
        texts.push_back(kShortEdge);
        texts.push_back(kLongEdge);
    }
    // Keeps the list non-empty so that m_index 0 always names an entry.
    if (texts.empty()) texts.push_back(kUnknown);
    m_list = new_string_array(texts.data(), static_cast<int>(texts.size()), kEntrySize);
    descriptor.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    descriptor.constraint.string_list = m_list;
    // With a document in the feeder, starts on ADF Simplex, which sits at index 1 after Flatbed or
    // at 0 without it; otherwise starts on the first entry.
    m_index = feeder && caps.documentLoaded ? (flatbed ? 1 : 0) : 0;

    VF_LOG(kCategory, 0, "maxWidthADF_pxu=%d", maxWidthADF_pxu);
    VF_LOG(kCategory, 0, "maxWidthFB_pxu=%d", maxWidthFB_pxu);
    VF_LOG(kCategory, 0, "maxLenghtADF_pxu=%d", maxLenghtADF_pxu);
    VF_LOG(kCategory, 0, "maxLenghtFB_pxu=%d", maxLenghtFB_pxu);
    VF_LOG(kCategory, 0, "maxWidthADF_mm=%d", maxWidthADF_mm);
    VF_LOG(kCategory, 0, "maxLenghtADF_mm=%d", maxLenghtADF_mm);
    VF_LOG(kCategory, 0, "maxWidthFB_mm=%d", maxWidthFB_mm);
    VF_LOG(kCategory, 0, "maxLenghtFB_mm=%d", maxLenghtFB_mm);
    update();
}

OptionDocSource::~OptionDocSource() { delete_string_array(m_list); }

SANE_Status OptionDocSource::get(void* value) const {
    VF_LOG(kCategory, 0, "[doc_source] get %s", m_list[m_index]);
    return CopyListEntry(m_list[m_index], descriptor.size, value);
}

SANE_Status OptionDocSource::set(void* value, SANE_Int* info) {
    bool changed = false;
    const SANE_Status status = ChooseListEntry(m_list, static_cast<const char*>(value), descriptor.title, kCategory,
                                               "doc_source", m_index, changed);
    if (status != SANE_STATUS_GOOD || !changed) return status;
    update();
    // Options reload too, since preview's selectability and the page-format list follow the
    // source.
    if (info != nullptr) *info = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

void OptionDocSource::update() {
    for (const SourceRow& row : kRows)
        if (std::strcmp(row.text, m_list[m_index]) == 0) {
            sourceType = row.type;
            break;
        }
    if (m_preview != nullptr) {
        if (is_adf())
            m_preview->disable();
        else
            m_preview->enable();
    }
    if (m_pageFormat != nullptr) m_pageFormat->update_pageformat_list();
}

bool OptionDocSource::is_adf() const {
    return sourceType == VSIPParamSourceType::ADF || sourceType == VSIPParamSourceType::DUPLEX_SHORT_EDGE;
}

// Long-edge shares the short-edge source type, so only the list text tells them apart.
bool OptionDocSource::is_longEgde() const {
    return sourceType == VSIPParamSourceType::DUPLEX_SHORT_EDGE && m_list != nullptr &&
           std::strcmp(m_list[m_index], kLongEdge) == 0;
}

}  // namespace SANEBackendVMFP
