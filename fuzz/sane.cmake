# The SANE backend's readers of configuration files: the XML model configuration (with the
# page-size table and the add-on list, which share its file reader) and the oem.conf files.
vf_fuzz(sane_model_config sane_model_config_fuzz.cpp LINK vf_sane)
vf_fuzz(sane_oem_conf sane_oem_conf_fuzz.cpp LINK vf_sane)
