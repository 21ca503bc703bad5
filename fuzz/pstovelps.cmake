# PostScript filter: the line reader, the PJL block insertion, the PPD hex groups and the booklet
# imposition over hostile jobs.
vf_fuzz(ps_line ps_line_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(pjl_insert pjl_insert_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(hex_escapes hex_escapes_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(ps_booklet ps_booklet_fuzz.cpp LINK vf_pstovelps)
