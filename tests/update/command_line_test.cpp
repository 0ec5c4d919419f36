// The update mode's command line, its data directory choice and its result
// file, byte for byte.
#include "services/update/update_helper.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orvik;
using orvik::testing::ScopedEnv;
using orvik::testing::TempDir;
namespace fs = std::filesystem;

// A command line that must be accepted and the values it must give. nullopt stands for an option
// that ends up not set.
struct GoodLine {
    std::vector<std::string> arguments;
    std::string target;
    std::optional<std::string> data_dir;
    double timeout;
    std::optional<std::string> result_file;
};

TEST(UpdateCommandLine, ReadsValuesNextOrAfterEquals) {
    // These lines also fix the finer rules: options may come in any order, the timeout is 60 when
    // not given, and a repeated option takes its last value ("y" over "x"). "-4" is accepted as a
    // value although it begins with a dash, and " +1e1 " shows that blanks, a plus sign and an
    // exponent are allowed, giving 10.
    const std::vector<GoodLine> cases{
        {{"--prepare-update", "--target-exe", "/opt/a/orvik-print-agent"},
         "/opt/a/orvik-print-agent",
         std::nullopt,
         60,
         std::nullopt},
        {{"--target-exe=/a b/x", "--prepare-update", "--timeout=2.5", "--data-dir", "rel/d",
          "--result-file", "/tmp/r.json"},
         "/a b/x",
         "rel/d",
         2.5,
         "/tmp/r.json"},
        {{"--prepare-update", "--target-exe", "x", "--timeout", "-4", "--data-dir="},
         "x",
         std::nullopt,
         -4,
         std::nullopt},
        {{"--prepare-update", "--target-exe", "x", "--timeout", " +1e1 ", "--target-exe=y"},
         "y",
         std::nullopt,
         10,
         std::nullopt},
        {{"--prepare-update", "--target-exe=", "--timeout=0"}, "", std::nullopt, 0, std::nullopt},
    };
    for (const GoodLine& line : cases) {
        const UpdateCommandLine read = parse_update_command_line(line.arguments);
        EXPECT_EQ(read.target_exe, fs::path(line.target));
        EXPECT_EQ(read.data_dir,
                  line.data_dir ? std::optional<fs::path>(*line.data_dir) : std::nullopt);
        // Exact comparison works here because the expected timeouts, such as 2.5 and 10, have
        // exact binary representations.
        EXPECT_EQ(read.timeout, line.timeout);
        EXPECT_EQ(read.result_file,
                  line.result_file ? std::optional<fs::path>(*line.result_file) : std::nullopt);
    }
}

TEST(UpdateCommandLine, RefusesUnusableLines) {
    // Both --prepare-update and --target-exe are required. A following word that starts with two
    // dashes is not taken as a value, so "--target-exe --timeout 3" lacks its target. A timeout
    // has to be a number as a whole, which rules out "5s". The mode switch takes no value, and
    // "--target" is not accepted as a short form of --target-exe.
    const std::vector<std::vector<std::string>> cases{
        {"--target-exe", "x"},
        {"--prepare-update"},
        {"--prepare-update", "--target-exe"},
        {"--prepare-update", "--target-exe", "--timeout", "3"},
        {"--prepare-update", "--target-exe", "x", "--timeout", "soon"},
        {"--prepare-update", "--target-exe", "x", "--timeout=5s"},
        {"--prepare-update", "--target-exe", "x", "--timeout="},
        {"--prepare-update", "--target-exe", "x", "--verbose"},
        {"--prepare-update", "--target-exe", "x", "extra"},
        {"--prepare-update=1", "--target-exe", "x"},
        {"--prepare-update", "--target", "x"},
    };
    for (const auto& arguments : cases) {
        EXPECT_THROW(parse_update_command_line(arguments), UpdateCommandLineError)
            << ::testing::PrintToString(arguments);
    }
}

// A given path and ORVIK_PRINT_DATA_DIR are used as they stand, even when relative, while
// LOCALAPPDATA and HOME are base folders that get OrvikPrintAgent appended. All three variables
// are set so that the result does not depend on the machine's environment.
TEST(UpdateDataDir, GivenThenEnvironmentThenLocalAppDataThenHome) {
    ScopedEnv data("ORVIK_PRINT_DATA_DIR", "relative/data");
    ScopedEnv local("LOCALAPPDATA", "/local");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(update_data_dir(fs::path("given")), fs::path("given"));
    EXPECT_EQ(update_data_dir(std::nullopt), fs::path("relative/data"));
    {
        // These inner guards cover the outer values for this block only. They are destroyed in
        // reverse order at its end, each putting back the value it found.
        ScopedEnv empty("ORVIK_PRINT_DATA_DIR", "");
        EXPECT_EQ(update_data_dir(fs::path()), fs::path("/local/OrvikPrintAgent"));
        ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(update_data_dir(std::nullopt), fs::path("/home/someone/OrvikPrintAgent"));
    }
}

// A result and the exact file content it must produce, which has no line break at the end.
struct ResultBytes {
    UpdateResult result;
    std::string bytes;
};

TEST(UpdateResultFile, IsOneAsciiLineWithEscapes) {
    // Characters beyond U+FFFF become surrogate pairs: for U+1F5A8, subtracting 0x10000 leaves
    // 0xF5A8, whose upper bits 0x3D give d83d and whose lower ten bits 0x1A8 give dda8. U+10000 is
    // the first such character and gives d800 dc00. 0x7f is escaped although it is ASCII. The lone
    // 0xC3 starts a sequence that the space does not continue, so it alone turns into U+FFFD and
    // the space is kept.
    const std::vector<ResultBytes> cases{
        {{0, "Agent idle; stopped 2 processes"},
         R"({"code": 0, "message": "Agent idle; stopped 2 processes"})"},
        {{20, "OSError: لا يمكن"},
         R"({"code": 20, "message": "OSError: \u0644\u0627 \u064a\u0645\u0643\u0646"})"},
        {{21, "emoji \xF0\x9F\x96\xA8 and \xF0\x90\x80\x80"},
         R"({"code": 21, "message": "emoji \ud83d\udda8 and \ud800\udc00"})"},
        {{20, "a \"quoted\" \\ path\n\t\x01\x7f"},
         R"({"code": 20, "message": "a \"quoted\" \\ path\n\t\u0001\u007f"})"},
        {{20, "bad \xC3 byte"}, R"({"code": 20, "message": "bad \ufffd byte"})"},
    };
    TempDir dir;
    const fs::path file = dir.path() / "result.json";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the first write. The file is then reused for all cases, so each write has to replace the
    // whole content.
    std::ofstream(file) << "an older and much longer result that must disappear entirely\n";
    for (const ResultBytes& entry : cases) {
        write_update_result(file, entry.result);
        EXPECT_EQ(orvik::testing::read_file(file), entry.bytes);
    }
}

TEST(UpdateResultFile, RunWritesItOnlyWhenNamed) {
    TempDir dir;
    UpdateEnvironment environment;
    // Fixed answers keep these two probes from depending on the machine the test runs on.
    environment.queue_probe = [](const fs::path&) { return false; };
    environment.spool_probe = [] { return false; };
    UpdateCommandLine line;
    // No such file is created in the folder, and the run is refused with code 20 because of this
    // path, as the message below confirms.
    line.target_exe = dir.path() / "agent.exe";
    EXPECT_EQ(run_prepare_update(line, environment), 20);
    // Without a result file name the outcome shows only in the return value, and the folder stays
    // empty.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    line.result_file = dir.path() / "result.json";
    EXPECT_EQ(run_prepare_update(line, environment), 20);
    EXPECT_EQ(orvik::testing::read_file(*line.result_file),
              R"({"code": 20, "message": "Invalid installed agent path"})");

    // The parent folder does not exist. A result that cannot be written must surface as an
    // exception instead of being dropped in favour of the return code.
    line.result_file = dir.path() / "missing" / "result.json";
    EXPECT_ANY_THROW(run_prepare_update(line, environment));
}

} // namespace
