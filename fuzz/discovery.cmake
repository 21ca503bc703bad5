# Device-kind tests and vendor-name rules on device IDs and names as devices report them.
vf_fuzz(device_kind device_kind_fuzz.cpp LINK vf_discovery)
