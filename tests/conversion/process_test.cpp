/*
 * Starts real child processes and checks what they receive, how their end is reported and which
 * processes are left afterwards. The children are shell commands or test scripts that write their
 * findings, such as arguments, output or process ids, into a scratch folder. A test waits for the
 * child or for its file, then compares the file's text or polls until the recorded processes are
 * gone. The scratch folder is declared before the child, so it outlives the processes that write
 * into it.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "conversion/scratch_folder.hpp"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;
using orvik::testing::eventually_exists;
using orvik::testing::eventually_gone;
using orvik::testing::file_text;
using orvik::testing::ScratchFolder;
using orvik::testing::test_script;

struct TreePids {
    long script;
    long child;
};

// Expects the script's pid first and the child's second. A file that is still empty leaves both at
// -1, and one holding only the first number leaves `child` at -1, so callers can tell that a pid
// has not arrived yet.
TreePids read_tree_pids(const std::filesystem::path& file) {
    std::istringstream in(file_text(file));
    TreePids pids{-1, -1};
    in >> pids.script >> pids.child;
    return pids;
}

TEST(ChildProcess, PassesArgumentsLiterallyWithoutAShell) {
    ScratchFolder folder;
    const auto out = folder / "arguments.txt";
    const auto injected = folder / "injected";
    // Each entry holds something a shell would expand, split or treat as an operator. The second
    // would create the `injected` file if anything evaluated it, which the last check rules out.
    const std::vector<std::string> literal{
        "a;b", "$(touch " + injected.string() + ")", "`id`", "two words", "*", "x > y", "'\"",
    };
    // The program comes first, then the file the script writes to, then the arguments under test.
    std::vector<std::string> arguments{test_script("write_arguments.sh").string(), out.string()};
    arguments.insert(arguments.end(), literal.begin(), literal.end());

    const auto run = run_process(arguments, 30s);

    // A timed-out run carries no exit status, so this has to stop the test before `run.exit` is
    // dereferenced.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit->exit_code, 0);
    std::string expected;
    for (const auto& argument : literal) {
        expected += argument + "\n";
    }
    EXPECT_EQ(file_text(out), expected);
    EXPECT_FALSE(std::filesystem::exists(injected));
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        std::optional<int> exit_code;
        std::optional<int> signal;
    };
    // An exit code and a signal exclude each other: the last case has the shell kill itself
    // through its own pid, so only the signal is set. 255 is the largest status a process can exit
    // with.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 7", 7, std::nullopt},
        {"exit 255", 255, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = ChildProcess::start({"/bin/sh", "-c", c.script});
        const auto exit = child.wait_for(30s);
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->exit_code, c.exit_code);
        EXPECT_EQ(exit->signal, c.signal);
        // The first wait already collected the child, so a second one must still give the same
        // result, even with no time to wait.
        const auto again = child.wait_for(0ms);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->exit_code, c.exit_code);
    }
}

TEST(ChildProcess, RunsInTheGivenFolderWithTheGivenEnvironment) {
    ScratchFolder folder;
    ProcessOptions options;
    options.working_directory = folder.path();
    // Expanding a quoted variable does not evaluate its value again, so the substitution in it has
    // to come back as plain text.
    options.environment["ORVIK_PROBE"] = "value with spaces; $(not run)";
    const auto run = run_process(
        {"/bin/sh", "-c", "pwd > here.txt; printf %s \"$ORVIK_PROBE\" > probe.txt"}, 30s, options);

    ASSERT_FALSE(run.timed_out);
    // The shell's pwd gives the resolved path, so a temporary folder reached through a symbolic
    // link must be resolved before comparing.
    EXPECT_EQ(file_text(folder / "here.txt"),
              std::filesystem::canonical(folder.path()).string() + "\n");
    EXPECT_EQ(file_text(folder / "probe.txt"), "value with spaces; $(not run)");
}

TEST(ChildProcess, WithholdsVariablesByPrefixAndAppendsOutputToAFile) {
    ScratchFolder folder;
    const auto log = folder / "out.log";
    { std::ofstream(log) << "earlier\n"; }
    ::setenv("ORVIK_WITHHELD_PROBE", "inherited", 1);
    ::setenv("ORVIK_KEPT_PROBE", "inherited", 1);
    ProcessOptions options;
    // The prefix filters what is inherited, not what is set explicitly: ORVIK_WITHHELD_PROBE
    // arrives empty, while ORVIK_WITHHELD_SET, with the same prefix, still gets through.
    options.withheld_variable_prefixes = {"ORVIK_WITHHELD_"};
    options.environment["ORVIK_WITHHELD_SET"] = "set";
    options.output_file = log;
    const auto run = run_process({"/bin/sh", "-c",
                                  "echo \"[$ORVIK_WITHHELD_PROBE][$ORVIK_KEPT_PROBE]"
                                  "[$ORVIK_WITHHELD_SET]\"; echo to-stderr >&2"},
                                 30s, options);
    ::unsetenv("ORVIK_WITHHELD_PROBE");
    ::unsetenv("ORVIK_KEPT_PROBE");

    ASSERT_FALSE(run.timed_out);
    // The first line survives only if the file is opened for appending, and the last one shows
    // that standard error goes to the same file.
    EXPECT_EQ(file_text(log), "earlier\n[][inherited][set]\nto-stderr\n");
}

TEST(ChildProcess, AsksTheChildAloneToStop) {
    struct Case {
        StopRequest request;
        int signal;
    };
    for (const Case& c :
         {Case{StopRequest::terminate, SIGTERM}, Case{StopRequest::interrupt, SIGINT}}) {
        SCOPED_TRACE(c.signal);
        ScratchFolder folder;
        const auto pids = folder / "pids.txt";
        // The shell reports the signal it got as 128 + its number; its child
        // (in the same group) is not signalled by the request.
        auto child = ChildProcess::start(
            {"/bin/sh", "-c",
             "trap 'exit 130' INT; trap 'exit 143' TERM; sleep 30 & echo $$ $! > \"$0\"; wait",
             pids.string()});
        ASSERT_TRUE(eventually_exists(pids));
        // The shell creates the file before echo fills it, so existence alone does not mean the
        // pids are there. Polling goes on for up to 200 × 10 ms, about 2 s; a pid of -1 would
        // count as gone at once. The traps are set before the file is written, so the request
        // cannot arrive ahead of them.
        const TreePids tree = [&] {
            TreePids read{-1, -1};
            for (int i = 0; i < 200 && read.child <= 0; ++i) {
                read = read_tree_pids(pids);
                std::this_thread::sleep_for(10ms);
            }
            return read;
        }();
        child.request_stop(c.request);
        const auto exit = child.wait_for(30s);
        ASSERT_TRUE(exit.has_value());
        // SIGTERM is 15 and SIGINT is 2, which gives the 143 and 130 the traps exit with.
        EXPECT_EQ(exit->exit_code, 128 + c.signal);
        // Ended on its own: what it left running goes with it.
        EXPECT_TRUE(eventually_gone(tree.child));
        child.request_stop(c.request); // no effect once ended
    }
}

TEST(ChildProcess, RefusesProgramsThatCannotBeStarted) {
    // A program that cannot be executed is reported as an exception from start itself, not as an
    // exit code of the child.
    EXPECT_THROW(ChildProcess::start({"/nonexistent/program"}), std::system_error);
    // A bare name is not looked up on PATH.
    EXPECT_THROW(ChildProcess::start({"sh", "-c", "exit 0"}), std::system_error);
    EXPECT_THROW(ChildProcess::start({}), std::invalid_argument);
}

TEST(ChildProcess, KillsTheWholeTreeOnTimeout) {
    ScratchFolder folder;
    const auto pid_file = folder / "pids";
    auto child = ChildProcess::start({test_script("process_tree.sh").string(), pid_file.string()});
    ASSERT_TRUE(eventually_exists(pid_file));
    const auto pids = read_tree_pids(pid_file);

    // The script is still running after 50 ms, so the wait has to end without a status.
    EXPECT_FALSE(child.wait_for(50ms).has_value());
    child.kill_tree();

    EXPECT_TRUE(eventually_gone(pids.script));
    EXPECT_TRUE(eventually_gone(pids.child));
}

TEST(ChildProcess, RunProcessKillsTheTreeWhenTheLimitPasses) {
    ScratchFolder folder;
    const auto pid_file = folder / "pids";
    // The limit must also leave the script time to write its pids, since the file is read after
    // the kill.
    const auto run = run_process({test_script("process_tree.sh").string(), pid_file.string()}, 2s);

    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.exit.has_value());
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    const auto pids = read_tree_pids(pid_file);
    EXPECT_TRUE(eventually_gone(pids.script));
    EXPECT_TRUE(eventually_gone(pids.child));
}

TEST(ChildProcess, OwnerGoingAwayKillsTheTree) {
    ScratchFolder folder;
    const auto pid_file = folder / "pids";
    {
        // The inner scope ends the child object's life while its processes still run, so its
        // destructor is what has to stop them.
        auto child =
            ChildProcess::start({test_script("process_tree.sh").string(), pid_file.string()});
        ASSERT_TRUE(eventually_exists(pid_file));
    }
    const auto pids = read_tree_pids(pid_file);
    EXPECT_TRUE(eventually_gone(pids.script));
    EXPECT_TRUE(eventually_gone(pids.child));
}

TEST(ChildProcess, KillsWhatTheChildLeftRunningWhenItEnds) {
    ScratchFolder folder;
    const auto pid_file = folder / "leftover";
    // The shell exits at once with 0 and leaves sleep behind. Its 300 s far exceed the roughly 20
    // s that eventually_gone polls, so sleep cannot pass the check by simply finishing.
    const auto run =
        run_process({"/bin/sh", "-c", "sleep 300 & echo $! > \"$0\"", pid_file.string()}, 30s);

    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit->exit_code, 0);
    EXPECT_TRUE(eventually_gone(std::stol(file_text(pid_file))));
}

} // namespace
} // namespace orvik::platform
