// The update mode's command line and its choice of data directory.
#include "config/settings.hpp"
#include "platform/environment.hpp"
#include "platform/file_paths.hpp"
#include "platform/home_directory.hpp"
#include "services/update/update_helper.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace orvik {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FLAG = "--prepare-update";
constexpr std::string_view TARGET_EXE = "--target-exe";
constexpr std::string_view DATA_DIR = "--data-dir";
constexpr std::string_view TIMEOUT = "--timeout";
constexpr std::string_view RESULT_FILE = "--result-file";

// Must agree with the slot choice in parse_update_command_line: its last branch takes whatever
// name remains, so an option added only here would be stored as the result file.
bool is_option_with_value(std::string_view name) {
    return name == TARGET_EXE || name == DATA_DIR || name == TIMEOUT || name == RESULT_FILE;
}

// A real number written in full, with optional surrounding blanks and sign.
double parse_timeout(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    // std::from_chars accepts a minus but no plus, so one plus is dropped: "+5" reads as 5. In
    // "+-5" the plus stays and makes the parse fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "60s" stops at the "s" and is refused, as is a value out of
    // range such as "1e999". The words "inf" and "nan" do parse.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UpdateCommandLineError("--timeout: not a number: " + std::string(text));
    }
    return value;
}

// Makes an unset variable look like an empty one, so update_data_dir needs a single test for both.
std::string environment_value(const char* name) {
    return platform::environment_variable(name).value_or(std::string());
}

} // namespace

UpdateCommandLine parse_update_command_line(const std::vector<std::string>& arguments) {
    bool flag = false;
    std::optional<std::string> target_exe;
    std::optional<std::string> data_dir;
    std::optional<std::string> timeout;
    std::optional<std::string> result_file;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only the bare flag matches; "--prepare-update=1" falls through and is refused as
        // unrecognized.
        if (argument == FLAG) {
            flag = true;
            continue;
        }
        // Only the first "=" splits, so "--data-dir=a=b" gives the value "a=b". Without one,
        // equals is npos and substr yields the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (!argument.starts_with("--") || !is_option_with_value(name)) {
            throw UpdateCommandLineError("unrecognized argument: " + std::string(argument));
        }
        std::string value;
        // After "=" anything is taken, even nothing or a text starting with "--". A separate value
        // may not start with "--", since it would be a forgotten value followed by the next
        // option; "--timeout -5" still works.
        if (equals != std::string_view::npos) {
            value = std::string(argument.substr(equals + 1));
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
            // Advancing i here keeps the loop from reading the value as an option of its own.
            value = arguments[++i];
        } else {
            throw UpdateCommandLineError(std::string(name) + ": expected one argument");
        }
        std::optional<std::string>& slot = name == TARGET_EXE ? target_exe
                                           : name == DATA_DIR ? data_dir
                                           : name == TIMEOUT  ? timeout
                                                              : result_file;
        // A repeated option overwrites the earlier value. The timeout is parsed only after the
        // loop, so "--timeout x --timeout 5" is accepted as 5.
        slot = std::move(value);
    }
    // Checked after the loop so that options may come in any order; an unrecognized argument is
    // therefore reported before a missing one.
    if (!flag) {
        throw UpdateCommandLineError("the following argument is required: --prepare-update");
    }
    if (!target_exe) {
        throw UpdateCommandLineError("the following argument is required: --target-exe");
    }
    UpdateCommandLine command_line;
    command_line.target_exe = platform::path_from_utf8(*target_exe);
    if (data_dir && !data_dir->empty()) {
        command_line.data_dir = platform::path_from_utf8(*data_dir);
    }
    if (timeout) {
        command_line.timeout = parse_timeout(*timeout);
    }
    if (result_file) {
        command_line.result_file = platform::path_from_utf8(*result_file);
    }
    return command_line;
}

fs::path update_data_dir(const std::optional<fs::path>& given) {
    if (given && !given->empty()) {
        return *given;
    }
    const std::string configured = environment_value(std::string(config::DATA_DIR_ENV).c_str());
    if (!configured.empty()) {
        return platform::path_from_utf8(configured);
    }
    const std::string local_app_data = environment_value("LOCALAPPDATA");
    const fs::path base = local_app_data.empty() ? platform::home_directory()
                                                 : platform::path_from_utf8(local_app_data);
    return base / "OrvikPrintAgent";
}

} // namespace orvik
