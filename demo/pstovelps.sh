#!/usr/bin/env bash
# Demo of the PostScript filter: a six-page job goes through CUPS's pstops and then pstovelps with
# job options (proof print, accounting, per-page colour, power saving) and as a booklet. Shows the
# PJL block the printer gets and the order in which the pages come out. Needs no printer.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VF_BUILD_DIR:-build/default}
filter="$build/filters/pstovelps/pstovelps"
if [ ! -x "$filter" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target pstovelps >/dev/null
fi
pstops="$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/filter/pstops"

work=$(mktemp -d "${TMPDIR:-/tmp}/pstovelps-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/demo.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VDEMO.PPD"
*Manufacturer: "Velmora"
*Product: "(Velmora Demo)"
*ModelName: "Velmora Demo"
*ShortNickName: "Velmora Demo"
*NickName: "Velmora Demo"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "30"
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-postscript 0 pstovelps"
*JCLBegin: "<1B>%-12345X@PJL JOB<0A>"
*JCLToPSInterpreter: "@PJL ENTER LANGUAGE = POSTSCRIPT <0A>"
*JCLEnd: "<1B>%-12345X@PJL EOJ <0A><1B>%-12345X"
*ePJL: "JobRetention,PerPageColor,Power Save,AccountPassword"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*OpenUI *Duplex/Duplex: PickOne
*OrderDependency: 20 AnySetup *Duplex
*DefaultDuplex: DuplexNoTumble
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*CloseUI: *Duplex
*OpenUI *ColorModel/Colour: PickOne
*DefaultColorModel: RGBA
*ColorModel RGBA/Colour: ""
*ColorModel Gray/Grey: ""
*CloseUI: *ColorModel
*OpenUI *JobRetention/Job Retention: PickOne
*DefaultJobRetention: Normal
*JobRetention Normal/Normal: ""
*JobRetention Proof/Proof and hold: ""
*CloseUI: *JobRetention
*JCLOpenUI *PowerSave/Power Save: PickOne
*DefaultPowerSave: On
*PowerSave On/On: "@PJL SET POWERSAVE=ON<0A>"
*PowerSave Off/Off: "@PJL SET POWERSAVE=OFF<0A>"
*JCLCloseUI: *PowerSave
*JCLOpenUI *PowerSaveTime/Power Save Time: PickOne
*DefaultPowerSaveTime: 15
*PowerSaveTime 15/15 minutes: "@PJL SET POWERSAVETIME=15<0A>"
*JCLCloseUI: *PowerSaveTime
*OpenUI *Booklet/Booklet: PickOne
*DefaultBooklet: Off
*Booklet Off/Off: ""
*Booklet On/On: ""
*CloseUI: *Booklet
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
PPD

{
    echo '%!PS-Adobe-3.0'
    echo '%%Pages: 6'
    echo '%%EndComments'
    for p in 1 2 3 4 5 6; do
        echo "%%Page: $p $p"
        echo "/Helvetica findfont 48 scalefont setfont 150 420 moveto (PAGE0$p) show showpage"
    done
    echo '%%EOF'
} > "$work/job.ps"

options="JobRetention=Proof ColorORMonoPage=Color PageRange=1,3-4 AccountID=sales/anna AccountPassword=Secret99 Booklet=On"
echo "== A 6-page PostScript job through pstops and pstovelps"
echo "   options: ${options/Secret99/********}"
PPD="$work/demo.ppd" "$pstops" 42 anna "Quarterly report" 1 "" "$work/job.ps" > "$work/pstops.out" 2>/dev/null
PPD="$work/demo.ppd" "$filter" 42 anna "Quarterly report" 1 "$options" "$work/pstops.out" \
    > "$work/printer.job" 2> "$work/filter.log"
echo "   pstovelps exit status 0, $(wc -c < "$work/printer.job") bytes for the printer"
echo
echo "== The PJL the printer gets before the PostScript (passwords masked here)"
# Up to the language switch, escapes shown as <ESC>, line ends dropped.
awk '{ sub(/\r$/, ""); gsub(/\033/, "<ESC>"); print "   " $0 } /@PJL ENTER LANGUAGE/ { exit }' "$work/printer.job" |
    sed -E 's/(PASSWORD=")[^"]*"/\1********"/'
echo
echo "== Page order of the booklet (blank pages added up to a multiple of four)"
grep -av '^@PJL' "$work/printer.job" | sed 's/\x1b%-12345X//g' > "$work/printer.ps"
mkdir "$work/pages"
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=txtwrite -sOutputFile="$work/pages/p%02d.txt" "$work/printer.ps"
n=0
for f in "$work"/pages/p*.txt; do
    n=$((n + 1))
    text=$(tr -d ' \r\n' < "$f")
    side=$(( (n + 1) / 2 ))
    if [ $((n % 2)) -eq 1 ]; then half=left; else half=right; fi
    printf '   sheet %d %-5s %-5s %s\n' $(( (side + 1) / 2 )) "$([ $((side % 2)) -eq 1 ] && echo front || echo back)" \
        "$half" "${text:-(blank)}"
done
echo "   (Ghostscript rendered $n pages; the printer folds them into a booklet read PAGE01 to PAGE06.)"
