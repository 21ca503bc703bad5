#!/usr/bin/env bash
# Demo of the SANE backend: a simulated network scanner answers on a loopback address, and
# scanimage, with the freshly built backend (nothing installed: SANE_CONFIG_DIR and
# LD_LIBRARY_PATH point at the build), scans a colour A4 page from the glass and a two-sided job
# from the document feeder (long-edge binding: the back sides come turned upright). The pages are
# written as PNG files into a demo folder that stays for viewing; its path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VF_BUILD_DIR:-build/default}
backend_dir="$build/sane-backend"
simulator="$build/tests/support/scanner/vsip-scanner-sim"
if [ ! -x "$simulator" ] || [ ! -e "$backend_dir/libsane-vmfp_merinta.so.1" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default -j3 --target sane-vmfp_merinta vsip-scanner-sim >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vmfp-scan-conf.XXXXXX")
out=${VF_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vmfp-scan-demo.XXXXXX")}
mkdir -p "$out"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The backend alone, with network scanning on.
echo vmfp_merinta > "$work/dll.conf"
echo '<vmfpconfig><option name="network">yes</option></vmfpconfig>' > "$work/vmfp.conf"

# One page on the glass, then two sheets (four sides) in the feeder. The scanner's port is
# fixed (9400), so a free loopback address is searched for.
for attempt in 1 2 3 4 5 6 7 8; do
    address="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
    "$simulator" --address "$address" --pages 5 --duplex > "$work/simulator.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        grep -q listening "$work/simulator.log" 2>/dev/null && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q listening "$work/simulator.log" && break
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
done
if [ -z "$sim_pid" ]; then
    echo "the simulated scanner could not listen on a loopback address" >&2
    exit 1
fi
echo "Simulated scanner: $(head -1 "$work/simulator.log")"

scan() {
    SANE_CONFIG_DIR="$work" LD_LIBRARY_PATH="$backend_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        scanimage -d "vmfp_merinta:net;$address" "$@"
}

echo
echo "Options of vmfp_merinta:net;$address (scanimage -A):"
scan -A 2>/dev/null | sed -n '/--mode/,$p'

echo
echo "Colour A4 page from the glass at 150 dpi:"
scan --mode "Color - 16 Million Colors" --resolution 150 --doc-source Flatbed -l 0 -t 0 -x 210 -y 297 \
    --format=png --output-file="$out/flatbed-a4-colour.png" 2>&1 | grep -v '^$' || true

echo
echo "Two sheets from the feeder, both sides, long-edge binding, grey at 200 dpi:"
scan --mode "Grayscale - 256 Levels" --resolution 200 --doc-source "ADF Duplex - Long-Edge Binding" \
    -x 210 -y 297 --format=png --batch="$out/feeder-side-%d.png" 2>&1 | grep -v '^$' || true

echo
echo "Pages written:"
for f in "$out"/*.png; do
    printf '  %s: %s\n' "$(basename "$f")" "$(file -b "$f")"
done
echo
echo "Demo folder: $out"
