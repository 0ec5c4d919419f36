// Where warnings go: a replaced sink is never called once replaced, and the
// log file's lines, rights and rotation.
#include "common/log_file.hpp"
#include "common/logging.hpp"
#include "support/document_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the sink, capture and file tests; its name is the text that the last test looks for in
// front of the message.
const Logger test_log("tests.logging");

// Holds one warning inside the sink on a writer thread while a second thread tries to replace that
// sink. The mutex, the condition variable and the two flags fix the order: the call enters, the
// replacement starts, the call is released, and then both threads can end.
TEST(LogSink, ReplacingTheSinkWaitsForACallInFlight) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // The sink refers to locals of this test, so it has to be out of use before they go; the
    // replacer thread puts the previous sink back.
    LogSink previous = set_log_sink([&](const LogRecord&) {
        std::unique_lock hold(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test thread can set the flag while this call is still
        // in flight.
        changed.wait(hold, [&] { return released; });
    });
    std::thread writer([] { test_log.warning("in flight"); });
    {
        std::unique_lock hold(mutex);
        // Without this wait the replacement could come first; the warning would then miss this
        // sink, and nothing would be in flight to wait for.
        changed.wait(hold, [&] { return entered; });
    }
    std::atomic<bool> replaced = false;
    std::thread replacer([&] {
        set_log_sink(std::move(previous));
        replaced = true;
    });
    // Gives a replacement that does not wait enough time to set the flag and be noticed.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(replaced) << "the sink was replaced while a call was still inside it";
    {
        // The lock ends with this block, before the joins, because the writer must take the mutex
        // again to leave its wait.
        std::lock_guard hold(mutex);
        released = true;
    }
    changed.notify_all();
    writer.join();
    replacer.join();
    EXPECT_TRUE(replaced);
}

// Threads keep logging while captures come and go: each capture sees only
// its logger's records, and none is written after the capture ended (the
// sanitizer build reports a write into a capture that is gone).
TEST(LogCapture, CollectsOneLoggerWhileOthersLogFromOtherThreads) {
    std::atomic<bool> stop = false;
    const Logger other("tests.other");
    std::vector<std::thread> writers;
    for (int index = 0; index < 4; ++index) {
        writers.emplace_back([&, index] {
            while (!stop) {
                (index % 2 ? other : test_log).warning("noise");
                std::this_thread::sleep_for(100us);
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        // Each round begins and ends a capture while the writers go on. A round that collects
        // nothing passes too, since the check concerns whose records arrive and not how many.
        LogCapture capture("tests.other");
        std::this_thread::sleep_for(1ms);
        for (const LogRecord& record : capture.records()) {
            ASSERT_EQ(record.logger, "tests.other");
        }
    }
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
}

TEST(LogFile, WritesOneLineWithTimeLevelLoggerAndMessage) {
    const LogRecord record{"services.job_manager", "WARNING", "first line\nsecond line"};
    using namespace std::chrono;
    const sys_days day = year{2024} / February / 29;
    // The fraction is padded to six digits, so 42 microseconds read 000042, and the line break in
    // the message becomes a space to keep one record on one line.
    EXPECT_EQ(log_line(record, day + hours(13) + minutes(5) + seconds(9) + microseconds(42)),
              "2024-02-29T13:05:09.000042Z WARNING services.job_manager: first line second "
              "line\n");
}

TEST(LogFile, IsPrivateAndAppendsAcrossOpens) {
    const TempDir dir;
    const fs::path path = dir.path() / "agent.log";
    // Each temporary closes its file at the end of the statement, so the second open meets an
    // existing file and must add to it.
    LogFile(path).write({"a", "WARNING", "one"});
    LogFile(path).write({"b", "WARNING", "two"});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The times may be anything without spaces, but the match covers the whole file, so a third
    // line would fail it.
    const std::regex lines(R"(\S+Z WARNING a: one\n\S+Z WARNING b: two\n)");
    EXPECT_TRUE(std::regex_match(read_file(path), lines)) << read_file(path);
}

TEST(LogFile, RotatesBySizeAndKeepsTheNewestFiles) {
    const TempDir dir;
    const fs::path path = dir.path() / "agent.log";
    const std::string message(60, 'x'); // about 100 bytes a line
    {
        LogFile file(path, 1000, 3);
        for (int index = 0; index < 45; ++index) {
            file.write({"n", "WARNING", message + std::to_string(index)});
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), 1000u) << entry.path();
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"agent.log", "agent.log.1", "agent.log.2"}));
    // The newest line is in the file itself, the oldest ones are gone.
    EXPECT_NE(read_file(path).find(message + "44\n"), std::string::npos);
    // Nine lines of 102 bytes fit in a file: lines 18 to 44 are kept.
    const auto holds = [&](const char* name, int line) {
        return read_file(dir.path() / name).find(" n: " + message + std::to_string(line) + "\n") !=
               std::string::npos;
    };
    EXPECT_TRUE(holds("agent.log.1", 27));
    EXPECT_FALSE(holds("agent.log.1", 26));
    EXPECT_TRUE(holds("agent.log.2", 18));
    EXPECT_FALSE(holds("agent.log.2", 17));
}

TEST(LogFile, DefaultDestinationWritesToTheFileUntilItIsRemoved) {
    const TempDir dir;
    const fs::path path = dir.path() / "agent.log";
    // The earlier destination is kept and put back before the second warning, which must therefore
    // be absent from this file.
    auto previous = set_log_file(std::make_shared<LogFile>(path));
    test_log.warning("to the file");
    set_log_file(std::move(previous));
    test_log.warning("not to the file");
    const std::string written = read_file(path);
    EXPECT_NE(written.find("tests.logging: to the file"), std::string::npos) << written;
    EXPECT_EQ(written.find("not to the file"), std::string::npos);
}

} // namespace
} // namespace orvik::testing
