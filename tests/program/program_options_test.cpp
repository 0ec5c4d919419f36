// The programs' own options, run as built: --version and --help answer and
// start nothing, and orvik-impose leaves its temporary folder empty.
#include "config/settings.hpp"
#include "platform/process.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built programs as child processes and judges them by exit code, captured output and the
// files they leave. program() finds a program in the folder of the agent executable, run() starts
// it with extra environment variables and returns a Ran, and the tests check that result. Each
// test owns a TempDir holding the output file and the paths handed to the child, so anything the
// child creates at those paths shows up there.
fs::path program(const std::string& name) {
    return fs::path(ORVIK_AGENT_EXE).parent_path() / name;
}

struct Ran {
    // Stays -1 when run_process reports no exit or no code, so an expectation of 0 fails.
    int exit_code = -1;
    std::string output;
};

Ran run(const std::vector<std::string>& arguments, const fs::path& scratch,
        const std::map<std::string, std::string>& variables = {}) {
    orvik::platform::ProcessOptions options;
    options.output_file = scratch / "output.txt";
    options.environment = variables;
    // One scratch folder serves several runs: without this, a run that wrote nothing would be read
    // as printing the previous run's text.
    std::error_code ignored;
    fs::remove(*options.output_file, ignored);
    const auto ran = orvik::platform::run_process(arguments, 60s, options);
    Ran result;
    if (ran.exit && ran.exit->exit_code) {
        result.exit_code = *ran.exit->exit_code;
    }
    if (fs::exists(*options.output_file)) {
        result.output = read_file(*options.output_file);
    }
    return result;
}

struct OptionCase {
    const char* program;
    const char* option;
    const char* expected_start;
};

TEST(ProgramOptions, VersionAndHelpAnswerAndStartNothing) {
    TempDir scratch;
    const std::string version(orvik::config::APP_VERSION);
    const fs::path data_dir = scratch.path() / "data";
    for (const OptionCase& option :
         {OptionCase{"orvik-print-agent", "--version", "orvik-print-agent "},
          OptionCase{"orvik-print-agent", "--help", "usage: orvik-print-agent"},
          OptionCase{"orvik-impose", "--version", "orvik-impose "},
          OptionCase{"orvik-impose", "--help", "usage: orvik-impose"}}) {
        SCOPED_TRACE(std::string(option.program) + " " + option.option);
        const Ran ran =
            run({program(option.program).string(), option.option}, scratch.path(),
                {{"ORVIK_PRINT_DATA_DIR", data_dir.string()}, {"ORVIK_PRINT_DISABLE_TRAY", "1"}});
        EXPECT_EQ(ran.exit_code, 0) << ran.output;
        // rfind with position 0 can only match at the start, so 0 means the output begins with the
        // expected text.
        EXPECT_EQ(ran.output.rfind(option.expected_start, 0), 0u) << ran.output;
        if (std::string(option.option) == "--version") {
            EXPECT_EQ(ran.output, std::string(option.program) + " " + version + "\n");
        } else {
            EXPECT_NE(ran.output.find("الاستخدام"), std::string::npos) << ran.output;
        }
        // The test never creates this folder itself, so its presence would mean that the program
        // had begun its start-up.
        EXPECT_FALSE(fs::exists(data_dir));
    }
}

TEST(ProgramOptions, ImposeLeavesItsTemporaryFolderEmpty) {
    TempDir scratch;
    const fs::path temp = scratch.path() / "temp";
    fs::create_directories(temp);
    const fs::path input = scratch.path() / "in.pdf";
    write_file(input, pdf_bytes({.pages = 3}));
    const fs::path output = scratch.path() / "out.pdf";
    // The output goes beside the temporary folder, not into it, so the emptiness check below sees
    // only leftovers.
    const Ran ran =
        run({program("orvik-impose").string(), input.string(), output.string(), R"({"n_up": 2})"},
            scratch.path(), {{"TMPDIR", temp.string()}});
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_TRUE(fs::is_empty(temp));
}

} // namespace
