/*
 * Writes readable dumps of SANE and VSIP structures to the log under the dump category at level 1.
 * Each function first checks that this level is enabled and otherwise returns at once, so the text
 * conversions cost nothing when dumping is off. Numbers are cast to int for %d, flags appear as
 * Yes/No or ON/OFF, and user id and password are masked.
 */
#include "vf/sane/dump.h"

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "dump";
const int kLevel = 1;

using namespace VelmoraFramework::VSIPSDK;

// Asked once per dump, before any string is built.
bool Enabled() { return VelmoraFramework::Logger::SLogger::GetInstance(kCategory).isEnabledFor(kLevel); }

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

// Any value other than 0 or 1 prints as an empty string.
const char* OnOff(uint32_t value) {
    if (value == 0) return "OFF";
    if (value == 1) return "ON";
    return "";
}

// Name tables for SReport::bits; the counts passed with them, 4 and 6, must match their lengths.
const char* const kCompositionNames[] = {"LINEART", "HALFTONE", "GRAY", "RGB"};
const char* const kSourceTypeNames[] = {"FLATBED_RIGHT",     "FLATBED_CENTER",  "FLATBED_LEFT",
                                        "ADF",               "DUPLEX_SHORT_EDGE", "DUBLEX_LONG_EDGE"};

}  // namespace

// Shows only whether a secret is set: any non-empty value becomes the same eight asterisks, so
// neither its text nor its length reaches the log.
const char* MaskedSecret(const VFString& secret) { return secret.isEmpty() ? "" : "********"; }

// Keeps every dump line on the same category and level that Enabled checks.
#define DUMP_LINE(...) VF_LOG(kCategory, kLevel, __VA_ARGS__)

// Lists each element with its index, after the size.
void dump_Vector(const VectorString& vector) {
    if (!Enabled()) return;
    DUMP_LINE("Vector size[%d]:-----------", static_cast<int>(vector.size()));
    for (size_t i = 0; i < vector.size(); ++i) DUMP_LINE("[%d] %s", static_cast<int>(i), vector[i].c_str());
}

// The four strings are printed as the device record gives them.
void dump_SANE_Device(const SANE_Device& device) {
    if (!Enabled()) return;
    DUMP_LINE("SANE_Device: ------------------------");
    DUMP_LINE("name:            %s", device.name);
    DUMP_LINE("vendor:          %s", device.vendor);
    DUMP_LINE("model:           %s", device.model);
    DUMP_LINE("type:            %s", device.type);
    DUMP_LINE("-------------------------------------");
}

void dump_SANE_Parameters(const SANE_Parameters& p) {
    if (!Enabled()) return;
    DUMP_LINE("SANE_Parameters: ---------------------");
    DUMP_LINE("format:          %d", static_cast<int>(p.format));
    DUMP_LINE("last_frame:      %d", static_cast<int>(p.last_frame));
    DUMP_LINE("bytes_per_line:  %d", static_cast<int>(p.bytes_per_line));
    DUMP_LINE("pixels_per_line: %d", static_cast<int>(p.pixels_per_line));
    DUMP_LINE("lines:           %d", static_cast<int>(p.lines));
    DUMP_LINE("depth:           %d", static_cast<int>(p.depth));
    DUMP_LINE("-------------------------------------");
}

void dump_VSIPCapabilities(const VSIPCapabilities& c) {
    if (!Enabled()) return;
    // One set for every source and colour mode, so the dump shows which resolutions exist
    // anywhere, not which exist per source.
    const uint32_t resolutions = c.resolutions | c.flatbedColorResolutions | c.adfColorResolutions |
                                 c.flatbedGrayResolutions | c.adfGrayResolutions | c.flatbedBWResolutions |
                                 c.adfBWResolutions;
    const VFString resolutionText = VSIPCapsResolution::toStringEx(resolutions);
    VFString compositionText, sourceText;
    SReport::bits(c.imageCompositions, kCompositionNames, 4, compositionText);
    SReport::bits(c.sourceTypes, kSourceTypeNames, 6, sourceText);
    DUMP_LINE("Scanner's capabilities:--------------");
    DUMP_LINE("Resolutions:         %s", resolutionText.c_str());
    DUMP_LINE("Image compositions:  %s", compositionText.c_str());
    DUMP_LINE("Source types:        %s", sourceText.c_str());
    DUMP_LINE("Source width (inch): %s", c.maxWidthADF.toString().c_str());
    DUMP_LINE("Length FB (inch):    %s", c.maxLengthFlatbed.toString().c_str());
    DUMP_LINE("Length ADF (inch):   %s", c.maxLengthADF.toString().c_str());
    DUMP_LINE("Width FB (inch):     %s", c.maxWidthFlatbed.toString().c_str());
    DUMP_LINE("Width ADF (inch):    %s", c.maxWidthADF.toString().c_str());
    DUMP_LINE("Document status:     %s", c.documentLoaded ? "Loaded" : "Not Loaded");
    DUMP_LINE("ExtendedInquiry:     %s", YesNo(c.extendedInquiry));
    DUMP_LINE("Encryption:          %s", YesNo(c.encryption));
    DUMP_LINE("Authentication:      %s", YesNo(c.authentication));
    DUMP_LINE("Timeout protocol:    %s", YesNo(c.timeoutProtocol));
    DUMP_LINE("Start from scanner:  %s", YesNo(c.startFromScanner));
    DUMP_LINE("Fringe removal:      %s", YesNo(c.fringeRemoval));
    // Printed as a number, unlike the Yes/No flags around it.
    DUMP_LINE("background removal:  %d", static_cast<int>(c.backgroundRemoval));
    DUMP_LINE("-------------------------------------");
}

// Enum fields are turned to text by their own toString, and sizes by the value's toString.
void dump_VSIPParameters(const VSIPParameters& p) {
    if (!Enabled()) return;
    DUMP_LINE("Scanning VSIPParameters:-----------");
    DUMP_LINE("Orientation:                    %s", VSIPDocOrientation::toString(p.orientation));
    DUMP_LINE("Resolution X:                   %s", VSIPParamResolution::toString(p.resolutionX));
    DUMP_LINE("Resolution Y:                   %s", VSIPParamResolution::toString(p.resolutionY));
    DUMP_LINE("Image compositions:             %s", VSIPParamImageComposition::toString(p.imageComposition));
    DUMP_LINE("Source types:                   %s", VSIPParamSourceType::toString(p.sourceType));
    DUMP_LINE("Offset X (inch):                %s", p.offsetX.toString().c_str());
    DUMP_LINE("Offset Y (inch):                %s", p.offsetY.toString().c_str());
    DUMP_LINE("Width (inch):                   %s", p.width.toString().c_str());
    DUMP_LINE("Length (inch):                  %s", p.length.toString().c_str());
    DUMP_LINE("Quality:                        %s", VSIPParamQuality::toString(p.quality));
    DUMP_LINE("CMS:                            %s", VSIPParamCMS::toString(p.cms));
    DUMP_LINE("Background Removal:             %s", OnOff(p.backgroundRemoval));
    DUMP_LINE("Descreen:                       %s", OnOff(p.descreen));
    DUMP_LINE("Fringe Removal:                 %s", OnOff(p.fringeRemoval));
    DUMP_LINE("Brightness:                     %s", VSIPParamBrightness::toString(p.brightness));
    DUMP_LINE("Start from scanner:             %s", YesNo(p.startFromScanner));
    DUMP_LINE("Auto starting for first page:   %s", YesNo(p.autoStartFirstPage));
    DUMP_LINE("Start from scanner timeout sec: %d", static_cast<int>(p.startFromScannerTimeout));
    DUMP_LINE("Timeout protocol:               %s", YesNo(p.timeoutProtocol));
    DUMP_LINE("Start from scanner timeout sec: %d", static_cast<int>(p.startFromScannerTimeout));
    DUMP_LINE("Page count:                     %d", static_cast<int>(p.pageCount));
    // The user id is masked like the password.
    DUMP_LINE("User id:                        %s", MaskedSecret(p.userId));
    DUMP_LINE("Password:                       %s", MaskedSecret(p.password));
    DUMP_LINE("Use object position:            %s", YesNo(p.useObjectPosition));
    DUMP_LINE("-------------------------------------");
}

}  // namespace SANEBackendVMFP
