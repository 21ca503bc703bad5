#!/usr/bin/env bash
# The discovery program against CUPS's own SNMP backend (/usr/lib/cups/backend/snmp) on the same
# simulated networks: 0, 1, 10 and 30 printer agents on one link in namespaces, every third agent
# answering each search's first question 100 ms late and every third 300 ms late. Both programs
# ask with the same community ("public"); the agents also answer what CUPS's backend asks
# (hrDeviceType) and listen on TCP 9100, where it probes for a printer port. One run of each per
# network: printers found and wall time of each program, and the ratio of the wall times. Run by
# hand as root after a default build (BUILD_DIR overrides build/default); AGENTS="0 5" picks the
# networks. HELD=55 runs lanseek as a front end would start it under `ulimit -n 64` with that many
# descriptors already open (0-54), beside its plain run. Crowded links (thousands of hosts, an
# answer storm, 1,100 printers) are measured by bench_discovery_crowd.
#
# MANY=1100 instead runs both programs once on a link with that many printers (at most 1,750):
# one responder process (bench/many_printers.py) in one namespace owns their addresses
# (10.213.121.1 on, 250 of each /24) and answers for each of them as a printer agent; it writes
# how fast it answered and what it was asked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
lanseek="$build/lanseek/lanseek"
cups_snmp="$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/backend/snmp"
[ -x "$lanseek" ] || { echo "no $lanseek: build the default preset first" >&2; exit 1; }
[ -x "$cups_snmp" ] || { echo "no $cups_snmp (package cups)" >&2; exit 1; }
if [ -n "${MANY:-}" ] && ! { [ "$MANY" -ge 1 ] && [ "$MANY" -le 1750 ]; } 2>/dev/null; then
    echo "MANY: 1 to 1750 printers" >&2
    exit 1
fi
source "$root/tests/support/printer_net.sh"

# CUPS's backend reads snmp.conf from CUPS_SERVERROOT. Its default address @LOCAL asks the
# subnet broadcast, which this snmpd does not answer; the limited broadcast reaches the agents
# just as lanseek's probe does.
conf=$(mktemp -d "${TMPDIR:-/tmp}/vf-bench-cups.XXXXXX")
printf 'Address 255.255.255.255\nCommunity public\n' > "$conf/snmp.conf"

ms_now() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs one program in the client namespace: "<printers found> <wall ms>". Printers are counted
# by address (lanseek writes two lines per IPv4 printer).
measure() {
    local out start end
    out=$(mktemp)
    start=$(ms_now)
    pn_run env "$@" > "$out" 2>/dev/null || true
    end=$(ms_now)
    echo "$(grep -o '^network [a-z]*://[^ ]*' "$out" | sed 's|^network [a-z]*://||' | sort -u | wc -l) $((end - start))"
    rm -f "$out"
}

# The MANY printers of one responder (see above). After the check and after each program, the
# responder's report of what it was asked then and how fast it answered, and the UDP datagrams
# that the client namespace received for no socket or could not queue for a full buffer.
many_pid=""
many_log=""
many_seen=0
many_udp="0 0"
udp_lost() {
    pn_run awk '/^Udp:/ { if (!n++) { for (i = 2; i <= NF; i++) at[$i] = i; next }
                          print $(at["NoPorts"]), $(at["RcvbufErrors"]); exit }' /proc/net/snmp
}
responder_report() {
    local reports no_ports full now
    reports=$(grep -c '^totals' "$many_log" || true)
    kill -USR1 "$many_pid"
    while [ "$(grep -c '^totals' "$many_log" || true)" -le "$reports" ]; do
        kill -0 "$many_pid" 2>/dev/null || { echo "the responder ended:" >&2; cat "$many_log" >&2; exit 1; }
        sleep 0.05
    done
    tail -n +$((many_seen + 1)) "$many_log" | sed 's/^/  /'
    many_seen=$(wc -l < "$many_log")
    now=$(udp_lost)
    read -r no_ports full <<< "$many_udp"
    set -- $now
    echo "  client: $(($1 - no_ports)) replies to no socket, $(($2 - full)) lost to a full receive buffer"
    many_udp=$now
}

many_printers() {
    local many=$1 ns s count
    pn_client 10.213.120.1/24
    trap 'pn_cleanup; rm -rf "$conf"' EXIT
    pn_agent 10.213.120.2/24 ""  # its namespace only: no snmpd starts there
    ns=${PN_AGENTS[0]}
    # The printers are reached through the responder's own address, not each on the link: the
    # kernel keeps at most 1,024 neighbour entries (gc_thresh3) in all namespaces together, and a
    # client with more than that on its link drops its questions, even its next broadcast.
    ip -n "$PN_CLIENT" route add 10.213.120.0/21 via 10.213.120.2
    for ((s = 0; s < (many + 249) / 250; s++)); do
        ip -n "$ns" route add local "10.213.$((121 + s)).0/24" dev lo
    done
    many_log="$PN_DIR/many_printers.log"
    ip netns exec "$ns" /usr/bin/python3 "$root/bench/many_printers.py" serve --base 10.213.121.0 \
        --count "$many" < /dev/null 2> "$many_log" &
    many_pid=$!
    PN_PIDS+=("$many_pid")
    until grep -q ':00A1 ' "/proc/$many_pid/net/udp" 2>/dev/null && grep -q '^serving' "$many_log"; do
        kill -0 "$many_pid" 2>/dev/null || { cat "$many_log" >&2; exit 1; }
        sleep 0.02
    done
    count=$(pn_run /usr/bin/python3 "$root/bench/many_printers.py" probe)
    echo "check: $count of $many printer addresses answered one broadcast"
    responder_report
    sleep 1.5
    read -r ours ours_ms < <(measure "$lanseek")
    echo "lanseek, as the responder saw it:"
    responder_report
    sleep 1.5
    read -r theirs theirs_ms < <(measure CUPS_SERVERROOT="$conf" "$cups_snmp")
    echo "cups snmp, as the responder saw it:"
    responder_report
    results+=("$many $ours $ours_ms $theirs $theirs_ms")
}

results=()
networks=${AGENTS:-0 1 10 30}
if [ -n "${MANY:-}" ]; then
    many_printers "$MANY"
    networks=""
fi
for agents in $networks; do
    pn_cleanup
    pn_client 10.213.110.1/24
    trap 'pn_cleanup; rm -rf "$conf"' EXIT
    PN_EXTRA_LISTEN=",tcp:9100"
    for ((i = 0; i < agents; i++)); do
        id="MFG:Velmora;CMD:PCL,PS;MDL:Merinta M$((100 + i));CLS:PRINTER;"
        address="10.213.110.$((10 + i))/24"
        case $((i % 3)) in
            0) pn_agent "$address" "$(pn_printer_config "$id")" ;;
            1) pn_agent "$address" "$(pn_printer_config "$id" late)" late.sh "$(pn_late_script 0.1)" ;;
            2) pn_agent "$address" "$(pn_printer_config "$id" late)" late.sh "$(pn_late_script 0.3)" ;;
        esac
    done
    pn_start
    # One question to each agent first, so that snmpd has started the late agents' persistent
    # scripts before a program is timed; then a pause, after which each script delays its next
    # question again, as the first of a new search.
    asks=()
    for ((i = 0; i < agents; i++)); do
        pn_run snmpget -v1 -c public -t 3 -r 0 -M /nonexistent -m "" "10.213.110.$((10 + i))" \
            .1.3.6.1.2.1.25.3.5.1.1.1 > /dev/null 2>&1 &
        asks+=("$!")
    done
    for pid in "${asks[@]}"; do wait "$pid" || true; done
    sleep 1.5
    read -r ours ours_ms < <(measure "$lanseek")
    sleep 1.5
    if [ -n "${HELD:-}" ]; then
        read -r held held_ms < <(measure bash -c \
            "ulimit -n 64 && for fd in \$(seq 3 $((HELD - 1))); do eval \"exec \$fd</dev/null\"; done && exec \"\$0\"" \
            "$lanseek")
        echo "$agents agents, ulimit -n 64 with $HELD descriptors held: lanseek found $held/$agents in $held_ms ms"
        sleep 1.5
    fi
    read -r theirs theirs_ms < <(measure CUPS_SERVERROOT="$conf" "$cups_snmp")
    results+=("$agents $ours $ours_ms $theirs $theirs_ms")
done

printf '\n%-7s %-15s %-10s %-15s %-10s %s\n' agents "lanseek found" "ms" "cups snmp found" "ms" "time ratio (snmp/lanseek)"
for row in "${results[@]}"; do
    read -r agents ours ours_ms theirs theirs_ms <<< "$row"
    printf '%-7s %-15s %-10s %-15s %-10s %s\n' "$agents" "$ours/$agents" "$ours_ms" "$theirs/$agents" "$theirs_ms" \
        "$(awk -v a="$theirs_ms" -v b="$ours_ms" 'BEGIN { printf "%.2f", a / b }')"
done
