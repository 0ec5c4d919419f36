// The update mode of the built executable against a real agent installed
// under the agent's name in a folder of the test's own, with a private CUPS
// scheduler as the machine's print queues.
#include "e2e/agent_run.hpp"
#include "support/private_cups.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;

// Works on the agent's database through a second connection while the agent has it open. The busy
// timeout waits up to 10 s for a lock to clear, where SQLite would otherwise answer SQLITE_BUSY at
// once. A failed open returns from this helper only; the calling test goes on with the failure
// recorded.
void execute(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(code, SQLITE_OK) << (error ? error : "") << " in " << sql;
    // sqlite3_exec allocates the error text, so it is freed by SQLite's own function, and only
    // after the check above has printed it. Null, as after a success, is accepted.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Gives the schema as one text to compare before and after a run: a line for each object, sorted
// by name so that equal schemas give equal texts. Opening read-only keeps the reading itself from
// creating or changing the database.
std::string schema_of(const fs::path& database) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string schema;
    // SQLite stores no SQL for the indexes it makes itself, and joining a null would turn the
    // whole row into null; coalesce keeps the type and name of such rows.
    sqlite3_exec(
        db, "SELECT type || name || coalesce(sql, '') FROM sqlite_master ORDER BY name",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + "\n";
            // Any other value would make sqlite3_exec stop after this row.
            return 0;
        },
        &schema, nullptr);
    sqlite3_close(db);
    return schema;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is read in no particular order, and std::includes needs both of its ranges
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Two copies of the executable are in play: the agent runs from exe_, the installed copy, while
// prepare() runs the build's own file against it. The helper therefore does not itself keep the
// target busy.
class UpdateMode : public AgentProcess {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so no test runs with cups_ still null.
        if (const auto reason = PrivateCups::unavailable_reason()) {
            GTEST_SKIP() << *reason;
        }
        cups_ = std::make_unique<PrivateCups>();
        // copy_file does not create the folder it copies into.
        fs::create_directories(root_ / "installed");
        fs::copy_file(ORVIK_AGENT_EXE, exe_);
    }

    // The last argument makes the process run from the installed copy, the same path that
    // prepare() passes as --target-exe.
    std::unique_ptr<AgentRun> start_agent() {
        auto agent = std::make_unique<AgentRun>(std::vector<std::string>{}, environment(data_dir_),
                                                root_ / "agent.txt", exe_);
        EXPECT_TRUE(wait_until_listening(*agent)) << read_file(root_ / "agent.txt");
        return agent;
    }

    // Runs the mode from the build's executable; its exit code.
    int prepare(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--prepare-update", "--target-exe", exe_.string(),
                                           "--result-file", result_.string()};
        // The extra arguments come last; a test chooses the data directory and the timeout through
        // them.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        AgentRun helper(arguments, {}, root_ / "helper.txt");
        const orvik::platform::ProcessExit ended = helper.wait();
        EXPECT_TRUE(ended.exit_code.has_value()) << read_file(root_ / "helper.txt");
        // A helper that ended without an exit code gives -1, which equals none of the codes
        // expected here (0, 10 and 20).
        return ended.exit_code.value_or(-1);
    }

    std::unique_ptr<PrivateCups> cups_;
    fs::path exe_ = root_ / "installed" / "orvik-print-agent";
    fs::path data_dir_ = root_ / "data";
    fs::path result_ = root_ / "result.json";
};

TEST_F(UpdateMode, StopsAnIdleRunningAgent) {
    const auto agent = start_agent();
    EXPECT_EQ(prepare({"--data-dir", data_dir_.string(), "--timeout", "5"}), 0);
    EXPECT_EQ(read_file(result_), R"({"code": 0, "message": "Agent idle; stopped 1 processes"})");
    EXPECT_FALSE(agent->running());
    httplib::Client client("127.0.0.1", 8008);
    client.set_connection_timeout(1, 0);
    // A result without a response converts to false: nothing answers on the agent's port any more.
    EXPECT_FALSE(client.Get("/api/status"));
    // The executable can now be replaced.
    fs::remove(exe_);
    // copy_file fails on an existing target, so the old file has to be removed first.
    fs::copy_file(ORVIK_AGENT_EXE, exe_);
}

TEST_F(UpdateMode, WaitsForPendingWorkOfTheRunningAgentWithoutChangingItsDatabase) {
    const auto agent = start_agent();
    const fs::path database = data_dir_ / "jobs.db";
    // The row is written behind the agent's back as its pending work. It stays 'analyzing' until
    // the UPDATE below, so the first run must give up after 1.5 s with code 10 and leave the agent
    // alive.
    execute(database, "INSERT INTO documents (id, filename, extension, status, source_path, "
                      "created_at, updated_at) VALUES ('d', 'f', '.pdf', 'analyzing', '/s', "
                      "'t', 't')");
    const std::string schema = schema_of(database);
    // Taken while the agent runs, so files that exist only while the database is open are in the
    // list.
    const std::vector<std::string> before = entries(data_dir_);

    EXPECT_EQ(prepare({"--data-dir=" + data_dir_.string(), "--timeout=1.5"}), 10);
    EXPECT_EQ(read_file(result_),
              R"({"code": 10, "message": "Printing or document preparation is still active"})");
    EXPECT_TRUE(agent->running());
    EXPECT_EQ(schema_of(database), schema);

    execute(database, "UPDATE documents SET status='ready' WHERE id='d'");
    // With a timeout of 0 there is no time to wait: the agent must count as idle as soon as the
    // row is 'ready'. This run also passes its options as separate words, the first one with "=".
    EXPECT_EQ(prepare({"--data-dir", data_dir_.string(), "--timeout", "0"}), 0);
    EXPECT_FALSE(agent->running());
    EXPECT_EQ(schema_of(database), schema);
    // Nothing beside the database that the agent itself had not put there.
    const std::vector<std::string> after = entries(data_dir_);
    // True when each name in `after` is also in `before`. Files may disappear when the agent
    // closes its database, so the lists need not be equal, but no new name may appear.
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << ::testing::PrintToString(after);
}

TEST_F(UpdateMode, ARelativeDataDirectoryFailsTheCheckWhileTheAgentRuns) {
    const auto agent = start_agent();
    const fs::path relative = fs::relative(data_dir_, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    EXPECT_EQ(prepare({"--data-dir", relative.string()}), 20);
    // rfind with position 0 looks only at the start of the text, so this checks a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(read_file(result_).rfind(R"({"code": 20, "message": "ValueError: )", 0), 0u)
        << read_file(result_);
    EXPECT_TRUE(agent->running());
}

// prepare() would start the build's file, so the helper is launched here directly, with exe_ as
// both its own image and its target.
TEST_F(UpdateMode, NeverCountsItsOwnProcess) {
    // Started from the target itself, with no agent running: its own image
    // keeps the file busy, and it does not stop itself.
    AgentRun helper({"--prepare-update", "--target-exe", exe_.string(), "--data-dir",
                     data_dir_.string(), "--result-file", result_.string()},
                    {}, root_ / "helper.txt", exe_);
    const orvik::platform::ProcessExit ended = helper.wait();
    EXPECT_EQ(ended.exit_code, 20);
    EXPECT_EQ(read_file(result_),
              R"({"code": 20, "message": "UpdateError: Installed executable is still locked"})");
}

TEST_F(UpdateMode, NoAgentRunningIsIdleWithoutADatabase) {
    EXPECT_EQ(prepare({"--data-dir", data_dir_.string()}), 0);
    EXPECT_EQ(read_file(result_), R"({"code": 0, "message": "Agent idle; stopped 0 processes"})");
    // Neither SetUp nor this test creates the data directory, so finding it here would mean that
    // the helper had made it.
    EXPECT_FALSE(fs::exists(data_dir_));
}

} // namespace
