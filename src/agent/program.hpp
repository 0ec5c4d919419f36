// The two roles of the executable, chosen once from the command line.
#pragma once

namespace orvik {

// True when any argument after the program name is exactly "--prepare-update".
bool wants_update_role(int argc, const char* const* argv);

// The installer's update helper. Not built yet: says so on standard error
// and returns 2, touching nothing.
int run_update_role(int argc, const char* const* argv);

// Loads the configuration, assembles the application, starts the tray and
// serves until stopped. Returns the process exit code; failures of start-up
// are reported on standard error with a non-zero code.
int run_agent_role();

} // namespace orvik
