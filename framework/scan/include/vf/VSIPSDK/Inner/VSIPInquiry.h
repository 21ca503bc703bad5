#pragma once
// What the two inquiry answers say: the identification text, the capabilities record made of
// them, and the field-by-field check that writes them to the log.

#include <cstdint>

#include "vf/TVFString.h"
#include "vf/VSIPSDK/Inner/VSIPPackets.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// The vendor word (up to the first blank or NUL) and the product name after it (after the
// blanks and NULs that follow the word, up to the next NUL or the end of the field).
void ReadIdentification(const VSIPInquiryResponse& inquiry, VFString& vendor, VFString& product);

// The INQUIRY feature bits (VSIPFeatureBits) the session may use: none when only the standard
// inquiry is wanted, and encryption and authentication only with an enabled crypto layer.
uint8_t UsableFeatures(const VSIPInquiryResponse& inquiry, bool standardInquiryOnly);

// The capabilities record of the two answers; extended holds the documented defaults when
// EXTENDED INQUIRY was not sent. features: from UsableFeatures.
void FillCapabilities(const VSIPInquiryResponse& inquiry, const VSIPExtendedInquiryResponse& extended,
                      uint8_t features, VSIPCapabilities& capabilities);

// The answers field by field, with what looks wrong about them; they never fail a query.
void LogInquiry(const VSIPInquiryResponse& inquiry);
void LogExtendedInquiry(const VSIPExtendedInquiryResponse& extended);

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
