#pragma once
// Small text rules of discovery: trimming, the printer test, and the clean-up of a device's
// vendor name from the brand words of the maker and its OEM customers.

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

class SDiscoveryUtils {
public:
    // Without leading and trailing blanks, tabs and double quotes.
    static void RefineString(VFString& text);
    // Every device that answers is treated as a printer.
    static bool IsPrinter(const VFString& text);
    // Normalises vendor (cuts a known brand word to itself, drops the "FF FF FF FF" filler,
    // guesses an empty one from the model); model is never changed.
    static void ProcessOfModelAndVendorName(VFString& model, VFString& vendor);
};

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
