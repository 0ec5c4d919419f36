// xdg-open hands the address to the desktop's default browser. It runs under
// `setsid --fork --wait`, in a session of its own, so that a browser it starts
// is outside the process group that the child handling kills when it reaps;
// and it is waited for only briefly: an xdg-open still running then (one that
// runs the browser itself) is left to run on.
#include "platform/browser.hpp"

#include "platform/linux/program_path.hpp"
#include "platform/process.hpp"

#include <chrono>

namespace orvik::platform {

namespace {

constexpr std::chrono::seconds OPENER_WAIT{3};

} // namespace

void open_in_browser(const std::string& url) noexcept {
    try {
        const auto setsid = find_program("setsid");
        const auto xdg_open = find_program("xdg-open");
        if (!setsid || !xdg_open) {
            return;
        }
        run_process({setsid->string(), "--fork", "--wait", xdg_open->string(), url}, OPENER_WAIT);
    } catch (...) {
    }
}

} // namespace orvik::platform
