// pstovelps: the CUPS filter that adds the job PJL options to PostScript jobs and makes booklets.

#include "vf/pstovelps/Filter.h"

#ifndef VF_PSTOVELPS_KEYS
#error "VF_PSTOVELPS_KEYS names the key file"
#endif

int main(int argc, char* argv[]) {
    return pstovelps::RunPstovelps(argc, argv, VF_PSTOVELPS_KEYS);
}
