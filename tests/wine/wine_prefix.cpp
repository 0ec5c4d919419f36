/*
 * Runs Windows programs under Wine in a throwaway prefix, and reports beforehand what this machine
 * lacks for it. start() and run() build each launch from command(), which wraps the arguments in a
 * shell line that feeds the log, and options(), which supplies the environment that both the shell
 * and Wine read. The constructor boots the prefix with one trivial program, so later calls find it
 * already set up. The destructor and wait_until_no_program_runs() call wineserver directly with
 * the same environment, because WINEPREFIX decides which server they reach.
 */
#include "wine/wine_prefix.hpp"

#include "support/document_fixtures.hpp"

#include <cstdlib>
#include <stdexcept>

namespace orvik::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Debian's wine64 package installs its loader and server here; the wine
// package adds the usual names on PATH.
std::optional<fs::path> wine_program(const char* name, const char* debian_path) {
    std::error_code ignored;
    // The fixed path wins over PATH. With an error_code, a path that cannot be examined counts as
    // absent instead of throwing.
    if (fs::exists(debian_path, ignored)) {
        return fs::path(debian_path);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string folders = path;
        std::size_t start = 0;
        while (start <= folders.size()) {
            // After the last colon find gives npos, which min cuts to the length, so the final
            // folder is searched too. For "a:b" start goes 0, 2, 4, and the loop ends because 4
            // exceeds 3.
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
            if (fs::exists(candidate, ignored)) {
                return candidate;
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

fs::path wine() {
    const auto found = wine_program("wine64", "/usr/lib/wine/wine64");
    if (!found) {
        throw std::runtime_error("wine64 is not installed");
    }
    return *found;
}

} // namespace

fs::path windows_build_dir() {
    if (const char* configured = std::getenv("ORVIK_WINDOWS_BUILD_DIR")) {
        return fs::absolute(configured);
    }
    return fs::path(ORVIK_SOURCE_DIR) / "build-windows";
}

bool wine_tests_requested() {
    const char* enabled = std::getenv("ORVIK_WINE_TESTS");
    // Only the exact text "1" counts; "true" or an empty value leaves the cases off.
    return enabled != nullptr && std::string(enabled) == "1";
}

std::optional<std::string> wine_missing() {
    if (!wine_program("wine64", "/usr/lib/wine/wine64")) {
        return std::string("wine64 is not installed (scripts/build-windows.sh installs it)");
    }
    for (const char* exe : {"orvik-print-agent.exe", "orvik-impose.exe"}) {
        std::error_code ignored;
        if (!fs::is_regular_file(windows_build_dir() / exe, ignored)) {
            return (windows_build_dir() / exe).string() +
                   " is missing; run scripts/build-windows.sh first";
        }
    }
    return std::nullopt;
}

std::string windows_path(const fs::path& unix_path) {
    // Normalising is purely textual, so the file need not exist: "/tmp/a/../b.pdf" becomes
    // "Z:\tmp\b.pdf".
    std::string text = "Z:" + fs::absolute(unix_path).lexically_normal().string();
    for (char& character : text) {
        if (character == '/') {
            character = '\\';
        }
    }
    return text;
}

// The comma expression creates the parent folder before its value, the name stem, reaches TempDir.
// root_ must stay declared before prefix_, which is built from its path.
WinePrefix::WinePrefix()
    : root_((fs::create_directories(windows_build_dir() / "wine-tests"),
             (windows_build_dir() / "wine-tests" / "prefix-").string())),
      prefix_(root_.path() / "wine") {
    // The first program creates the prefix and its profile; a failure here
    // means Wine itself cannot run.
    const auto boot = run({"C:\\windows\\system32\\cmd.exe", "/c", "exit 0"}, 180s);
    // The log is copied into the message because its file lies under root_, which is destroyed as
    // the exception leaves the constructor.
    if (!boot.exit || boot.exit->exit_code != 0) {
        throw std::runtime_error("Wine did not start a program in a new prefix:\n" + log());
    }
}

// The server is stopped in the body because root_ is destroyed right after it, and live programs
// could still be writing there. An exception must not leave a destructor, so a failed stop is
// dropped.
WinePrefix::~WinePrefix() {
    const auto server = wine_program("wineserver", "/usr/lib/wine/wineserver64");
    if (server) {
        try {
            platform::run_process({server->string(), "-k"}, 20s, options({}));
        } catch (const std::exception&) {
        }
    }
}

bool WinePrefix::wait_until_no_program_runs(std::chrono::milliseconds timeout) const {
    const auto server = wine_program("wineserver", "/usr/lib/wine/wineserver64");
    if (!server) {
        return false;
    }
    // The server ends shortly after its last program.
    const auto waited = platform::run_process({server->string(), "-w"}, timeout, options({}));
    // Any exit code counts as ended; only running out of time leaves exit empty.
    return waited.exit.has_value();
}

fs::path WinePrefix::profile() const {
    return prefix_ / "drive_c" / "users" / WINDOWS_USER;
}

fs::path WinePrefix::default_data_dir() const {
    return profile() / "AppData" / "Local" / "OrvikPrintAgent";
}

// The shell takes "wine" as $0, so "$@" begins with the loader's path. Its quotes keep an argument
// such as "exit 0" in one piece, and exec replaces the shell, so the process started here becomes
// Wine itself.
std::vector<std::string> WinePrefix::command(const std::vector<std::string>& arguments) const {
    // Output is appended to the log through a shell, as ProcessOptions only
    // inherits or discards it.
    std::vector<std::string> line{"/bin/sh", "-c", "exec \"$@\" >>\"$ORVIK_WINE_LOG\" 2>&1", "wine",
                                  wine().string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

platform::ProcessOptions
WinePrefix::options(const std::map<std::string, std::string>& variables) const {
    platform::ProcessOptions options;
    options.discard_output = false;
    options.environment = {{"WINEPREFIX", prefix_.string()},
                           {"WINEDEBUG", "-all"},
                           {"WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe="},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"USER", WINDOWS_USER},
                           {"LOGNAME", WINDOWS_USER},
                           {"LC_ALL", "C.UTF-8"},
                           {"ORVIK_WINE_LOG", log_file().string()}};
    // Assigning by name lets a caller's value replace a default above, such as DISPLAY, where
    // insert would keep the old one.
    for (const auto& [name, value] : variables) {
        options.environment[name] = value;
    }
    return options;
}

platform::ChildProcess
WinePrefix::start(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& variables) const {
    return platform::ChildProcess::start(command(arguments), options(variables));
}

platform::ProcessRun WinePrefix::run(const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout,
                                     const std::map<std::string, std::string>& variables) const {
    return platform::run_process(command(arguments), timeout, options(variables));
}

std::string WinePrefix::log() const {
    std::error_code ignored;
    return fs::exists(log_file(), ignored) ? read_file(log_file()) : std::string("(no output)");
}

} // namespace orvik::testing
