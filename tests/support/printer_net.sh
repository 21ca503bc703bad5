# Simulated network printers for shell scripts (the demo, the discovery benchmark): real snmpd
# agents, each in a network namespace of its own, on one bridge that ends in a client namespace
# where the program under test runs. Needs root and iproute2. Source it, then:
#
#   pn_client 10.213.100.1/24 fe80::1/64    # the client namespace and its bridge "br0"
#   pn_agent "10.213.100.11/24 fe80::11/64" "$config" [script-name script-text]
#   pn_start                                # starts every agent and waits until each listens
#   pn_run COMMAND...                       # runs a command inside the client namespace
#   pn_cleanup                              # stops the agents, removes namespaces and files
#
# Agent configuration text may name "%DIR%", the agent's own directory (for pass scripts).
# Namespaces carry the script's process id in their names; pn_cleanup (set as the EXIT trap by
# pn_client) removes them on every exit path.

PN_TAG="vfpn$$"
PN_DIR=""
PN_CLIENT=""
PN_AGENTS=()   # namespace names
PN_ARGS=()     # per agent: its directory
PN_PIDS=()

pn_cleanup() {
    local pid ns
    for pid in "${PN_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PN_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    PN_PIDS=()
    for ns in "${PN_AGENTS[@]}" "$PN_CLIENT"; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
    done
    PN_AGENTS=()
    PN_ARGS=()
    PN_CLIENT=""
    [ -n "$PN_DIR" ] && rm -rf "$PN_DIR"
    PN_DIR=""
}

pn_addr() {  # namespace device address: IPv6 without duplicate detection
    case "$3" in
        *:*) ip -n "$1" addr add "$3" dev "$2" nodad ;;
        *) ip -n "$1" addr add "$3" dev "$2" ;;
    esac
}

pn_client() {
    if [ "$(id -u)" != 0 ]; then
        echo "the simulated network needs root (network namespaces)" >&2
        return 1
    fi
    trap pn_cleanup EXIT
    trap 'exit 130' INT TERM
    PN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vf-printers.XXXXXX")
    PN_CLIENT="$PN_TAG-client"
    ip netns add "$PN_CLIENT"
    ip -n "$PN_CLIENT" link set lo up
    ip -n "$PN_CLIENT" link add br0 type bridge
    ip -n "$PN_CLIENT" link set br0 addrgenmode none
    local address
    for address in "$@"; do pn_addr "$PN_CLIENT" br0 "$address"; done
    ip -n "$PN_CLIENT" link set br0 up
    # The limited broadcast leaves through the bridge.
    ip -n "$PN_CLIENT" route add default dev br0
}

pn_agent() {
    local addresses=$1 config=$2 i=${#PN_AGENTS[@]}
    local ns="$PN_TAG-a$i" dir="$PN_DIR/agent$i" address
    mkdir -p "$dir/state"
    ip netns add "$ns"
    PN_AGENTS+=("$ns")
    ip -n "$ns" link set lo up
    ip -n "$ns" link add vfa type veth peer name "p$i" netns "$PN_CLIENT"
    ip -n "$ns" link set vfa addrgenmode none
    for address in $addresses; do pn_addr "$ns" vfa "$address"; done
    ip -n "$ns" link set vfa up
    ip -n "$PN_CLIENT" link set "p$i" addrgenmode none
    ip -n "$PN_CLIENT" link set "p$i" master br0
    ip -n "$PN_CLIENT" link set "p$i" up
    if [ $# -ge 4 ]; then
        printf '%s' "${4//%DIR%/$dir}" > "$dir/$3"
        chmod 0700 "$dir/$3"
    fi
    printf 'rocommunity public\nrocommunity6 public\n%s\n' "${config//%DIR%/$dir}" > "$dir/agent.conf"
    PN_ARGS+=("$dir")
}

# Extra snmpd listening addresses (besides UDP 161 on both families) for every agent started
# next, for example ",tcp:9100" so that a port probe finds a printer port.
PN_EXTRA_LISTEN=""

pn_start() {
    local i ns dir pid
    for i in "${!PN_AGENTS[@]}"; do
        ns=${PN_AGENTS[$i]} dir=${PN_ARGS[$i]}
        SNMP_PERSISTENT_DIR="$dir/state" ip netns exec "$ns" snmpd -f -Lo -C -c "$dir/agent.conf" \
            -M /nonexistent -m "" -I -smux,hr_print,hr_device "udp:161,udp6:161$PN_EXTRA_LISTEN" \
            < /dev/null > "$dir/log" 2>&1 &
        PN_PIDS+=("$!")
    done
    for i in "${!PN_PIDS[@]}"; do
        pid=${PN_PIDS[$i]}
        for _ in $(seq 500); do
            if grep -q ':00A1 ' "/proc/$pid/net/udp" 2>/dev/null && grep -q ':00A1 ' "/proc/$pid/net/udp6" 2>/dev/null; then
                continue 2
            fi
            if ! kill -0 "$pid" 2>/dev/null; then break; fi
            sleep 0.02
        done
        echo "snmpd of agent $i did not start:" >&2
        cat "${PN_ARGS[$i]}/log" >&2
        return 1
    done
}

pn_run() {
    ip netns exec "$PN_CLIENT" "$@"
}

# Configuration lines of a printer agent: hrPrinterStatus.1 idle and hrDeviceType.1 printer (the
# first objects that a network search asks), hrDeviceDescr.1 (maker and model: CUPS's SNMP
# backend lists no printer without it), and the device ID (any bytes: written as hexadecimal)
# on the PWG object. With "late", the first two come from the persistent pass
# script that pn_late_script writes, given to pn_agent as "late.sh". (A plain "pass" script
# would not do: snmpd keeps its answer for seconds and answers the next search at once.)
pn_printer_config() {
    local device_id=$1 hex description
    hex=$(printf '%s' "$device_id" | od -An -tx1 -v | tr -d ' \n')
    description="$(sed -n 's/.*MFG:\([^;]*\).*/\1/p' <<< "$device_id") $(sed -n 's/.*MDL:\([^;]*\).*/\1/p' <<< "$device_id")"
    printf 'override .1.3.6.1.2.1.25.3.2.1.3.1 octet_str 0x%s\n' "$(printf '%s' "$description" | od -An -tx1 -v | tr -d ' \n')"
    if [ "${2:-}" = late ]; then
        printf 'pass_persist .1.3.6.1.2.1.25.3.5.1.1 %%DIR%%/late.sh\n'
        printf 'pass_persist .1.3.6.1.2.1.25.3.2.1.2 %%DIR%%/late.sh\n'
    else
        printf 'override .1.3.6.1.2.1.25.3.5.1.1.1 integer 3\n'
        printf 'override .1.3.6.1.2.1.25.3.2.1.2.1 object_id .1.3.6.1.2.1.25.3.1.5\n'
    fi
    printf 'override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str 0x%s\n' "$hex"
}

# The persistent pass script of a late printer: answers hrPrinterStatus.1 and hrDeviceType.1
# (get and get-next), the first question of each search after the given seconds. Questions
# within a second of the last one (the probe's retries, a search's later questions) are answered
# at once: the agent answers one request at a time, and a delay for each retry would hold its
# other answers back too.
pn_late_script() {
    cat <<SCRIPT
#!/bin/bash
# Bash built-ins only (a read that times out on an idle pipe as the delay): a fork per question
# would add its own delay on a loaded machine.
exec 9<> <(:)
st=.1.3.6.1.2.1.25.3.5.1.1
ty=.1.3.6.1.2.1.25.3.2.1.2
last=0
while read -r cmd; do
  case "\$cmd" in
    PING) echo PONG ;;
    get|getnext)
      read -r oid
      now=\${EPOCHREALTIME/./}
      (( now - last > 1000000 )) && read -r -t $1 -u 9
      last=\${EPOCHREALTIME/./}
      case "\$cmd \$oid" in
        "get \$st.1"|"getnext \$st"|"getnext \$st.0") printf '%s\\ninteger\\n3\\n' "\$st.1" ;;
        "get \$ty.1"|"getnext \$ty"|"getnext \$ty.0") printf '%s\\nobjectid\\n.1.3.6.1.2.1.25.3.1.5\\n' "\$ty.1" ;;
        *) echo NONE ;;
      esac ;;
    set) read -r oid; read -r value; echo not-writable ;;
    *) exit 0 ;;
  esac
done
SCRIPT
}
