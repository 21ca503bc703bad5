#pragma once
// The backend's main records written to the log at level 1 (debug) on category "dump", one
// logger call per line; nothing is formatted while that level is off. Secrets in the records
// (user id, password) never appear in clear.

#include <sane/sane.h>

#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/utils/ConfigParser.h"

namespace SANEBackendVMFP {

void dump_Vector(const VectorString& vector);
void dump_SANE_Device(const SANE_Device& device);
void dump_SANE_Parameters(const SANE_Parameters& parameters);
void dump_VSIPCapabilities(const VelmoraFramework::VSIPSDK::VSIPCapabilities& capabilities);
void dump_VSIPParameters(const VelmoraFramework::VSIPSDK::VSIPParameters& parameters);

// The text a dump shows for a secret: empty when it is empty, a mask otherwise.
const char* MaskedSecret(const VFString& secret);

}  // namespace SANEBackendVMFP
