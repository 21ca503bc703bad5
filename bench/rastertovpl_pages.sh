#!/usr/bin/env bash
# Seconds per A4 600 dpi page for rastertovpl-merinta with the stand-in colour library against
# foo2zjs (PBM / bitcmyk input, the form it reads), like with like: our JBIG page form against
# foo2zjs's JBIG, mono and colour; our mode 14 and CUPS's rastertohp (mono raster) beside them. Two
# pages: CUPS's test page (mostly white) and a dense one (a photograph's worth of tone over the
# whole sheet). Run by hand after a default build. PAGES=n makes each job n copies of the page
# (default 1), so that the start of each program counts once per job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
runs=${RUNS:-3}
pages=${PAGES:-1}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
filter=$build/filters/rastertovpl/rastertovpl-merinta
# rastertohp prints nothing without its PPD: CUPS's LaserJet sample, at 600 dpi on A4.
ppdc -d "$tmp/hp" /usr/share/cups/drv/sample.drv 2>/dev/null
hp_ppd="$tmp/hp/laserjet.ppd"
colour_ppd="$root/demo/vmfp-demo-colour.ppd"
# Mono printers: the JBIG page form (model bits 7 and 5, version 3) and the plain form (mode 14).
mono() {
  sed "s/^\*cupsModelNumber: .*/*cupsModelNumber: $1/; s/^\*ColorDevice: True/*ColorDevice: False/; /ColorModel/d; s/cupsColorSpace 19/cupsColorSpace 18/" \
    "$colour_ppd" > "$2"
}
mono_jbig_ppd="$tmp/mono-jbig.ppd"; mono "$((0x80 | 0x20 | 4))" "$mono_jbig_ppd"
mono_m14_ppd="$tmp/mono-mode14.ppd"; mono 0 "$mono_m14_ppd"
grep -q 'VPLCompression: "JBIG"' "$mono_jbig_ppd" || { echo "the mono JBIG PPD has no JBIG compression" >&2; exit 1; }

# A run that fails (a peer given a wrong page size stops early) gives no figure.
time_ms() {
  local s e
  s=$(date +%s%N)
  if ! "$@" > /dev/null 2>&1; then echo "failed: $*" >&2; return 1; fi
  e=$(date +%s%N)
  echo $(( (e - s) / 1000000 ))
}
best() { local b=999999 t; for _ in $(seq "$runs"); do t=$(time_ms "$@") || exit 1; [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }
per_page() { echo "$1/1000/$pages" | bc -l; }
ours() { best env PPD="$1" LD_LIBRARY_PATH="$build/vcmssc" "$filter" 1 u t 1 "" "$2"; }

bench_page() {
  local name=$1 doc=$2 d="$tmp/$1"
  mkdir -p "$d"
  local docs=(); for _ in $(seq "$pages"); do docs+=("$doc"); done
  gsr() { gs -q -dSAFER -dBATCH -dNOPAUSE -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA "$@" "${docs[@]}" 2>/dev/null; }
  gsr -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sOutputFile="$d/grey.ras"
  gsr -sDEVICE=cups -dcupsColorSpace=19 -dcupsBitsPerColor=8 -sOutputFile="$d/rgb.ras"
  gsr -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile="$d/k1.ras"
  gsr -sDEVICE=pbmraw -sOutputFile="$d/page.pbm"
  gsr -sDEVICE=bitcmyk -sOutputFile="$d/page.cmyk"
  # foo2zjs reads the raw CMYK pages by this size: the page as Ghostscript rendered it.
  local page_w page_h
  read -r page_w page_h < <(head -c 256 "$d/page.pbm" | grep -av '^#' | sed -n 2p)
  local geometry="-g${page_w}x${page_h}"
  local ours_mono ours_colour ours_m14 foo_mono foo_colour hp_mono
  ours_mono=$(ours "$mono_jbig_ppd" "$d/grey.ras")
  ours_colour=$(ours "$colour_ppd" "$d/rgb.ras")
  ours_m14=$(ours "$mono_m14_ppd" "$d/grey.ras")
  foo_mono=$(best foo2zjs -r600x600 "$geometry" -p9 -z0 "$d/page.pbm")
  foo_colour=$(best foo2zjs -r600x600 "$geometry" -p9 -z0 -c "$d/page.cmyk")
  hp_mono=$(best env PPD="$hp_ppd" /usr/lib/cups/filter/rastertohp 1 u t 1 "Resolution=600dpi PageSize=A4" "$d/k1.ras")
  printf '%s\n' "$name"
  printf '  %-34s %10s %10s\n' "s per page (best of $runs, $pages a job)" "mono" "colour"
  printf '  %-34s %10.3f %10.3f\n' "rastertovpl-merinta, JBIG" "$(per_page "$ours_mono")" "$(per_page "$ours_colour")"
  printf '  %-34s %10.3f %10.3f\n' "foo2zjs, JBIG" "$(per_page "$foo_mono")" "$(per_page "$foo_colour")"
  printf '  %-34s %10.2f %10.2f\n' "ratio ours / foo2zjs" "$(echo "$ours_mono/$foo_mono" | bc -l)" "$(echo "$ours_colour/$foo_colour" | bc -l)"
  printf '  %-34s %10.3f %10s\n' "rastertovpl-merinta, mode 14" "$(per_page "$ours_m14")" "-"
  printf '  %-34s %10.3f %10s\n' "rastertohp (PCL)" "$(per_page "$hp_mono")" "-"
}

bench_page "CUPS test page (mostly white)" /usr/share/cups/data/default-testpage.pdf
bench_page "dense page (tone over the whole sheet)" "$root/tests/rastertovpl/data/photo.ps"
