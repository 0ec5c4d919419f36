// The update mode's Windows process facility under Wine: an installed copy of
// the agent, started under Wine, is found by EnumProcesses and
// QueryFullProcessImageNameW and stopped by the installer's --prepare-update
// run, which then reports success.
#include "wine/agent_under_wine.hpp"

#include "support/document_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateModeUnderWine : public AgentUnderWine {};

TEST_F(UpdateModeUnderWine, StopsTheIdleInstalledAgent) {
    const fs::path installed = prefix().profile() / "AppData" / "Local" / "Programs" / "Orvik";
    fs::create_directories(installed);
    // The installer's name for the agent, the one the update mode looks for.
    const fs::path exe = installed / "OrvikPrintAgent.exe";
    fs::copy_file(windows_build_dir() / "orvik-print-agent.exe", exe);
    const fs::path data_dir = prefix().profile() / "بيانات الوكيل";
    const fs::path result = prefix().profile() / "result.json";

    auto agent =
        prefix().start({windows_path(exe)}, {{"ORVIK_PRINT_DISABLE_TRAY", "1"},
                                             {"ORVIK_PRINT_DATA_DIR", windows_path(data_dir)}});
    httplib::Client client = http_client();
    client.set_connection_timeout(1s);
    bool listening = false;
    for (int attempt = 0; attempt < 600 && !listening; ++attempt) {
        const auto reply = client.Get("/api/status", {{"Origin", ORIGIN}});
        listening = reply && reply->status == 200;
        if (!listening && agent.wait_for(200ms)) {
            FAIL() << "the installed agent ended under Wine\n" << prefix().log();
        }
    }
    ASSERT_TRUE(listening) << prefix().log();

    const auto helper = prefix().run({windows_path(windows_build_dir() / "orvik-print-agent.exe"),
                                      "--prepare-update", "--target-exe", windows_path(exe),
                                      "--data-dir", windows_path(data_dir), "--timeout", "20",
                                      "--result-file", windows_path(result)},
                                     120s);
    ASSERT_TRUE(helper.exit) << "the update helper did not finish\n" << prefix().log();
    EXPECT_EQ(helper.exit->exit_code, 0) << read_file(result) << prefix().log();
    EXPECT_EQ(read_file(result), R"({"code": 0, "message": "Agent idle; stopped 1 processes"})");
    EXPECT_TRUE(agent.wait_for(10s)) << "the installed agent still runs";
    EXPECT_FALSE(client.Get("/api/status", {{"Origin", ORIGIN}}));
}

} // namespace
