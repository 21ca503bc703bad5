#pragma once
// The filter's run: "job-id user title copies options [file]", the PPD named by $PPD, the job on
// standard input or in the file, the printer job on standard output.

namespace pstovelps {

// Runs one job; keyFile is the configuration file that holds the keys shared with the printers.
// Returns the exit status: 0 after a completed job, 1 after an error ("ERROR: " line written).
int RunPstovelps(int argc, char* argv[], const char* keyFile);

}  // namespace pstovelps
