# The SNMP layer's readers of what agents send.
vf_fuzz(snmp_values snmp_values_fuzz.cpp LINK vf_snmp netsnmp)
vf_fuzz(snmp_multiplexor snmp_multiplexor_fuzz.cpp LINK vf_snmp netsnmp)
