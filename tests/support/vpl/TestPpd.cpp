/*
 * Builds the text of a PPD file for the filter tests from a PpdSpec. It writes fixed identity
 * lines, then PageSize and PageRegion menus, imageable areas and paper dimensions from the same
 * size list. Next come a resolution menu under the spec's own option keyword, a colour-mode menu
 * for colour specs only, and fixed duplex, input-slot and font entries. The spec's extra text is
 * appended last. Nothing is validated: default names and sizes are written exactly as given, even
 * if they match no listed choice.
 */
#include "TestPpd.h"

#include <sstream>

namespace vpltest {

std::string ppd_text(const PpdSpec& s) {
    std::ostringstream p;
    // This number goes into every resolution choice, so picking a quality also sets the colour
    // space.
    const int space = s.color ? 19 : 18;  // sRGB or sGray, 8 bits per colour
    p << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"VMFPTEST.PPD\"\n*Manufacturer: \"Velmora\"\n"
         "*Product: \"(Velmora Test)\"\n*ModelName: \"Velmora Test\"\n*ShortNickName: \"Velmora Test\"\n"
         "*NickName: \"Velmora Test, rastertovpl\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
      << "*ColorDevice: " << (s.color ? "True" : "False")
      << "\n*DefaultColorSpace: " << (s.color ? "RGB" : "Gray")
      << "\n*FileSystem: False\n*Throughput: \"20\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
         "*cupsVersion: 2.4\n*cupsManualCopies: False\n"
      << "*cupsModelNumber: " << s.model_number << "\n"
      << "*cupsFilter: \"application/vnd.cups-raster 100 rastertovpl-merinta\"\n";
    // PageSize and PageRegion get identical choices, and each choice sets only the media size in
    // points.
    for (const char* kind : {"PageSize", "PageRegion"}) {
        p << "*OpenUI *" << kind << ": PickOne\n*OrderDependency: 10 AnySetup *" << kind << "\n*Default" << kind
          << ": " << s.default_page << "\n";
        for (const PpdSize& z : s.sizes)
            p << "*" << kind << " " << z.name << "/" << z.text << ": \"<</PageSize[" << z.width << " "
              << z.length << "]/ImagingBBox null>>setpagedevice\"\n";
        p << "*CloseUI: *" << kind << "\n";
    }
    p << "*DefaultImageableArea: " << s.default_page << "\n";
    for (const PpdSize& z : s.sizes)
        p << "*ImageableArea " << z.name << "/" << z.text << ": \"12 12 " << z.width - 12 << " "
          << z.length - 12 << "\"\n";
    p << "*DefaultPaperDimension: " << s.default_page << "\n";
    for (const PpdSize& z : s.sizes)
        p << "*PaperDimension " << z.name << "/" << z.text << ": \"" << z.width << " " << z.length << "\"\n";
    p << "*OpenUI *" << s.option << "/Quality: PickOne\n*OrderDependency: 20 AnySetup *" << s.option << "\n*Default"
      << s.option << ": " << s.default_resolution << "\n";
    for (const PpdResolution& r : s.resolutions) {
        p << "*" << s.option << " " << r.name << "/" << r.name << ": \"<<";
        // A resolution with hw_h 0 writes no HWResolution, and hw_v is written only together with
        // it.
        if (r.hw_h != 0) p << "/HWResolution[" << r.hw_h << " " << r.hw_v << "]";
        p << "/cupsBitsPerColor 8/cupsColorOrder 0/cupsColorSpace " << space << ">>setpagedevice\"\n";
    }
    p << "*CloseUI: *" << s.option << "\n";
    // The RGB choice here sets colour space 19, the same value that every resolution choice
    // already writes for colour specs.
    if (s.color)
        p << "*OpenUI *ColorModel/Color Mode: PickOne\n*OrderDependency: 25 AnySetup *ColorModel\n"
             "*DefaultColorModel: RGB\n*ColorModel RGB/Color: \"<</cupsColorSpace 19/cupsBitsPerColor 8>>setpagedevice\"\n"
             "*ColorModel Gray/Grayscale: \"<</cupsColorSpace 18/cupsBitsPerColor 8>>setpagedevice\"\n"
             "*CloseUI: *ColorModel\n";
    p << "*OpenUI *Duplex/2-Sided Printing: PickOne\n*OrderDependency: 30 AnySetup *Duplex\n*DefaultDuplex: None\n"
         "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
         "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
         "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n*CloseUI: *Duplex\n"
         "*OpenUI *InputSlot/Media Source: PickOne\n*OrderDependency: 30 AnySetup *InputSlot\n*DefaultInputSlot: Auto\n"
         "*InputSlot Auto/Auto: \"\"\n*InputSlot Manual/Manual Feed: \"\"\n*InputSlot Lower/Lower Tray: \"\"\n"
         "*CloseUI: *InputSlot\n";
    p << "*DefaultFont: Courier\n*Font Courier: Standard \"(001.004)\" Standard ROM\n";
    // The extra text is written verbatim after the font lines, with no newline added.
    p << s.extra;
    return p.str();
}

}  // namespace vpltest
