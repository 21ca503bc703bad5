#pragma once
// The Net-SNMP client library, for the layer's sources only: no public header exposes it.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
