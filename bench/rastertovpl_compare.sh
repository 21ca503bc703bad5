#!/usr/bin/env bash
# Old against new: rastertovpl-merinta builds run over one corpus of CUPS rasters, their printer
# jobs and messages compared byte for byte. The corpus has every form the raster library reads:
# version 1 (tSaR, RaSt), version 2 compressed (2SaR, RaS2 as PWG raster), version 3 (3SaR, RaS3)
# and Apple raster (UNIRAST, and RINU by its sync word); grey, RGB, black, CMYK and white spaces at
# 1 to 16 bits; A4, Letter and A3 at 100 to 1200 dpi; made by Ghostscript's cups and urf devices,
# by CUPS's own chain (cupsfilter) and rewritten by the raster library itself.
#
# usage: OLD="/path/to/old/build ..." bench/rastertovpl_compare.sh [new build]
#   each build folder holds filters/rastertovpl/rastertovpl-merinta and vcmssc/ (the stand-in
#   colour library); the new one defaults to build/default. Build an old commit outside the work
#   tree, e.g.: git worktree add /tmp/ras_old COMMIT && cd /tmp/ras_old && cmake --preset default
#   && cmake --build --preset default --target rastertovpl-merinta vcmssc_standin
# Prints one line per raster and printer: "same", or which of output and messages differ.
# EXTRA="file ..." adds rasters (for example Apple raster from elsewhere, gunzipped when .gz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
new=${1:-$root/build/default}
read -r -a olds <<< "${OLD:?OLD names the old build folders}"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
data=$root/tests/rastertovpl/data
docs=("$data/text.ps" "$data/photo.ps")
c=$tmp/corpus; mkdir -p "$c"

# Ghostscript's cups device: version 3 in the machine's byte order (3SaR).
gsr() {  # name space bits dpi paper [device]
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="${6:-cups}" -dcupsColorSpace="$2" -dcupsBitsPerColor="$3" -r"$4" \
    -sPAPERSIZE="$5" -dFIXEDMEDIA -sOutputFile="$c/$1" "${docs[@]}" > /dev/null 2>&1
}
gsr sgray8_a4_150.ras 18 8 150 a4
gsr srgb8_a4_150.ras 19 8 150 a4
gsr k1_a4_300.ras 3 1 300 a4
gsr w2_a4_150.ras 0 2 150 a4
gsr w4_letter_150.ras 0 4 150 letter
gsr rgb16_a4_100.ras 1 16 100 a4
gsr cmyk8_a4_100.ras 6 8 100 a4
gsr sgray8_letter_300.ras 18 8 300 letter
gsr srgb8_a3_100.ras 19 8 100 a3
gsr k1_a4_1200.ras 3 1 1200 a4
gsr sgray8_a4_150.urf 18 8 150 a4 urf
gsr srgb8_a4_150.urf 19 8 150 a4 urf

# The raster library rewrites a stream in its other forms: compressed (2SaR), PWG (RaS2) and Apple
# raster (UNIRAST; whole bytes per pixel only).
cat > "$tmp/rewrite.c" <<'EOF'
#include <cups/raster.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
    int in = open(argv[1], O_RDONLY), out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* r = cupsRasterOpen(in, CUPS_RASTER_READ);
    cups_raster_t* w = cupsRasterOpen(out, (cups_mode_t)atoi(argv[3]));
    cups_page_header2_t h;
    while (r && w && cupsRasterReadHeader2(r, &h)) {
        unsigned char* line = malloc(h.cupsBytesPerLine);
        if (!cupsRasterWriteHeader2(w, &h)) return 1;
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            cupsRasterReadPixels(r, line, h.cupsBytesPerLine);
            cupsRasterWritePixels(w, line, h.cupsBytesPerLine);
        }
        free(line);
    }
    cupsRasterClose(w);
    cupsRasterClose(r);
    return r && w ? 0 : 1;
}
EOF
gcc -O1 -o "$tmp/rewrite" "$tmp/rewrite.c" -lcups
for f in sgray8_a4_150 srgb8_a4_150 k1_a4_300 w2_a4_150 rgb16_a4_100 cmyk8_a4_100; do
  "$tmp/rewrite" "$c/$f.ras" "$c/$f.2SaR" 2
  "$tmp/rewrite" "$c/$f.ras" "$c/$f.RaS2" 3
done
for f in sgray8_a4_150 srgb8_a4_150 srgb8_a3_100; do "$tmp/rewrite" "$c/$f.ras" "$c/$f.unirast" 4; done

# Version 1 (the short header) and the other byte order of versions 1 and 3, from version 3 pages:
# header words after the four strings swapped, as the raster library swaps them; 16-bit samples too.
python3 - "$c" <<'EOF'
import os, struct, sys
c = sys.argv[1]
H2, H1 = 1796, 420
def pages(b):
    at, out = 4, []
    while at + H2 <= len(b):
        h = b[at:at + H2]
        bits, bpl, height = (struct.unpack_from("<I", h, o)[0] for o in (256 + 4 * 32, 256 + 4 * 34, 256 + 4 * 30))
        out.append((h, b[at + H2:at + H2 + bpl * height], bits))
        at += H2 + bpl * height
    return out
def swap_words(h):
    h = bytearray(h)
    for o in range(256, min(len(h), 256 + 81 * 4), 4):
        h[o:o + 4] = h[o:o + 4][::-1]
    return bytes(h)
def swap16(d):
    d = bytearray(d); d[0::2], d[1::2] = d[1::2], d[0::2]; return bytes(d)
for f in ("sgray8_a4_150", "k1_a4_300", "w2_a4_150", "rgb16_a4_100", "srgb8_a4_150"):
    b = open(os.path.join(c, f + ".ras"), "rb").read()
    if b[:4] != b"3SaR": sys.exit("%s: not 3SaR" % f)
    ps = pages(b)
    for name, sync, size, swap in (("tSaR", b"tSaR", H1, False), ("RaSt", b"RaSt", H1, True), ("RaS3", b"RaS3", H2, True)):
        out = bytearray(sync)
        for h, d, bits in ps:
            hh = h[:size]
            out += swap_words(hh) if swap else hh
            out += swap16(d) if swap and bits in (16, 48, 64) else d
        open(os.path.join(c, "%s.%s" % (f, name)), "wb").write(out)
EOF
# Apple raster by its other sync word: "RINU" and any seven bytes, then the same pages (8-bit samples).
for f in sgray8_a4_150 srgb8_a4_150; do
  { printf 'RINUxxxx'; tail -c +9 "$c/$f.unirast"; } > "$c/$f.RINU"
done

# CUPS's own chain from a PDF: the raster CUPS hands the filter (3SaR), PWG raster and Apple raster.
ppd_src=$root/demo/vmfp-demo-colour.ppd
for t in application/vnd.cups-raster:cups.ras image/pwg-raster:cups.pwg image/urf:cups.urf; do
  cupsfilter -p "$ppd_src" -m "${t%%:*}" -o ColorModel=Gray /usr/share/cups/data/default-testpage.pdf \
    > "$c/testpage_${t##*:}" 2> /dev/null
done
for e in ${EXTRA:-}; do
  case $e in *.gz) gunzip -c "$e" > "$c/$(basename "${e%.gz}")" ;; *) cp "$e" "$c/" ;; esac
done

# Printers: the demo colour printer (JBIG pages) and a grey printer of the plain form (mode 14),
# both offering A3 beside A4, Letter and Envelope #10.
a3() {
  sed '/^\*PageSize Env10/a *PageSize A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
/^\*PageRegion Env10/a *PageRegion A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
/^\*ImageableArea Env10/a *ImageableArea A3/A3: "12 12 830 1179"
/^\*PaperDimension Env10/a *PaperDimension A3/A3: "842 1191"'
}
a3 < "$ppd_src" > "$tmp/colour.ppd"
sed 's/^\*cupsModelNumber: .*/*cupsModelNumber: 0/; s/^\*ColorDevice: True/*ColorDevice: False/; /ColorModel/d; s/cupsColorSpace 19/cupsColorSpace 18/' \
  "$tmp/colour.ppd" > "$tmp/grey.ppd"

run() {  # build ppd raster out err
  ( ulimit -t 300; env PPD="$2" LD_LIBRARY_PATH="$1/vcmssc" "$1/filters/rastertovpl/rastertovpl-merinta" 1 u t 1 "" "$3" \
      > "$4" 2> "$5"; echo "status $?" >> "$5" ) || true
}
printf '%-34s %-7s %10s' raster printer "new bytes"
for o in "${olds[@]}"; do printf '  %-28s' "against $(basename "$(dirname "$(dirname "$o")")")"; done
echo
same=0 differ=0
for r in "$c"/*; do
  for p in colour grey; do
    run "$new" "$tmp/$p.ppd" "$r" "$tmp/new.out" "$tmp/new.err"
    printf '%-34s %-7s %10s' "$(basename "$r")" "$p" "$(stat -c %s "$tmp/new.out")"
    for o in "${olds[@]}"; do
      run "$o" "$tmp/$p.ppd" "$r" "$tmp/old.out" "$tmp/old.err"
      what=""
      cmp -s "$tmp/new.out" "$tmp/old.out" || what="output ($(stat -c %s "$tmp/old.out") bytes)"
      cmp -s "$tmp/new.err" "$tmp/old.err" || what="${what:+$what, }messages"
      if [ -z "$what" ]; then same=$((same + 1)); printf '  %-28s' same; else differ=$((differ + 1)); printf '  %-28s' "$what"; fi
    done
    echo
  done
done
echo "$same same, $differ different"
