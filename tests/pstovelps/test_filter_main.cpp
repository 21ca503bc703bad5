// The filter with its key file taken from $PSTOVELPS_KEYS (tests only).

#include <cstdlib>

#include "vf/pstovelps/Filter.h"

int main(int argc, char* argv[]) {
    const char* keys = std::getenv("PSTOVELPS_KEYS");
    return pstovelps::RunPstovelps(argc, argv, keys != nullptr ? keys : "/nonexistent/pstovelps.keys");
}
