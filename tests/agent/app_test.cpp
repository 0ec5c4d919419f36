// Assembly of the application, the data directory and the start/stop hooks.
#include "agent/served_app.hpp"
#include "services/job_store.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

TEST(DefaultDataDir, ResolutionOrder) {
    TempDir base;
    ScopedEnv home("HOME", (base.path() / "home").string());
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", "relative/agent");
        ScopedEnv local("LOCALAPPDATA", (base.path() / "local").string());
        EXPECT_EQ(default_data_dir(), fs::current_path() / "relative/agent");
    }
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", "");
        ScopedEnv local("LOCALAPPDATA", (base.path() / "local").string());
        EXPECT_EQ(default_data_dir(), base.path() / "local" / "OrvikPrintAgent");
    }
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", std::nullopt);
        ScopedEnv local("LOCALAPPDATA", "");
        EXPECT_EQ(default_data_dir(), base.path() / "home" / "OrvikPrintAgent");
    }
    {
        // Without HOME the account's home directory from the password database.
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", std::nullopt);
        ScopedEnv local("LOCALAPPDATA", std::nullopt);
        ScopedEnv no_home("HOME", std::nullopt);
        const passwd* account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(default_data_dir(), fs::path(account->pw_dir) / "OrvikPrintAgent");
    }
}

TEST(CreateApp, BuildsTheDataDirectoryTreeAndState) {
    TempDir base;
    const fs::path data_dir = base.path() / "new" / "agent";
    auto app = create_app(data_dir, nullptr, false, std::vector<std::string>{"HTTP://X.example/"});
    EXPECT_TRUE(fs::is_regular_file(data_dir / "jobs.db"));
    EXPECT_TRUE(fs::is_directory(data_dir / "spool"));
    EXPECT_TRUE(fs::is_directory(data_dir / "documents"));
    auto& state = app->state();
    EXPECT_EQ(state.data_dir, data_dir);
    EXPECT_EQ(state.allowed_pair_origins, config::OriginSet{"http://x.example"});
    EXPECT_TRUE(state.is_origin_allowed(" http://X.EXAMPLE// "));
    EXPECT_FALSE(state.is_origin_allowed("http://localhost:8000"));
    EXPECT_TRUE(state.printer_provider().empty());
}

TEST(CreateApp, AnAbsentOrEmptyDataDirMeansTheDefaultAndARelativeOneIsMadeAbsolute) {
    TempDir base;
    ScopedEnv data("ORVIK_PRINT_DATA_DIR", (base.path() / "configured").string());
    for (const auto& given : std::vector<std::optional<fs::path>>{std::nullopt, fs::path()}) {
        auto app = create_app(given, nullptr, false);
        EXPECT_EQ(app->state().data_dir, base.path() / "configured");
        EXPECT_TRUE(fs::is_regular_file(base.path() / "configured" / "jobs.db"));
    }

    const auto previous = fs::current_path();
    fs::current_path(base.path());
    auto app = create_app(fs::path("relative") / "agent", nullptr, false);
    fs::current_path(previous);
    EXPECT_EQ(app->state().data_dir, base.path() / "relative" / "agent");
    EXPECT_TRUE(fs::is_regular_file(base.path() / "relative" / "agent" / "jobs.db"));
}

// Records the hook calls the application makes.
class RecordingManager final : public JobManagerSlot {
  public:
    explicit RecordingManager(std::vector<std::string>& calls) : calls_(calls) {}
    void start() override { calls_.push_back("start"); }
    void stop() override { calls_.push_back("stop"); }
    void notify() override { calls_.push_back("notify"); }

  private:
    std::vector<std::string>& calls_;
};

TEST(Lifespan, StartsTheManagerOnlyOnceTheServerListens) {
    TempDir base;
    std::vector<std::string> calls;
    auto app = create_app(base.path(), nullptr, true);
    app->state().manager = std::make_unique<RecordingManager>(calls);
    {
        BackgroundServer server(*app);
        EXPECT_EQ(calls, std::vector<std::string>{"start"});

        // A second application on the same data directory and port never
        // starts its manager.
        std::vector<std::string> second_calls;
        auto second = create_app(base.path(), nullptr, true);
        second->state().manager = std::make_unique<RecordingManager>(second_calls);
        EXPECT_THROW(BackgroundServer(*second, "127.0.0.1", server.port()), http::BindError);
        EXPECT_TRUE(second_calls.empty());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));
}

TEST(Lifespan, LeavesTheManagerAloneWhenAskedTo) {
    TempDir base;
    std::vector<std::string> calls;
    auto app = create_app(base.path(), nullptr, false);
    app->state().manager = std::make_unique<RecordingManager>(calls);
    { BackgroundServer server(*app); }
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace orvik::testing
