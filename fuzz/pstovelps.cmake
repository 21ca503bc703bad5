# PostScript filter: the PJL block insertion, the PPD hex groups, the booklet imposition over
# hostile jobs, and the job PJL block over hostile PPDs and job options.
vf_fuzz(pjl_insert pjl_insert_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(hex_escapes hex_escapes_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(ps_booklet ps_booklet_fuzz.cpp LINK vf_pstovelps)
vf_fuzz(job_pjl job_pjl_fuzz.cpp LINK vf_pstovelps)
