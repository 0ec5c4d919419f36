#include "platform/linux/desktop/question_dialog.hpp"

#include "platform/linux/program_path.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <exception>

namespace orvik::platform {

namespace {

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// The question is Arabic: GTK lays the window out right to left when its
// messages are Arabic, and C.UTF-8 lets LANGUAGE choose them whatever the
// user's locale (a "C" or "POSIX" locale would ignore LANGUAGE).
ProcessOptions right_to_left() {
    ProcessOptions options;
    options.environment = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "ar"}};
    return options;
}

} // namespace

bool ask_question(const std::string& caption, const std::string& text,
                  std::chrono::milliseconds limit) {
    if (!has_display()) {
        return false;
    }
    const auto zenity = find_program("zenity");
    if (!zenity) {
        return false;
    }
    try {
        // zenity answers 0 for Yes, 1 for No or a closed window.
        const auto run = run_process({zenity->string(), "--question", "--default-cancel",
                                      "--no-markup", "--ok-label=نعم", "--cancel-label=لا",
                                      "--title=" + caption, "--text=" + text},
                                     limit, right_to_left());
        return !run.timed_out && run.exit && run.exit->exit_code == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace orvik::platform
