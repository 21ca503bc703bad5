# control_option sequences on an open scan handle.
vf_fuzz(sane_options sane_options_fuzz.cpp LINK vf_sane)
