/*
 * Entry point of the print agent: picks the update role, the version or help text, or the agent
 * itself from the arguments and returns that choice's exit code.
 */
#include "agent/program.hpp"
#include "config/settings.hpp"
#include "platform/standard_streams.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// U+200E, the left-to-right mark, keeps the leading dashes of an option in place within the
// right-to-left Arabic lines.
constexpr std::string_view USAGE =
    "usage: orvik-print-agent\n"
    "       orvik-print-agent --prepare-update --target-exe PATH [--data-dir DIR]\n"
    "                         [--timeout SECONDS] [--result-file FILE]\n"
    "       orvik-print-agent --version | --help\n"
    "\n"
    "Without options: the print agent for the browser on http://127.0.0.1:8008.\n"
    "--prepare-update: for installers; stops the installed agent at PATH once it is\n"
    "idle (exit 0), or leaves it running while it prints or prepares (exit 10).\n"
    "\n"
    "الاستخدام: orvik-print-agent\n"
    "دون خيارات: وكيل الطباعة للمتصفح\n"
    "على http://127.0.0.1:8008.\n"
    "\u200e--prepare-update: لبرامج التثبيت؛\n"
    "يوقف الوكيل المثبّت في PATH عندما لا يعمل\n"
    "شيئاً (الرمز 0)، ويتركه يعمل ما دام يطبع\n"
    "أو يجهّز مستنداً (الرمز 10).\n"
    "\u200e--version: يعرض الإصدار.\n"
    "\u200e--help: يعرض هذا النص.\n";

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Comes first because the branches below may write to the standard streams.
    orvik::platform::repair_standard_streams();
    if (orvik::wants_update_role(argc, argv)) {
        return orvik::run_update_role(argc, argv);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        print("orvik-print-agent " + std::string(orvik::config::APP_VERSION) + "\n");
        return 0;
    }
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        print(USAGE);
        return 0;
    }
    // Arguments that no branch above takes also end up here: --version with a second argument,
    // unless the update role claims it, starts the agent.
    return orvik::run_agent_role();
}
