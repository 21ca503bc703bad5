// The inquiry answers: identification, capabilities and their check in the log.
#include "vf/VSIPSDK/Inner/VSIPInquiry.h"

#include "VSIPLog.h"
#include "vf/CrALSDK/SCrAL.h"
#include "vf/VSIPSDK/Inner/VSIPResolutionMxN.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// Concatenates the names of the set bits; each name carries its own trailing blank.
template <size_t N>
VFString Names(uint32_t bits, const char* const (&names)[N]) {
    // Walks bits 0 to N-1, so bit i picks names[i] and higher bits are ignored; for example bits
    // 0b101 with kCompositionNames gives "LINEART GRAY16 ", and no set bits gives an empty string.
    VFString text;
    for (size_t i = 0; i < N; ++i)
        if (bits & (1u << i)) text.append(names[i]);
    return text;
}

// Looks up by value, not by bit.
template <size_t N>
const char* NameOf(uint32_t value, const char* const (&names)[N]) {
    // Out-of-range values give an empty name, so the log shows a blank instead of reading past the
    // table; for example colorSequence 7 prints nothing after the equals sign.
    return value < N ? names[value] : "";
}

// Entry i names the bit 1 << i of the scanner type byte, as Names reads it, so the order must
// follow the bit layout.
const char* const kScannerTypeNames[] = {"SHEET_SHUTTLE ", "SHEET_LINE ",  "FLATBED ",
                                         "DUPLEX_PATH ",   "DUPLEX_SIDE ", "RESERVED_SCANNER_TYPE ",
                                         "START_FROM_SCANNER ", "PAGE_COUNT "};
// Only the low seven bits have names, which is why LogInquiry masks composition and compression
// with 0x7F before testing for none.
const char* const kCompositionNames[] = {"LINEART ", "HALF_TONE ", "GRAY16 ", "GRAY8 ",
                                         "RGB12 ",   "RGB24 ",     "COLOR256 "};
const char* const kCompressionNames[] = {"NO_COMPRESS ",   "MH ",         "MR ", "MMR ", "JBIG ",
                                         "JPEG_LOSSLESS ", "JPEG_LOSSY "};
const char* const kFeatureNames[] = {"EXTENDED_INQUIRY ", "ENCRYPTION ", "AUTHENTICATION ", "TIMEOUT ",
                                     "EXTENDED_SET_WND_PARAMS"};
// Four entries for the four bits that FillCapabilities and LogExtendedInquiry keep with the 0x0F
// mask.
const char* const kAccountingNames[] = {"ACCOUNTING ", "ID_ONLY ", "UP_TOKEN ", "PINCODE_PASSWORD "};
// Indexed by value through NameOf; the value 0 is the expected R-G-B order, and any other value
// logs a warning.
const char* const kColorSequenceNames[] = {"RGB", "RBG", "GBR", "GRB", "BRG", "BGR"};
const char* const kColorStructureNames[] = {"PIXEL", "LINE"};
const char* const kBandStructureNames[] = {"RASTER", "DERASTER"};
const char* const kCcdModeNames[] = {"COLOR", "MONO"};
// Index 0 has no name, so a status of 0 logs an empty field.
const char* const kDocumentStatusNames[] = {"", "NOT_LOADED", "LOADED"};

// Lengths a scanner must reach, in 1/1200 inch.
const uint32_t kLetterWidth = 10200;
// Only scanners whose type is exactly FLATBED must reach this window length, and missing it logs
// an error.
const uint32_t kA4Length = 14031;
// Every other scanner is compared against this length, which is 14 inches at 1200 per inch, and
// missing it logs only a warning.
const uint32_t kLegalLength = 16800;

// Any of these bits means the scanner has a sheet feeder.
const uint8_t kSheetBits = VSIPScannerType::SHEET_SHUTTLE | VSIPScannerType::SHEET_LINE;
// Duplex bits are expected only together with a sheet bit; LogInquiry warns otherwise.
const uint8_t kDuplexBits = VSIPScannerType::DUPLEX_PATH | VSIPScannerType::DUPLEX_SIDE;

// A single pair bit by name; empty when the code gave none.
const char* ThresholdName(uint32_t bit) { return bit == 0 ? "" : VSIPCapsResolution::nameOf(bit); }

// Converts the extended inquiry's square resolution set to capability bits, then to text for the
// log.
VFString SquareSetText(uint16_t set) { return VSIPCapsResolution::toStringEx(VSIPCapsResolution::FromSquareSet(set)); }

// Values 1 to 3 count as rotation support; 0 and anything above 3 are treated as none, both for
// the capabilities and as an index into kRotationNames.
bool RotationKnown(uint8_t rotation) { return rotation >= 1 && rotation <= 3; }

}  // namespace

// Splits the fixed-size identification field at its first blank or NUL, and never reads past
// kIdentificationSize even when no terminator is present.
void ReadIdentification(const VSIPInquiryResponse& inquiry, VFString& vendor, VFString& product) {
    const char* text = reinterpret_cast<const char*>(inquiry.identification());
    const size_t size = VSIPInquiryResponse::kIdentificationSize;
    size_t end = 0;
    while (end < size && text[end] != '\0' && text[end] != ' ') ++end;
    vendor.assign(text, end);
    size_t start = end;
    while (start < size && (text[start] == ' ' || text[start] == '\0')) ++start;
    size_t stop = start;
    while (stop < size && text[stop] != '\0') ++stop;
    product.assign(text + start, stop - start);
}

// Standard-only inquiry clears every feature bit, so FillCapabilities then reports no extended
// inquiry, encryption, authentication, timeout or extended window.
uint8_t UsableFeatures(const VSIPInquiryResponse& inquiry, bool standardInquiryOnly) {
    if (standardInquiryOnly) return 0;
    uint8_t features = inquiry.features() & (VSIPFeatureBits::EXTENDED_INQUIRY | VSIPFeatureBits::TIMEOUT |
                                             VSIPFeatureBits::EXTENDED_SET_WND_PARAMS);
    // Encryption and authentication are passed on only while SCrAL is enabled; otherwise those
    // device bits are dropped.
    if (CrALSDK::SCrAL::IsEnabled())
        features |= static_cast<uint8_t>(inquiry.features() & (VSIPFeatureBits::ENCRYPTION | VSIPFeatureBits::AUTHENTICATION));
    return features;
}

// Fills a local copy and assigns it to out only at the end, so out changes in one step and always
// with valid set.
void FillCapabilities(const VSIPInquiryResponse& inq, const VSIPExtendedInquiryResponse& ext, uint8_t features,
                      VSIPCapabilities& out) {
    // Starts from a default-constructed copy, so any field not set below keeps its default value.
    VSIPCapabilities caps;
    caps.extendedInquiry = (features & VSIPFeatureBits::EXTENDED_INQUIRY) != 0;
    caps.encryption = (features & VSIPFeatureBits::ENCRYPTION) != 0;
    caps.authentication = (features & VSIPFeatureBits::AUTHENTICATION) != 0;
    caps.timeoutProtocol = (features & VSIPFeatureBits::TIMEOUT) != 0;
    caps.extendedWindow = (features & VSIPFeatureBits::EXTENDED_SET_WND_PARAMS) != 0;

    const uint8_t type = inq.scannerType();
    // A length of 0 means the window's maximum length.
    VSIPFIX flatbedLength = VSIPFIX::FromBasicUnits(inq.maxFlatbedLength());
    // The fallback applies only when the scanner has the FLATBED bit; without it, a zero length
    // stays zero.
    if (inq.maxFlatbedLength() == 0 && (type & VSIPScannerType::FLATBED))
        flatbedLength = VSIPFIX::FromBasicUnits(inq.maxLength());
    VSIPFIX feederLength = VSIPFIX::FromBasicUnits(inq.maxAdfLength());
    // The feeder length falls back in the same way, but only when a sheet bit or a duplex bit is
    // set.
    if (inq.maxAdfLength() == 0 && (type & (kSheetBits | kDuplexBits)))
        feederLength = VSIPFIX::FromBasicUnits(inq.maxLength());
    const VSIPFIX width = VSIPFIX::FromBasicUnits(inq.maxWidth());
    caps.maxLengthFlatbed = flatbedLength;
    caps.maxLengthADF = feederLength;
    caps.maxWidthFlatbed = width;
    caps.maxWidthADF = width;

    uint16_t sources = 0;
    // Every sheet or duplex bit adds the ADF source; the duplex bits also add the edge that
    // matches their kind.
    if (type & kSheetBits) sources |= VSIPCapsSourceType::ADF;
    if (type & VSIPScannerType::DUPLEX_PATH) sources |= VSIPCapsSourceType::ADF | VSIPCapsSourceType::DUPLEX_SHORT_EDGE;
    if (type & VSIPScannerType::DUPLEX_SIDE) sources |= VSIPCapsSourceType::ADF | VSIPCapsSourceType::DUPLEX_LONG_EDGE;
    if (type & VSIPScannerType::FLATBED) {
        static const uint16_t kByReference[] = {VSIPCapsSourceType::FLATBED_RIGHT, VSIPCapsSourceType::FLATBED_CENTER,
                                                VSIPCapsSourceType::FLATBED_LEFT};
        // References 0, 1 and 2 pick right, center and left; any larger value adds no flatbed
        // source, even for a flatbed scanner.
        if (inq.flatbedReference() < 3) sources |= kByReference[inq.flatbedReference()];
    }
    // A device that turns the document reports its extents the other way round.
    if (RotationKnown(ext.rotation()) && ext.currentOrientation() == 1) {
        // Swaps width and length for both sources. For example, width 10200 and flatbed length
        // 14031 become flatbed width 14031 and flatbed length 10200; FLATBED_LEFT is then added
        // whatever the reference was.
        caps.maxWidthFlatbed = flatbedLength;
        caps.maxWidthADF = feederLength;
        caps.maxLengthFlatbed = width;
        caps.maxLengthADF = width;
        sources |= VSIPCapsSourceType::FLATBED_LEFT;
    }
    caps.sourceTypes = sources;
    // A loaded document counts only when there is a feeder source, so a flatbed-only device never
    // reports one.
    caps.documentLoaded =
        inq.documentStatus() == VSIPDocumentStatus::LOADED && (sources & VSIPCapsSourceType::kFeeder) != 0;

    caps.resolutions = VSIPResolutionMxN::ToCapsResolution(inq.resolutions());
    const uint8_t composition = inq.imageComposition();
    uint16_t compositions = 0;
    // Only four of the seven composition bits have a capability; GRAY16, RGB12 and COLOR256 are
    // not passed on.
    if (composition & VSIPImageCompositionBits::LINEART) compositions |= VSIPCapsImageComposition::LINEART;
    if (composition & VSIPImageCompositionBits::HALF_TONE) compositions |= VSIPCapsImageComposition::HALFTONE;
    if (composition & VSIPImageCompositionBits::GRAY8) compositions |= VSIPCapsImageComposition::GRAY;
    if (composition & VSIPImageCompositionBits::RGB24) compositions |= VSIPCapsImageComposition::RGB;
    caps.imageCompositions = compositions;
    caps.startFromScanner = (type & VSIPScannerType::START_FROM_SCANNER) != 0;
    caps.pageCount = (type & VSIPScannerType::PAGE_COUNT) != 0;
    caps.supportAnotherPage = ext.supportAnotherPage() == 1;

    caps.brightness = ext.brightness();
    caps.contrast = ext.contrast();
    caps.blurSharpness = ext.blurSharpness();
    caps.backgroundRemoval = ext.backgroundRemoval();
    caps.fringeRemoval = ext.fringeRemoval() != 0;
    // Rotation values outside 1 to 3 become NONE, in line with the orientation test above.
    caps.rotation = RotationKnown(ext.rotation()) ? ext.rotation() : uint32_t(VSIPRotationSupport::NONE);
    // Only the value 1 is UPRIGHT; 0 and every other value give SIDEWAYS.
    caps.currentOrientation = ext.currentOrientation() == 1 ? VSIPDocOrientation::UPRIGHT : VSIPDocOrientation::SIDEWAYS;
    caps.extendedBrightness = ext.extendedBrightness() != 0;
    // 0 and 1 are the only known modes; any other value becomes UNKNOWN.
    caps.encryptionMode = ext.encryptionMode() == 0   ? VSIPEncryptionMode::AES_128
                          : ext.encryptionMode() == 1 ? VSIPEncryptionMode::AES_256
                                                      : VSIPEncryptionMode::UNKNOWN;
    // Keeps the four low bits, the ones that have accounting names.
    caps.accountingModes = ext.accountingModes() & 0x0F;
    caps.flatbedColorResolutions = VSIPCapsResolution::FromSquareSet(ext.flatbedColorResolutions());
    caps.adfColorResolutions = VSIPCapsResolution::FromSquareSet(ext.adfColorResolutions());
    caps.flatbedGrayResolutions = VSIPCapsResolution::FromSquareSet(ext.flatbedGrayResolutions());
    caps.adfGrayResolutions = VSIPCapsResolution::FromSquareSet(ext.adfGrayResolutions());
    caps.flatbedBWResolutions = VSIPCapsResolution::FromSquareSet(ext.flatbedBWResolutions());
    caps.adfBWResolutions = VSIPCapsResolution::FromSquareSet(ext.adfBWResolutions());
    // The thresholds and the default resolution are single device codes turned into one resolution
    // each, not sets.
    caps.colorMixedRotationThreshold = VSIPCapsResolution::FromDeviceCode(ext.colorMixedRotationThreshold());
    caps.grayMixedRotationThreshold = VSIPCapsResolution::FromDeviceCode(ext.grayMixedRotationThreshold());
    caps.bwMixedRotationThreshold = VSIPCapsResolution::FromDeviceCode(ext.bwMixedRotationThreshold());
    caps.defaultResolution = VSIPCapsResolution::FromDeviceCode(ext.defaultResolution());
    caps.sbsc = ext.sbsc() != 0;

    // Vendor and product come from the basic inquiry's identification field.
    ReadIdentification(inq, caps.vendorId, caps.productId);
    caps.valid = true;
    out = caps;
}

// Logs each basic inquiry field at level 0, followed by its checks; problems are only logged and
// do not change any state or return value.
void LogInquiry(const VSIPInquiryResponse& inq) {
    VSIP_LOG(0, "INQUIRY: DUMP CAPABILITIES");
    VFString vendor, product;
    ReadIdentification(inq, vendor, product);
    // An empty vendor or product is what ReadIdentification gives when the field starts with a
    // blank or a NUL, or holds nothing after the vendor.
    if (vendor.isEmpty())
        VSIP_LOG(0, "ERROR: INQUIRY wrong Vendor ID (not specified)");
    else
        VSIP_LOG(0, "    Vendor ID = %s", vendor.c_str());
    if (product.isEmpty())
        VSIP_LOG(0, "ERROR: INQUIRY wrong Product ID (not specified)");
    else
        VSIP_LOG(0, "    Product ID = %s", product.c_str());

    const uint32_t resolutions = inq.resolutions();
    VSIP_LOG(0, "    Supported resolutions = [ %ts]", VSIPResolutionMxN::toStringEx(resolutions).c_str());
    // All six of these resolutions are expected, so a set that has everything except 100x100 still
    // logs the warning.
    const uint32_t usual = VSIPResolutionMxN::_75x75 | VSIPResolutionMxN::_150x150 | VSIPResolutionMxN::_200x200 |
                           VSIPResolutionMxN::_300x300 | VSIPResolutionMxN::_600x600 | VSIPResolutionMxN::_100x100;
    if (resolutions == 0)
        VSIP_LOG(0, "ERROR: INQUIRY wrong Supported Resolutions (0x%X)", resolutions);
    else if ((resolutions & usual) != usual)
        VSIP_LOG(0, "WARNING: INQUIRY suspicious Supported Resolutions (75, 100, 150, 200, 300 or 600 is not supported)");

    const uint8_t type = inq.scannerType();
    VSIP_LOG(0, "    Scanner Type = [ %ts]", Names(type, kScannerTypeNames).c_str());
    // No type at all is an error; a duplex bit without a sheet bit is only a warning, for example
    // FLATBED with DUPLEX_PATH.
    if (type == 0)
        VSIP_LOG(0, "ERROR: INQUIRY wrong Scanner Type (0x%X)", type);
    else if ((type & kDuplexBits) && !(type & kSheetBits))
        VSIP_LOG(0, "WARNING: INQUIRY suspicious Scanner Type (Duplex but not ADF)");

    const uint8_t composition = inq.imageComposition();
    VSIP_LOG(0, "    Image Composition = [ %ts]", Names(composition, kCompositionNames).c_str());
    const bool lineart = composition & VSIPImageCompositionBits::LINEART;
    const bool halftone = composition & VSIPImageCompositionBits::HALF_TONE;
    // Only the seven named bits count, so a value that sets only bit 7 is reported as empty.
    if ((composition & 0x7F) == 0) {
        VSIP_LOG(0, "ERROR: INQUIRY wrong Image Composition (0x%X)", composition);
    } else {
        // Gray8 and Rgb24 are both required; missing either one logs this error once.
        if (!(composition & VSIPImageCompositionBits::GRAY8) || !(composition & VSIPImageCompositionBits::RGB24))
            VSIP_LOG(0, "ERROR: INQUIRY wrong Image Composition (Gray8 or Rgb24 is not supported)");
        // Lineart and halftone are expected as a pair; having only one of them logs a warning.
        if (lineart && !halftone) VSIP_LOG(0, "WARNING: INQUIRY suspicious Image Composition (Halftone is not supported)");
        if (halftone && !lineart) VSIP_LOG(0, "WARNING: INQUIRY suspicious Image Composition (Lineart is not supported)");
    }

    const uint8_t sequence = inq.colorSequence();
    VSIP_LOG(0, "    Color Sequence = %ts", NameOf(sequence, kColorSequenceNames));
    // Values of 6 or more have no name, so they are errors; 1 to 5 are valid orders other than
    // R-G-B.
    if (sequence >= 6)
        VSIP_LOG(0, "ERROR: INQUIRY wrong Color Sequence (0x%X)", sequence);
    else if (sequence != 0)
        VSIP_LOG(0, "WARNING: INQUIRY suspicious Color Sequence (not R-G-B)");

    const uint8_t structure = inq.colorStructure();
    VSIP_LOG(0, "    Color Structure = %ts", NameOf(structure, kColorStructureNames));
    if (structure > 1) VSIP_LOG(0, "ERROR: INQUIRY wrong Color Structure (0x%X)", structure);

    const uint8_t compression = inq.compressionTypes();
    VSIP_LOG(0, "    Supported compressions = [ %ts]", Names(compression, kCompressionNames).c_str());
    // With at least one named compression present, the only remaining check is whether
    // uncompressed transfer is offered.
    if ((compression & 0x7F) == 0)
        VSIP_LOG(0, "ERROR: INQUIRY wrong Compression Type (0x%X)", compression);
    else if (!(compression & VSIPCompressionBits::NO_COMPRESS))
        VSIP_LOG(0, "WARNING: INQUIRY Uncompressed is not supported");

    const uint8_t band = inq.bandStructure();
    VSIP_LOG(0, "    Band Structure = %ts", NameOf(band, kBandStructureNames));
    if (band > 1) VSIP_LOG(0, "ERROR: INQUIRY wrong Band Structure (0x%X)", band);

    const uint8_t ccd = inq.ccdMode();
    VSIP_LOG(0, "    CCD mode = %ts", NameOf(ccd, kCcdModeNames));
    if (ccd > 1) VSIP_LOG(0, "ERROR: INQUIRY wrong CCD Mode (0x%X)", ccd);

    // True only for a type that is exactly FLATBED; any extra bit, such as START_FROM_SCANNER,
    // sends the scanner through the checks for feeder devices.
    const bool flatbedOnly = type == VSIPScannerType::FLATBED;
    VSIP_LOG(0, "    Doc status = %ts", NameOf(inq.documentStatus(), kDocumentStatusNames));
    if (inq.documentStatus() == VSIPDocumentStatus::NOT_LOADED && flatbedOnly)
        VSIP_LOG(0, "WARNING: INQUIRY suspicious Document Status (Not Loaded for Flatbed scanner)");

    const uint32_t width = inq.maxWidth();
    VSIP_LOG(0, "    Max width = %u", width);
    // The width must reach Letter for every scanner type.
    if (width < kLetterWidth) VSIP_LOG(0, "ERROR: INQUIRY wrong Max Window Width (Letter does not fit: %d bu)", width);

    const uint32_t length = inq.maxLength();
    VSIP_LOG(0, "    Max length = %u", length);
    // Flatbed-only scanners need A4 and fail with an error; all others need Legal and get only a
    // warning.
    if (flatbedOnly && length < kA4Length)
        VSIP_LOG(0, "ERROR: INQUIRY wrong Max Window Length (A4 does not fit: %d bu)", length);
    else if (!flatbedOnly && length < kLegalLength)
        VSIP_LOG(0, "WARNING: INQUIRY suspicious Max Window Length (Legal does not fit ADF: %d bu)", length);

    // The ADF and flatbed lengths are checked only for scanners that are not flatbed-only, whether
    // or not FLATBED is set, and each must fit inside the maximum window length.
    if (!flatbedOnly) {
        const uint32_t feeder = inq.maxAdfLength();
        VSIP_LOG(0, "    Max ADF length = %u", feeder);
        if (feeder > length)
            VSIP_LOG(0, "ERROR: INQUIRY wrong Max ADF Length (greater then Max Window Length: %d > %d)", feeder, length);
        const uint32_t flatbed = inq.maxFlatbedLength();
        VSIP_LOG(0, "    Max Flatbed length = %u", flatbed);
        if (flatbed > length)
            VSIP_LOG(0, "ERROR: INQUIRY wrong Max Flatbed Length (greater then Max Window Length: %d > %d)", flatbed,
                     length);
        // The A4 test is separate from the window test, so a short flatbed length can log both
        // errors.
        if (flatbed < kA4Length) VSIP_LOG(0, "ERROR: INQUIRY wrong Max Flatbed Length (A4 does not fit: %d bu)", flatbed);
    }

    VSIP_LOG(0, "    Firmware version %u.%u", inq.firmwareMajor(), inq.firmwareMinor());
    VSIP_LOG(0, "    Job Timeout = %u", inq.jobTimeout());
    VSIP_LOG(0, "    Waiting Timeout = %u", inq.waitingTimeout());
    // Feature bits are printed as the device sent them, before UsableFeatures masks them.
    VSIP_LOG(0, "    Additionals     = [ %ts]", Names(inq.features(), kFeatureNames).c_str());
}

// Writes the dump at level 2 and every problem at level 3, so the checks can be shown without the
// dump.
void LogExtendedInquiry(const VSIPExtendedInquiryResponse& ext) {
    VSIP_LOG(2, "EXTENDED INQUIRY DUMP");
    VSIP_LOG(2, "    Brightness = %u", ext.brightness());
    // The accepted ranges are brightness and contrast 0 to 200, blur/sharpness 0 to 8, and
    // background removal 0 to 100.
    if (ext.brightness() > 200) VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong brightness: %d", ext.brightness());
    VSIP_LOG(2, "    Contrast = %u", ext.contrast());
    if (ext.contrast() > 200) VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong contrast: %d", ext.contrast());
    VSIP_LOG(2, "    Blur/Sharpness = %u", ext.blurSharpness());
    if (ext.blurSharpness() > 8) VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong blur/sharpness: %d", ext.blurSharpness());
    VSIP_LOG(2, "    Background removal = %u", ext.backgroundRemoval());
    if (ext.backgroundRemoval() > 100)
        VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong background removal: %d", ext.backgroundRemoval());
    VSIP_LOG(2, "    Fringe Removal = %u", ext.fringeRemoval() != 0 ? 1u : 0u);

    static const char* const kRotationNames[] = {"NOT_SUPPORTED", "DEVICE_ROTATION", "HOST_ROTATION", "MIXED_ROTATION"};
    const uint8_t rotation = ext.rotation();
    // RotationKnown keeps the index inside the table; unknown values print NOT_SUPPORTED.
    VSIP_LOG(2, "    Support Rotation = %ts", RotationKnown(rotation) ? kRotationNames[rotation] : kRotationNames[0]);
    const uint32_t colorThreshold = VSIPCapsResolution::FromDeviceCode(ext.colorMixedRotationThreshold());
    VSIP_LOG(2, "    Mixed Rotation Threshold = %ts", ThresholdName(colorThreshold));
    // A threshold must be present exactly when rotation is MIXED_ROTATION: a missing one is an
    // error, and an extra one is a warning.
    if (rotation == VSIPRotationSupport::MIXED_ROTATION && colorThreshold == 0)
        VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong Mixed Rotation Threshold value!");
    else if (rotation != VSIPRotationSupport::MIXED_ROTATION && colorThreshold != 0)
        VSIP_LOG(3, "WARNING: EXTENDED INQUIRY wrong Mixed Rotation Threshold value!");
    const bool upright = ext.currentOrientation() == 1;
    VSIP_LOG(2, "    Current Orientation = %ts", upright ? "UPRIGHT" : "SIDEWAYS");
    // An upright orientation without known rotation support is an error, because FillCapabilities
    // swaps extents only when both are present.
    if (upright && !RotationKnown(rotation)) VSIP_LOG(3, "ERROR: EXTENDED INQUIRY wrong current orientation!");

    VSIP_LOG(2, "    Flatbed Resolutions = %ts", SquareSetText(ext.flatbedColorResolutions()).c_str());
    VSIP_LOG(2, "    ADF Resolutions = %ts", SquareSetText(ext.adfColorResolutions()).c_str());
    const uint8_t encryption = ext.encryptionMode();
    VSIP_LOG(2, "    Encryption mode = %ts", encryption == 0 ? "_AES_128" : (encryption == 1 ? "AES_256" : "UNKNOWN"));
    if (encryption > 1) VSIP_LOG(3, "ERROR: EXTENDED INQUIRY unknown encryption mode!");
    const uint8_t accounting = ext.accountingModes() & 0x0F;
    // No accounting bits print UNKNOWN instead of an empty list.
    VSIP_LOG(2, "    Accounting modes = %ts", accounting == 0 ? "UNKNOWN" : Names(accounting, kAccountingNames).c_str());
    VSIP_LOG(2, "    Support AnotherPage  = %u", ext.supportAnotherPage() == 1 ? 1u : 0u);
    VSIP_LOG(2, "    FB Color Resolution    = %ts", SquareSetText(ext.flatbedColorResolutions()).c_str());
    VSIP_LOG(2, "    ADF Color Resolution   = %ts", SquareSetText(ext.adfColorResolutions()).c_str());
    VSIP_LOG(2, "    Color Mixed Rotation Th  = %ts", ThresholdName(colorThreshold));
    VSIP_LOG(2, "    FB Gray Resolution     = %ts", SquareSetText(ext.flatbedGrayResolutions()).c_str());
    VSIP_LOG(2, "    ADF Gray Resolution    = %ts", SquareSetText(ext.adfGrayResolutions()).c_str());
    VSIP_LOG(2, "    Gray Mixed Rotation Th = %ts",
             ThresholdName(VSIPCapsResolution::FromDeviceCode(ext.grayMixedRotationThreshold())));
    VSIP_LOG(2, "    FB BW Resolution       = %ts", SquareSetText(ext.flatbedBWResolutions()).c_str());
    VSIP_LOG(2, "    ADF BW Resolution      = %ts", SquareSetText(ext.adfBWResolutions()).c_str());
    VSIP_LOG(2, "    BW Mixed Rotation Th   = %ts",
             ThresholdName(VSIPCapsResolution::FromDeviceCode(ext.bwMixedRotationThreshold())));
    // The default resolution is printed as a single resolution name, just like the thresholds.
    VSIP_LOG(2, "    Default UI resolution  = %ts",
             ThresholdName(VSIPCapsResolution::FromDeviceCode(ext.defaultResolution())));
    VSIP_LOG(2, "    SBSC mode support      = %ts", ext.sbsc() != 0 ? "Yes" : "No");
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
