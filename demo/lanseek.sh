#!/usr/bin/env bash
# Demo of the discovery program: a small simulated network in namespaces of its own (two IPv4
# printers of different makers, one printer reachable only over IPv6, one SNMP agent that is no
# printer), lanseek run inside it as CUPS would run it, and the device lines it prints. The
# namespaces are removed at the end; nothing leaves them. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VF_BUILD_DIR:-build/default}
lanseek="$build/lanseek/lanseek"
if [ ! -x "$lanseek" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target lanseek >/dev/null
fi
source tests/support/printer_net.sh

velmora='MFG:Velmora;CMD:PCL,PS;MDL:Merinta M300;CLS:PRINTER;'
acme='MFG:Acme Imaging;CMD:PCL6,PJL;MDL:LaserBox 5 "Office";CLS:PRINTER;'
v6only='MFG:Velmora;CMD:PCL;MDL:Merinta M500;CLS:PRINTER;'

pn_client 10.213.100.1/24 fe80::1/64
pn_agent "10.213.100.11/24" "$(pn_printer_config "$velmora")"
# Answers 300 ms late, so that it comes second.
pn_agent "10.213.100.12/24" "$(pn_printer_config "$acme" late)" late.sh "$(pn_late_script 0.3)"
pn_agent "fe80::13/64" "$(pn_printer_config "$v6only")"
pn_agent "10.213.100.14/24 fe80::14/64" "sysname file-server"
pn_start

cat <<TEXT
Simulated network (client on bridge br0: 10.213.100.1/24, fe80::1):
  10.213.100.11       printer  $velmora
  10.213.100.12       printer  $acme  (answers 300 ms late)
  fe80::13            printer  $v6only  (IPv6 only)
  10.213.100.14 fe80::14  an SNMP agent that is no printer

lanseek (as CUPS runs it to list devices), inside the client namespace:
TEXT
start=$(date +%s%N)
set +e
pn_run "$lanseek"
status=$?
set -e
end=$(date +%s%N)
echo "exit status $status after $(( (end - start) / 1000000 )) ms"
