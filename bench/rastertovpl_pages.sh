#!/usr/bin/env bash
# Seconds per A4 600 dpi page (mono and colour) for rastertovpl-merinta with the stand-in colour
# library, foo2zjs (PBM / bitcmyk input, the form it reads) and CUPS's rastertohp (mono raster),
# on the same rendered pages, in one run. Run by hand after a default build. PAGES=n makes each
# job n copies of the page (default 1), so that the start of each program counts once per job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
runs=${RUNS:-3}
pages=${PAGES:-1}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
doc=/usr/share/cups/data/default-testpage.pdf
docs=(); for _ in $(seq "$pages"); do docs+=("$doc"); done
gsr() { gs -q -dSAFER -dBATCH -dNOPAUSE -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA "$@" "${docs[@]}" 2>/dev/null; }
gsr -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sOutputFile="$tmp/grey.ras"
gsr -sDEVICE=cups -dcupsColorSpace=19 -dcupsBitsPerColor=8 -sOutputFile="$tmp/rgb.ras"
gsr -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile="$tmp/k1.ras"
gsr -sDEVICE=pbmraw -sOutputFile="$tmp/page.pbm"
gsr -sDEVICE=bitcmyk -sOutputFile="$tmp/page.cmyk"
# foo2zjs reads the raw CMYK pages by this size: the page as Ghostscript rendered it.
read -r page_w page_h < <(head -c 256 "$tmp/page.pbm" | grep -av '^#' | sed -n 2p)
geometry="-g${page_w}x${page_h}"
# rastertohp prints nothing without its PPD: CUPS's LaserJet sample, at 600 dpi on A4.
ppdc -d "$tmp/hp" /usr/share/cups/drv/sample.drv 2>/dev/null
hp_ppd="$tmp/hp/laserjet.ppd"
mono_ppd="$tmp/mono.ppd"; colour_ppd="$root/demo/vmfp-demo-colour.ppd"
sed 's/^\*cupsModelNumber: .*/*cupsModelNumber: 0/; s/^\*ColorDevice: True/*ColorDevice: False/; /ColorModel/d; s/cupsColorSpace 19/cupsColorSpace 18/' \
  "$colour_ppd" > "$mono_ppd"
# A run that fails (a peer given a wrong page size stops early) gives no figure.
time_ms() {
  local s e
  s=$(date +%s%N)
  if ! "$@" > /dev/null 2>&1; then echo "failed: $*" >&2; return 1; fi
  e=$(date +%s%N)
  echo $(( (e - s) / 1000000 ))
}
best() { local b=999999 t; for _ in $(seq "$runs"); do t=$(time_ms "$@") || exit 1; [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }
ours_mono=$(best env PPD="$mono_ppd" LD_LIBRARY_PATH="$build/vcmssc" "$build/filters/rastertovpl/rastertovpl-merinta" 1 u t 1 "" "$tmp/grey.ras")
ours_colour=$(best env PPD="$colour_ppd" LD_LIBRARY_PATH="$build/vcmssc" "$build/filters/rastertovpl/rastertovpl-merinta" 1 u t 1 "" "$tmp/rgb.ras")
foo_mono=$(best foo2zjs -r600x600 "$geometry" -p9 -z0 "$tmp/page.pbm")
foo_colour=$(best foo2zjs -r600x600 "$geometry" -p9 -z0 -c "$tmp/page.cmyk")
hp_mono=$(best env PPD="$hp_ppd" /usr/lib/cups/filter/rastertohp 1 u t 1 "Resolution=600dpi PageSize=A4" "$tmp/k1.ras")
per_page() { echo "$1/1000/$pages" | bc -l; }
printf '%-28s %10s %10s\n' "s per page (best of $runs, $pages a job)" mono colour
printf '%-28s %10.3f %10.3f\n' "rastertovpl-merinta" "$(per_page "$ours_mono")" "$(per_page "$ours_colour")"
printf '%-28s %10.3f %10.3f\n' "foo2zjs" "$(per_page "$foo_mono")" "$(per_page "$foo_colour")"
printf '%-28s %10.3f %10s\n' "rastertohp" "$(per_page "$hp_mono")" "-"
printf '%-28s %10.2f %10.2f\n' "ratio ours / foo2zjs" "$(echo "$ours_mono/$foo_mono" | bc -l)" "$(echo "$ours_colour/$foo_colour" | bc -l)"
