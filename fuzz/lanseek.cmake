# The discovery program's device lines from device IDs and addresses an agent chooses.
vf_fuzz(device_lines device_lines_fuzz.cpp LINK vf_lanseek)
