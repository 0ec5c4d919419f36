// The passes and the decision of prepare_update over a fake facility, fake
// probes and a clock that only the pauses move.
#include "common/errors.hpp"
#include "services/update/update_helper.hpp"
#include "support/temp_dir.hpp"
#include "update/fake_agent_processes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace orvik;
using orvik::testing::FakeAgentProcesses;
using orvik::testing::TempDir;
namespace fs = std::filesystem;

// Drives prepare_update with processes, queue, spool and time all replaced by doubles. run()
// builds a new environment for each call, but its callbacks read and write the fixture's members,
// so a test scripts the outcome by adding processes and setting queue_pending, spool_pending or
// on_pause before it calls run(). The pending functions receive the number of pauses so far, which
// lets an answer change from one pass to the next. Nothing sleeps: a pause only moves now_
// forward. What probes_, pauses_ and processes_ record adds up over several runs in one test
// unless the test clears it.
class PrepareUpdate : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so dir_ must stay ahead of exe_ and
    // exe_ ahead of target_. No file is created at exe_; tests that need one write it themselves.
    PrepareUpdate()
        : exe_(dir_.path() / "orvik-print-agent"), target_(platform::canonical_path(exe_)) {}

    // Wraps every call in the same leak check: whatever the result, all process handles must be
    // closed by the time prepare_update returns. The checks are EXPECTs, so a failing one still
    // lets the caller compare the result.
    UpdateResult run(double timeout) {
        UpdateEnvironment environment;
        environment.processes = &processes_;
        environment.queue_probe = [this](const fs::path& data_dir) {
            probes_.push_back("queue");
            EXPECT_EQ(data_dir, data_dir_);
            // The count is 0 in the first pass, 1 in the second and so on, because pauses_ grows
            // only between passes.
            return queue_pending(static_cast<int>(pauses_.size()));
        };
        environment.spool_probe = [this] {
            probes_.push_back("spool");
            return spool_pending(static_cast<int>(pauses_.size()));
        };
        environment.clock = [this] { return now_; };
        environment.pause = [this](double seconds) {
            // Checked before time moves, so a pass that goes to wait with handles still open is
            // caught at that very pause and not only at the end of the run.
            EXPECT_EQ(processes_.open_handles(), 0u) << "handles kept across a pause";
            // The time is stored before it advances, so pauses_ holds the moment each pause began.
            // The count given to on_pause already includes the current pause: the first call gets
            // 1.
            pauses_.push_back(now_);
            now_ += seconds;
            if (on_pause) {
                on_pause(static_cast<int>(pauses_.size()));
            }
        };
        const UpdateResult result = prepare_update(exe_, data_dir_, timeout, environment);
        EXPECT_EQ(processes_.open_handles(), 0u) << "handles left open";
        return result;
    }

    TempDir dir_;
    fs::path exe_;
    std::string target_;
    // The fake queue probe only compares this path with the one passed through prepare_update and
    // opens nothing there.
    fs::path data_dir_ = "/var/data/orvik";
    FakeAgentProcesses processes_;
    // By the number of pauses so far.
    std::function<bool(int)> queue_pending = [](int) { return false; };
    std::function<bool(int)> spool_pending = [](int) { return false; };
    // Empty unless a test sets it, hence the check before the call. It runs after the clock has
    // moved and before the next pass, which makes it the place to change the world while
    // prepare_update waits.
    std::function<void(int)> on_pause;
    double now_ = 1000;
    std::vector<double> pauses_;
    std::vector<std::string> probes_;
};

TEST_F(PrepareUpdate, RefusesATargetNotNamedAsTheAgent) {
    fs::create_directories(dir_.path() / "bin");
    std::ofstream(dir_.path() / "bin" / "other-program") << "x";
    // The link itself has the right name but leads to other-program, so it has to be refused for
    // its destination. The opposite case, a differently named link to the real agent, is accepted
    // in the next test.
    fs::create_symlink(dir_.path() / "bin" / "other-program", dir_.path() / "orvik-print-agent");
    for (const fs::path& exe :
         {dir_.path() / "agent.exe", dir_.path() / "orvik-print-agent.old",
          dir_.path() / "ORVIK-PRINT-AGENT", dir_.path() / "orvik-print-agent", fs::path()}) {
        exe_ = exe;
        EXPECT_EQ(run(60), (UpdateResult{20, "Invalid installed agent path"})) << exe;
    }
    // All five paths are refused before any process is looked up.
    EXPECT_EQ(processes_.matching_calls, 0);
}

TEST_F(PrepareUpdate, AcceptsALinkThatResolvesToTheAgent) {
    fs::create_directories(dir_.path() / "real");
    std::ofstream(dir_.path() / "real" / "orvik-print-agent") << "x";
    fs::create_symlink(dir_.path() / "real" / "orvik-print-agent", dir_.path() / "current");
    exe_ = dir_.path() / "current";
    // Registered under the resolved path and not under the link, so stopping it shows that the
    // lookup used the link's destination.
    const int id =
        processes_.add(platform::canonical_path(dir_.path() / "real" / "orvik-print-agent"));
    EXPECT_EQ(run(60), (UpdateResult{0, "Agent idle; stopped 1 processes"}));
    EXPECT_EQ(processes_.terminated, std::vector<int>{id});
}

TEST_F(PrepareUpdate, NotRunningIsIdleWithoutReadingTheQueue) {
    // This image begins with the whole target path, so comparing only the beginning would wrongly
    // count it as the agent.
    processes_.add(target_ + ".other");
    EXPECT_EQ(run(60), (UpdateResult{0, "Agent idle; stopped 0 processes"}));
    EXPECT_TRUE(probes_.empty());
    EXPECT_TRUE(processes_.stop_calls.empty());
}

TEST_F(PrepareUpdate, NotRunningButLockedFails) {
    processes_.file_held_elsewhere = true;
    // Nothing was stopped, so the code is 20. The same message after a successful stop comes with
    // 21, as StillLockedAfterStoppingIsAStopFailure shows.
    EXPECT_EQ(run(60), (UpdateResult{20, "UpdateError: Installed executable is still locked"}));
}

TEST_F(PrepareUpdate, IdleAgentIsStoppedInTheOrderFound) {
    const int first = processes_.add(target_);
    processes_.add("/usr/bin/unrelated");
    const int second = processes_.add(target_);
    // A timeout of 0 forbids waiting but not the first pass, so an idle agent is still stopped.
    EXPECT_EQ(run(0), (UpdateResult{0, "Agent idle; stopped 2 processes"}));
    EXPECT_EQ(processes_.terminated, (std::vector<int>{first, second}));
    // Nothing pending: queue, then spool, probed twice.
    EXPECT_EQ(probes_, (std::vector<std::string>{"queue", "spool", "queue", "spool"}));
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(PrepareUpdate, PendingWorkWaitsInPassesOneSecondApartUntilTheDeadline) {
    processes_.add(target_);
    queue_pending = [](int) { return true; };
    EXPECT_EQ(run(5), (UpdateResult{10, "Printing or document preparation is still active"}));
    // Starting at 1000 with a timeout of 5, the deadline is 1005. Passes run at 1000, 1001 and so
    // on up to 1005, which makes six lookups with five pauses between them; the pass at 1005 still
    // finds work and gives up without pausing again.
    EXPECT_EQ(pauses_, (std::vector<double>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(processes_.matching_calls, 6);
    EXPECT_TRUE(processes_.stop_calls.empty());
    // A pending queue spares the spool probe and the second probing.
    EXPECT_EQ(probes_, std::vector<std::string>(6, "queue"));
}

TEST_F(PrepareUpdate, NoTimeoutIsBusyAtTheFirstPendingPass) {
    processes_.add(target_);
    spool_pending = [](int) { return true; };
    // A negative timeout acts like zero: one pass is made, and pending work ends it as busy
    // without a pause.
    for (const double timeout : {0.0, -3.0}) {
        pauses_.clear();
        EXPECT_EQ(run(timeout).code, 10) << timeout;
        EXPECT_TRUE(pauses_.empty());
    }
    EXPECT_TRUE(processes_.terminated.empty());
}

TEST_F(PrepareUpdate, WorkFoundOnlyByTheSecondProbingCounts) {
    processes_.add(target_);
    int spool_calls = 0;
    // Both probings belong to one pass, where the pause count stays 0, so this script counts its
    // own calls instead: the first spool probe answers false and the second true.
    spool_pending = [&](int) { return ++spool_calls == 2; };
    EXPECT_EQ(run(0).code, 10);
    EXPECT_EQ(probes_, (std::vector<std::string>{"queue", "spool", "queue", "spool"}));
}

TEST_F(PrepareUpdate, AJobFinishingWhileWaitingLetsTheNextPassStop) {
    const int id = processes_.add(target_);
    // Pending at 0 and 1 pauses and idle at 2, so the third pass is the one that stops the agent.
    queue_pending = [](int pauses) { return pauses < 2; };
    EXPECT_EQ(run(60), (UpdateResult{0, "Agent idle; stopped 1 processes"}));
    EXPECT_EQ(pauses_.size(), 2u);
    EXPECT_EQ(processes_.terminated, std::vector<int>{id});
}

TEST_F(PrepareUpdate, AnAgentExitingWhileWaitingIsIdleWithNothingStopped) {
    const int id = processes_.add(target_);
    queue_pending = [](int) { return true; };
    on_pause = [&](int pauses) {
        // The process ends during the third pause, so the fourth pass finds none. The queue would
        // still answer pending, yet the result is idle, because an agent that is not running is
        // settled before the queue is read.
        if (pauses == 3) {
            processes_.process(id).alive = false;
        }
    };
    EXPECT_EQ(run(60), (UpdateResult{0, "Agent idle; stopped 0 processes"}));
    EXPECT_EQ(pauses_.size(), 3u);
    EXPECT_TRUE(processes_.stop_calls.empty());
}

TEST_F(PrepareUpdate, AProcessEndedBetweenIdentificationAndStopCountsWithoutTermination) {
    const int gone = processes_.add(target_);
    const int running = processes_.add(target_);
    // The queue probe runs after the processes have been identified and before they are stopped,
    // so it serves here as the hook for ending one in between.
    queue_pending = [&](int) {
        processes_.process(gone).alive = false;
        return false;
    };
    // Both count as stopped, since stop() was called for both without failing, while only the one
    // still running had to be terminated.
    EXPECT_EQ(run(60), (UpdateResult{0, "Agent idle; stopped 2 processes"}));
    EXPECT_EQ(processes_.stop_calls, (std::vector<int>{gone, running}));
    EXPECT_EQ(processes_.terminated, std::vector<int>{running});
}

// One way for stop() to fail, which of two processes it strikes, and the result expected. The name
// becomes part of the test's name, where GoogleTest accepts only letters, digits and underscores.
struct StopFailure {
    const char* name;
    bool first; // the failing process is the first one found
    std::function<void(orvik::testing::FakeProcess&)> spoil;
    UpdateResult expected;
};

class PrepareUpdateStopFailure : public PrepareUpdate,
                                 public ::testing::WithParamInterface<StopFailure> {};

// When the first process fails, nothing has been stopped yet and the code is 20; when the second
// fails, the first has already ended and the code is 21. The message is the same in both.
TEST_P(PrepareUpdateStopFailure, EndsWithCodeByWhetherAProcessWasStopped) {
    const int first = processes_.add(target_);
    const int second = processes_.add(target_);
    const int failing = GetParam().first ? first : second;
    queue_pending = [&](int) {
        // Spoiled from within the probe so that identification still sees a normal process. The
        // queue is probed twice before stopping, so spoil must be harmless when repeated.
        GetParam().spoil(processes_.process(failing));
        return false;
    };
    EXPECT_EQ(run(60), GetParam().expected);
    // The failing process is the last one tried: when the first fails, the second is left alone.
    EXPECT_EQ(processes_.stop_calls.back(), failing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareUpdateStopFailure,
    ::testing::Values(StopFailure{"IdentityChangedFirst",
                                  true,
                                  [](auto& p) { p.image_at_stop = "/usr/bin/recycled"; },
                                  {20, "UpdateError: Process identity changed"}},
                      StopFailure{"IdentityChangedLater",
                                  false,
                                  [](auto& p) { p.image_at_stop = "/usr/bin/recycled"; },
                                  {21, "UpdateError: Process identity changed"}},
                      StopFailure{"DidNotStopFirst",
                                  true,
                                  [](auto& p) { p.ignores_stop = true; },
                                  {20, "UpdateError: Installed agent did not stop"}},
                      StopFailure{"DidNotStopLater",
                                  false,
                                  [](auto& p) { p.ignores_stop = true; },
                                  {21, "UpdateError: Installed agent did not stop"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(PrepareUpdate, StillLockedAfterStoppingIsAStopFailure) {
    processes_.add(target_);
    processes_.file_held_elsewhere = true;
    EXPECT_EQ(run(60), (UpdateResult{21, "UpdateError: Installed executable is still locked"}));
    EXPECT_EQ(processes_.terminated.size(), 1u);
}

TEST_F(PrepareUpdate, ProbeAndLookupFailuresAreCheckFailures) {
    processes_.add(target_);
    // The return type has to be written out: a lambda that only throws would be deduced as
    // returning void and could not be stored in a function returning bool.
    queue_pending = [](int) -> bool { throw NotFoundError(QUEUE_UNAVAILABLE); };
    EXPECT_EQ(run(60), (UpdateResult{20, "NotFoundError: Local print queue is unavailable"}));

    queue_pending = [](int) { return false; };
    spool_pending = [](int) -> bool {
        throw platform::WindowsError(platform::ERROR_GEN_FAILURE, "EnumPrinters: no scheduler");
    };
    EXPECT_EQ(run(60), (UpdateResult{20, "WindowsError: EnumPrinters: no scheduler"}));

    // spool_pending still throws at this point, so getting the lookup's message also shows that
    // the lookup comes before the probes.
    processes_.fail_matching = [] {
        throw platform::ProcessLookupError(13, platform::CANNOT_IDENTIFY_PROCESS);
    };
    EXPECT_EQ(run(60), (UpdateResult{20, "OSError: Cannot identify process (error 13)"}));
    EXPECT_TRUE(processes_.terminated.empty());
}

// The prefix is not always the C++ type's name: std::invalid_argument is reported as ValueError
// and a plain std::runtime_error as Error.
TEST(UpdateFailureMessage, NamesTheKindBeforeTheText) {
    EXPECT_EQ(update_failure_message(UpdateError(QUEUE_UNRECOGNIZED)),
              "UpdateError: Unrecognized print queue");
    EXPECT_EQ(update_failure_message(std::runtime_error("boom")), "Error: boom");
    EXPECT_EQ(update_failure_message(std::invalid_argument("relative")), "ValueError: relative");
}

} // namespace
