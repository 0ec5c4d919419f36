// Assembly of the application, the data directory and the start/stop hooks.
#include "services/store/job_store.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

TEST(DefaultDataDir, ResolutionOrder) {
    TempDir base;
    // HOME is set for the whole test, so the first two blocks also show that it loses to the other
    // two variables.
    ScopedEnv home("HOME", (base.path() / "home").string());
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", "relative/agent");
        ScopedEnv local("LOCALAPPDATA", (base.path() / "local").string());
        // The configured value wins over LOCALAPPDATA, is resolved against the current directory,
        // and is used as it stands, without an added OrvikPrintAgent folder.
        EXPECT_EQ(default_data_dir(), fs::current_path() / "relative/agent");
    }
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", "");
        ScopedEnv local("LOCALAPPDATA", (base.path() / "local").string());
        // A variable that is set but empty counts as unset, so the choice falls through to
        // LOCALAPPDATA.
        EXPECT_EQ(default_data_dir(), base.path() / "local" / "OrvikPrintAgent");
    }
    {
        ScopedEnv data("ORVIK_PRINT_DATA_DIR", std::nullopt);
        ScopedEnv local("LOCALAPPDATA", "");
        // The same holds for an empty LOCALAPPDATA, which leaves the home directory.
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
    // The lookup normalises its argument too: the spaces, both slashes and the upper case are
    // dropped before comparing.
    EXPECT_TRUE(state.is_origin_allowed(" http://X.EXAMPLE// "));
    // The list passed in is the whole allowlist, so a localhost origin that it does not name is
    // refused.
    EXPECT_FALSE(state.is_origin_allowed("http://localhost:8000"));
    EXPECT_TRUE(state.printer_provider().empty());
}

TEST(CreateApp, AnAbsentOrEmptyDataDirMeansTheDefaultAndARelativeOneIsMadeAbsolute) {
    TempDir base;
    ScopedEnv data("ORVIK_PRINT_DATA_DIR", (base.path() / "configured").string());
    // A missing path and an empty one are different values of the optional, and both must lead to
    // the configured directory.
    for (const auto& given : std::vector<std::optional<fs::path>>{std::nullopt, fs::path()}) {
        auto app = create_app(given, nullptr, false);
        EXPECT_EQ(app->state().data_dir, base.path() / "configured");
        EXPECT_TRUE(fs::is_regular_file(base.path() / "configured" / "jobs.db"));
    }

    // The current directory is changed only while the application is created and put back before
    // the checks. A path kept relative would now point below the old directory, so the checks pass
    // only if it was made absolute at creation.
    const auto previous = fs::current_path();
    fs::current_path(base.path());
    auto app = create_app(fs::path("relative") / "agent", nullptr, false);
    fs::current_path(previous);
    EXPECT_EQ(app->state().data_dir, base.path() / "relative" / "agent");
    EXPECT_TRUE(fs::is_regular_file(base.path() / "relative" / "agent" / "jobs.db"));
}

// An application whose printing interface is missing, with one job left
// "preparing" as an agent that stopped mid-way leaves it: starting the job
// manager puts the job back in the queue (and its worker then fails it).
std::unique_ptr<App> app_with_interrupted_job(const fs::path& data_dir, bool start_manager) {
    PrintingSetup printing;
    printing.modules = []() -> platform::WindowsPrinting& {
        throw std::runtime_error(platform::PRINTING_UNAVAILABLE_MESSAGE);
    };
    auto app = create_app(data_dir, nullptr, start_manager, std::nullopt, std::move(printing));
    JobStore& store = *app->state().store;
    store.create_job({.job_id = "job-1",
                      .batch_id = "batch-1",
                      .filename = "a.pdf",
                      .printer_name = "Office",
                      .source_path = "/nonexistent/a.pdf"});
    // The status is changed after create_app has returned, so the interrupted job is in the store
    // before any server starts the manager.
    store.update_job("job-1", {{"status", "preparing"}});
    return app;
}

std::string status_of_job(App& app) {
    // A missing job or a missing status gives an empty string instead of an exception.
    return app.state().store->get_job("job-1").value_or(Json::object()).value("status", "");
}

TEST(Lifespan, StartsTheManagerOnlyOnceTheServerListens) {
    TempDir base;
    auto app = app_with_interrupted_job(base.path() / "first", true);
    // Creating the application with start_manager set does not yet start the manager, so the job
    // is untouched.
    EXPECT_EQ(status_of_job(*app), "preparing");
    {
        BackgroundServer server(*app);
        // Only a change away from "preparing" is checked, because the worker may already have
        // taken the job from the queue and failed it.
        EXPECT_NE(status_of_job(*app), "preparing");

        // A second application on the port never starts its manager.
        auto second = app_with_interrupted_job(base.path() / "second", true);
        // The port is still held by the first server, so binding fails, and the hook that would
        // requeue the job must not have run by then.
        EXPECT_THROW(BackgroundServer(*second, "127.0.0.1", server.port()), http::BindError);
        EXPECT_EQ(status_of_job(*second), "preparing");
    }
}

TEST(Lifespan, LeavesTheManagerAloneWhenAskedTo) {
    TempDir base;
    // With start_manager false, a full start and stop of the server must leave the job as it was.
    auto app = app_with_interrupted_job(base.path(), false);
    { BackgroundServer server(*app); }
    EXPECT_EQ(status_of_job(*app), "preparing");
}

} // namespace
} // namespace orvik::testing
