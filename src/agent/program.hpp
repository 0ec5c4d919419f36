// The two roles of the executable, chosen once from the command line.
#pragma once

namespace orvik {

// True when any argument after the program name is exactly "--prepare-update".
bool wants_update_role(int argc, const char* const* argv);

// The installer's update helper: returns its result code (0, 10, 20, 21),
// 2 for a command line it cannot use (said on standard error, nothing
// probed or written), or 1 when the result file cannot be written.
int run_update_role(int argc, const char* const* argv);

// Loads the configuration, assembles the application, starts the tray and
// serves until stopped. Returns the process exit code; failures of start-up
// are reported on standard error with a non-zero code.
int run_agent_role();

} // namespace orvik
