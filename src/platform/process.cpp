// The parts of child-process handling that need nothing platform-specific.
#include "platform/process.hpp"

namespace orvik::platform {

ProcessRun run_process(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                       const ProcessOptions& options) {
    auto child = ChildProcess::start(arguments, options);
    ProcessRun run;
    run.exit = child.wait_for(timeout);
    if (!run.exit) {
        run.timed_out = true;
        child.kill_tree();
    }
    return run;
}

} // namespace orvik::platform
