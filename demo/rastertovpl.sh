#!/usr/bin/env bash
# Demo of the raster filter: the CUPS test page rendered to CUPS raster by Ghostscript, turned into
# a printer job by rastertovpl-merinta with the project's stand-in colour library (the maker's
# library is not needed), then read back record by record and decoded to a PNG in demo/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
out=${DEMO_OUT:-$root/demo/out}
filter=$build/filters/rastertovpl/rastertovpl-merinta
decode=$build/tests/rastertovpl/vpl_reader/vpl-decode
if [ ! -x "$filter" ] || [ ! -x "$decode" ] || [ ! -e "$build/vcmssc/libvcmssc.so" ]; then
  (cd "$root" && cmake --preset default >/dev/null && \
   cmake --build --preset default -j3 --target rastertovpl-merinta vcmssc_standin vpl-decode >/dev/null)
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
page=/usr/share/cups/data/default-testpage.pdf

echo "== raster filter: $page at 600 dpi, colour, through rastertovpl-merinta"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=19 -dcupsBitsPerColor=8 -r600 \
   -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$tmp/page.ras" "$page" 2>/dev/null
start=$(date +%s%N)
PPD="$root/demo/vmfp-demo-colour.ppd" LD_LIBRARY_PATH="$build/vcmssc" \
  "$filter" 1 demo "test page" 1 "Duplex=DuplexNoTumble" "$tmp/page.ras" > "$tmp/job.vpl" 2> "$tmp/filter.err"
end=$(date +%s%N)
echo "filter: exit 0 in $(( (end - start) / 1000000 )) ms; its lines for CUPS:"
grep -E '^(PAGE|ERROR|WARNING):' "$tmp/filter.err" | sed 's/^/  /'
"$decode" "$tmp/job.vpl" color "$tmp/page.ppm"
pnmtopng "$tmp/page.ppm" > "$out/rastertovpl-testpage.png" 2>/dev/null
cp "$tmp/job.vpl" "$out/rastertovpl-testpage.vpl"
echo "decoded page: $out/rastertovpl-testpage.png (job kept as $out/rastertovpl-testpage.vpl)"
