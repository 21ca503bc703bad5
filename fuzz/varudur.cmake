# The package utilities' parsers of outside input: SANE device names and CUPS's snmp.conf.
vf_fuzz(sane_name sane_name_fuzz.cpp LINK varudur)
vf_fuzz(snmp_conf snmp_conf_fuzz.cpp LINK varudur)
