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
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;

// The installed agent: a copy of the built executable started from its own
// path; killed and reaped when it goes if it still runs.
class InstalledAgent {
  public:
    InstalledAgent(const fs::path& exe, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const fs::path& stderr_file) {
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("ORVIK_PRINT_", 0) != 0) {
                env_text.emplace_back(*entry);
            }
        }
        for (const auto& [name, value] : environment) {
            env_text.push_back(name + "=" + value);
        }
        std::vector<std::string> argv_text{exe.string()};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~InstalledAgent() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    InstalledAgent(const InstalledAgent&) = delete;
    InstalledAgent& operator=(const InstalledAgent&) = delete;

    int wait() {
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }
    bool running() {
        if (status_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

bool listening_while(InstalledAgent& agent) {
    httplib::Client client("127.0.0.1", 8008);
    client.set_connection_timeout(1, 0);
    for (int attempt = 0; attempt < 600 && agent.running(); ++attempt) {
        if (client.Get("/api/status", {{"Origin", ORIGIN}})) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void execute(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(code, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string schema_of(const fs::path& database) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string schema;
    sqlite3_exec(
        db, "SELECT type || name || coalesce(sql, '') FROM sqlite_master ORDER BY name",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + "\n";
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
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateMode : public AgentProcess {
  protected:
    void SetUp() override {
        if (const auto reason = PrivateCups::unavailable_reason()) {
            GTEST_SKIP() << *reason;
        }
        cups_ = std::make_unique<PrivateCups>();
        fs::create_directories(root_ / "installed");
        fs::copy_file(ORVIK_AGENT_EXE, exe_);
    }

    std::unique_ptr<InstalledAgent> start_agent() {
        auto agent = std::make_unique<InstalledAgent>(exe_, std::vector<std::string>{},
                                                      environment(data_dir_), root_ / "agent.txt");
        EXPECT_TRUE(listening_while(*agent)) << read_file(root_ / "agent.txt");
        return agent;
    }

    // Runs the mode from the build's executable; its exit code.
    int prepare(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--prepare-update", "--target-exe", exe_.string(),
                                           "--result-file", result_.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        AgentRun helper(arguments, {}, root_ / "helper.txt");
        const int status = helper.wait();
        EXPECT_TRUE(WIFEXITED(status)) << read_file(root_ / "helper.txt");
        return WEXITSTATUS(status);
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
    EXPECT_FALSE(client.Get("/api/status"));
    // The executable can now be replaced.
    fs::remove(exe_);
    fs::copy_file(ORVIK_AGENT_EXE, exe_);
}

TEST_F(UpdateMode, WaitsForPendingWorkOfTheRunningAgentWithoutChangingItsDatabase) {
    const auto agent = start_agent();
    const fs::path database = data_dir_ / "jobs.db";
    execute(database, "INSERT INTO documents (id, filename, extension, status, source_path, "
                      "created_at, updated_at) VALUES ('d', 'f', '.pdf', 'analyzing', '/s', "
                      "'t', 't')");
    const std::string schema = schema_of(database);
    const std::vector<std::string> before = entries(data_dir_);

    EXPECT_EQ(prepare({"--data-dir=" + data_dir_.string(), "--timeout=1.5"}), 10);
    EXPECT_EQ(read_file(result_),
              R"({"code": 10, "message": "Printing or document preparation is still active"})");
    EXPECT_TRUE(agent->running());
    EXPECT_EQ(schema_of(database), schema);

    execute(database, "UPDATE documents SET status='ready' WHERE id='d'");
    EXPECT_EQ(prepare({"--data-dir", data_dir_.string(), "--timeout", "0"}), 0);
    EXPECT_FALSE(agent->running());
    EXPECT_EQ(schema_of(database), schema);
    // Nothing beside the database that the agent itself had not put there.
    const std::vector<std::string> after = entries(data_dir_);
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << ::testing::PrintToString(after);
}

TEST_F(UpdateMode, ARelativeDataDirectoryFailsTheCheckWhileTheAgentRuns) {
    const auto agent = start_agent();
    const fs::path relative = fs::relative(data_dir_, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    EXPECT_EQ(prepare({"--data-dir", relative.string()}), 20);
    EXPECT_EQ(read_file(result_).rfind(R"({"code": 20, "message": "ValueError: )", 0), 0u)
        << read_file(result_);
    EXPECT_TRUE(agent->running());
}

TEST_F(UpdateMode, NeverCountsItsOwnProcess) {
    // Started from the target itself, with no agent running: its own image
    // keeps the file busy, and it does not stop itself.
    InstalledAgent helper(exe_,
                          {"--prepare-update", "--target-exe", exe_.string(), "--data-dir",
                           data_dir_.string(), "--result-file", result_.string()},
                          {}, root_ / "helper.txt");
    const int status = helper.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 20);
    EXPECT_EQ(read_file(result_),
              R"({"code": 20, "message": "UpdateError: Installed executable is still locked"})");
}

TEST_F(UpdateMode, NoAgentRunningIsIdleWithoutADatabase) {
    EXPECT_EQ(prepare({"--data-dir", data_dir_.string()}), 0);
    EXPECT_EQ(read_file(result_), R"({"code": 0, "message": "Agent idle; stopped 0 processes"})");
    EXPECT_FALSE(fs::exists(data_dir_));
}

} // namespace
