// The Windows installer (scripts/windows/package.sh) run for real under Wine,
// each case in a fresh prefix: a silent install, an upgrade from an older
// version while the installed agent is idle and while it still prints, and
// the uninstaller with and without /PURGE.
//
// The older version's installer is a second build of the tree with
// ORVIK_VERSION (scripts/test.sh's Windows step); ORVIK_PREVIOUS_SETUP names
// it.
#include "wine/agent_under_wine.hpp"

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "config/settings.hpp"
#include "support/document_fixtures.hpp"
#include "support/private_cups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using orvik::Json;
using namespace std::chrono_literals;

// Both keys lie under HKCU, so the cases check an installation for the current user and read
// nothing machine-wide.
constexpr const char* UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvikPrintAgent";
constexpr const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// One name serves twice in the busy case: for the CUPS queue it adds and as the printer_name of
// its jobs. The two have to agree for the jobs to reach that queue.
constexpr const char* QUEUE = "orvik-wine-ps";
// The installer's exit code when the installed agent is still busy.
constexpr int SETUP_BUSY = 10;

// Only composes the path, "0.9.0" giving orvik-print-agent-setup-0.9.0.exe in the build folder.
// Whether the file exists is for the caller to check.
fs::path setup_of(const std::string& version) {
    return windows_build_dir() / ("orvik-print-agent-setup-" + version + ".exe");
}

// An unset and an empty variable both give nullopt. A relative path is resolved against the
// working directory, but the file itself is not looked for here; UpgradeUnderWine::SetUp does
// that.
std::optional<fs::path> previous_setup() {
    const char* configured = std::getenv("ORVIK_PREVIOUS_SETUP");
    if (configured == nullptr || std::string(configured).empty()) {
        return std::nullopt;
    }
    return fs::absolute(configured);
}

// "orvik-print-agent-setup-0.9.0.exe" -> "0.9.0"
std::string version_of_setup(const fs::path& setup) {
    // stem() drops only ".exe", the last extension, so the dots of the version stay. The cut is at
    // the last hyphen, so the version itself must not contain one. Without a hyphen, npos + 1
    // wraps to 0 and the whole stem comes back.
    const std::string stem = setup.stem().string();
    return stem.substr(stem.rfind('-') + 1);
}

// Adds to the Wine prefix what the installer cases share: running a setup, reading the registry
// and checking the installed or removed state. It never starts an agent itself; the agent these
// cases talk to is the one that the installer starts.
class InstallerUnderWine : public AgentUnderWine {
  protected:
    void SetUp() override {
        AgentUnderWine::SetUp();
        // A skip or a fatal failure in the base's SetUp only returns from that function, so its
        // outcome has to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        current_setup_ = setup_of(std::string(orvik::config::APP_VERSION));
        ASSERT_TRUE(fs::is_regular_file(current_setup_))
            << current_setup_ << " is missing; scripts/build-windows.sh builds it";
    }

    fs::path install_dir() {
        return prefix().profile() / "AppData" / "Local" / "Programs" / "Orvik Print Agent";
    }
    fs::path shortcut() {
        return prefix().profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
               "Programs" / "Orvik Print Agent.lnk";
    }

    // Runs `arguments` under Wine; the exit code, or nullopt on time-out.
    std::optional<int> run(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& variables = {}) {
        // The installer starts the agent, so settings meant for the agent are given to the
        // installer's run. These defaults go in first, and an entry of `variables` with the same
        // name replaces its default. Without auto-approval, pair() would have nobody to approve
        // it.
        std::map<std::string, std::string> environment{{"ORVIK_PRINT_DISABLE_TRAY", "1"},
                                                       {"ORVIK_PRINT_AUTO_APPROVE", "1"}};
        for (const auto& [name, value] : variables) {
            environment[name] = value;
        }
        const auto ran = prefix().run(arguments, 300s, environment);
        // A program that did not end and one that ended without an exit code both become nullopt.
        // That compares unequal to every expected code, so the callers' comparisons with 0 or
        // SETUP_BUSY fail on a time-out as well.
        if (!ran.exit || !ran.exit->exit_code) {
            return std::nullopt;
        }
        return *ran.exit->exit_code;
    }
    // /S comes before the extra switches because no case could answer a dialog. `variables` is for
    // settings that the started agent needs too, such as CUPS_SERVER.
    std::optional<int> install(const fs::path& setup, const std::vector<std::string>& switches = {},
                               const std::map<std::string, std::string>& variables = {}) {
        std::vector<std::string> arguments{windows_path(setup), "/S"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return run(arguments, variables);
    }

    // The value of `name` under `key` as `reg query` prints it; nullopt when
    // there is none.
    std::optional<std::string> registry_value(const std::string& key, const std::string& name) {
        // reg.exe's output is collected in this file through ORVIK_WINE_LOG. The file is reused
        // for every query, so the old one is removed first; otherwise a query that wrote nothing
        // would be answered with the previous value.
        const fs::path output = prefix().profile() / "reg-query.txt";
        std::error_code ignored;
        fs::remove(output, ignored);
        const auto ran = prefix().run({"C:\\windows\\system32\\reg.exe", "query", key, "/v", name},
                                      60s, {{"ORVIK_WINE_LOG", output.string()}});
        if (!ran.exit || ran.exit->exit_code != 0 || !fs::exists(output)) {
            return std::nullopt;
        }
        std::istringstream lines(read_file(output));
        for (std::string line; std::getline(lines, line);) {
            // A matching line looks like "    DisplayVersion    REG_SZ    0.9.0". Asking for the
            // four spaces and "REG_" after the name passes over the line with the key and any
            // longer name that merely begins with this one.
            const std::size_t at = line.find(name + "    REG_");
            if (at == std::string::npos) {
                continue;
            }
            // The search starts at the type, so the next four spaces are the gap before the data;
            // in the example the result is "0.9.0". Only that first gap counts, and later spaces
            // stay in the value. A line without the gap gives an empty string, not nullopt.
            // Numbers stay as text, which is why a DWORD of 1 is compared with "0x1".
            const std::size_t value = line.find("    ", line.find("REG_", at));
            std::string text = value == std::string::npos ? "" : line.substr(value + 4);
            // getline removes the "\n" of a Windows line end but leaves the "\r", which would
            // spoil every exact comparison.
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
                text.pop_back();
            }
            return text;
        }
        return std::nullopt;
    }

    // The version that the agent on 127.0.0.1:8008 reports, waiting up to
    // two minutes for one that reports `expected`.
    std::string wait_for_agent_version(const std::string& expected) {
        // Returns the last version seen instead of a yes or no, so that a failed comparison shows
        // whether another version answered or none did. The pauses alone make up the two minutes
        // (240 times 500 ms); the requests come on top.
        httplib::Client client = http_client();
        client.set_connection_timeout(1s);
        std::string seen = "(no answer)";
        for (int attempt = 0; attempt < 240; ++attempt) {
            if (const auto reply = client.Get("/api/status", {{"Origin", ORIGIN}});
                reply && reply->status == 200) {
                seen = Json::parse(reply->body).value("version", "");
                // An answer with another version does not end the wait, because during an upgrade
                // the older agent may still be the one that replies.
                if (seen == expected) {
                    return seen;
                }
            }
            std::this_thread::sleep_for(500ms);
        }
        return seen;
    }

    // Maps each file name to the SHA-256 of its content. Comparing two such maps finds changed,
    // added and removed files alike. The iterator does not descend, so this expects a folder that
    // holds files only.
    std::map<std::string, std::string> digests_of_installed_files() {
        std::map<std::string, std::string> digests;
        for (const auto& entry : fs::directory_iterator(install_dir())) {
            digests[entry.path().filename().string()] = orvik::sha256_hex(read_file(entry.path()));
        }
        return digests;
    }

    // Checks files, shortcut and registry against one version. It does not ask whether the agent
    // runs; the cases follow it with wait_for_agent_version().
    void expect_installed(const std::string& version) {
        EXPECT_TRUE(fs::is_regular_file(install_dir() / "OrvikPrintAgent.exe"));
        EXPECT_TRUE(fs::is_regular_file(install_dir() / "orvik-impose.exe"));
        EXPECT_TRUE(fs::is_regular_file(install_dir() / "uninstall.exe"));
        // The installed copy carries the installer's name for the agent, so the name from the
        // build must not turn up beside it.
        EXPECT_FALSE(fs::exists(install_dir() / "orvik-print-agent.exe"));
        EXPECT_TRUE(fs::is_regular_file(shortcut()));
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "DisplayVersion"), version) << prefix().log();
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "DisplayName"), "Orvik Print Agent");
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "Publisher"), "Orvik");
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "NoModify"), "0x1");
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "NoRepair"), "0x1");
        // The location is dereferenced below, hence the ASSERT, which ends this helper but not the
        // calling test. Only its tail is compared, since the front depends on the prefix's user.
        // The full value then serves to build the exact command lines expected in the other
        // entries, with quotes because the path contains spaces.
        const auto install_location = registry_value(UNINSTALL_KEY, "InstallLocation");
        ASSERT_TRUE(install_location);
        EXPECT_NE(install_location->find("\\AppData\\Local\\Programs\\Orvik Print Agent"),
                  std::string::npos)
            << *install_location;
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "QuietUninstallString"),
                  "\"" + *install_location + "\\uninstall.exe\" /S");
        EXPECT_EQ(registry_value(RUN_KEY, "OrvikPrintAgent"),
                  "\"" + *install_location + "\\OrvikPrintAgent.exe\"");
        // For these three it is enough that they exist; their contents are not compared.
        EXPECT_TRUE(registry_value(UNINSTALL_KEY, "EstimatedSize"));
        EXPECT_TRUE(registry_value(UNINSTALL_KEY, "DisplayIcon"));
        EXPECT_TRUE(registry_value(UNINSTALL_KEY, "UninstallString"));
    }

    // Needs a finished installation, as it first asks for the registered quiet uninstall command.
    // The command line is then built from install_dir() with the same /S, so that switches such as
    // /PURGE can be appended.
    void uninstall(const std::vector<std::string>& switches) {
        const auto quiet = registry_value(UNINSTALL_KEY, "QuietUninstallString");
        ASSERT_TRUE(quiet);
        std::vector<std::string> arguments{windows_path(install_dir() / "uninstall.exe"), "/S"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        EXPECT_EQ(run(arguments), 0) << prefix().log();
        // The uninstaller goes on from a copy of itself after its first
        // process has returned.
        ASSERT_TRUE(prefix().wait_until_no_program_runs(120s)) << "a Windows program still runs";
    }

    // To be called after uninstall(), which waits until no Windows program runs; earlier, files
    // could still be in the course of removal. The last check expects no reply at all on the
    // agent's port: a reply with an error status would still count as one and fail it.
    void expect_uninstalled() {
        EXPECT_FALSE(fs::exists(install_dir()));
        EXPECT_FALSE(fs::exists(shortcut()));
        EXPECT_EQ(registry_value(RUN_KEY, "OrvikPrintAgent"), std::nullopt);
        EXPECT_EQ(registry_value(UNINSTALL_KEY, "DisplayName"), std::nullopt);
        httplib::Client client = http_client();
        client.set_connection_timeout(1s);
        EXPECT_FALSE(client.Get("/api/status", {{"Origin", ORIGIN}}));
    }

    fs::path current_setup_;
};

TEST_F(InstallerUnderWine, SilentInstallThenUninstallKeepsTheData) {
    const std::string version(orvik::config::APP_VERSION);
    ASSERT_EQ(install(current_setup_), 0) << prefix().log();
    expect_installed(version);
    // The installer starts the agent it installed, which makes its data.
    EXPECT_EQ(wait_for_agent_version(version), version) << prefix().log();
    EXPECT_TRUE(fs::exists(prefix().default_data_dir() / "jobs.db"));

    // jobs.db was seen before this point, so finding it again afterwards shows that an uninstall
    // without /PURGE spared the data.
    uninstall({});
    expect_uninstalled();
    EXPECT_TRUE(fs::exists(prefix().default_data_dir() / "jobs.db"));
}

TEST_F(InstallerUnderWine, UninstallWithPurgeRemovesTheData) {
    const std::string version(orvik::config::APP_VERSION);
    ASSERT_EQ(install(current_setup_), 0) << prefix().log();
    ASSERT_EQ(wait_for_agent_version(version), version) << prefix().log();
    // The data has to exist before the purge, or the final check for its absence would pass
    // without anything having been removed. Waiting for the agent's answer first gives it the time
    // to create the database.
    ASSERT_TRUE(fs::exists(prefix().default_data_dir() / "jobs.db"));

    uninstall({"/PURGE"});
    expect_uninstalled();
    EXPECT_FALSE(fs::exists(prefix().default_data_dir()));
}

// Adds the older installer to the fixture. Its absence is a failure and not a skip, so a run
// without the second build cannot pass unnoticed.
class UpgradeUnderWine : public InstallerUnderWine {
  protected:
    void SetUp() override {
        InstallerUnderWine::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const auto previous = previous_setup();
        ASSERT_TRUE(previous && fs::is_regular_file(*previous))
            << "ORVIK_PREVIOUS_SETUP must name the installer of an older build "
               "(ORVIK_VERSION=0.9.0 scripts/build-windows.sh; scripts/test.sh does it)";
        previous_setup_ = *previous;
        previous_version_ = version_of_setup(previous_setup_);
        // With equal versions, wait_for_agent_version() could not tell the old agent from the new
        // one, and an upgrade that replaced nothing would pass.
        ASSERT_NE(previous_version_, std::string(orvik::config::APP_VERSION));
    }

    fs::path previous_setup_;
    std::string previous_version_;
};

TEST_F(UpgradeUnderWine, IdleAgentIsStoppedAndReplaced) {
    const std::string version(orvik::config::APP_VERSION);
    ASSERT_EQ(install(previous_setup_), 0) << prefix().log();
    // The older agent must be answering before the second setup starts; otherwise the upgrade
    // would meet no running agent and the case would not test the stop.
    ASSERT_EQ(wait_for_agent_version(previous_version_), previous_version_) << prefix().log();

    EXPECT_EQ(install(current_setup_), 0) << prefix().log();
    expect_installed(version);
    EXPECT_EQ(wait_for_agent_version(version), version) << prefix().log();
}

TEST_F(UpgradeUnderWine, BusyAgentIsLeftAsItWas) {
    if (const auto reason = PrivateCups::unavailable_reason()) {
        GTEST_SKIP() << "a busy agent needs a printer: " << *reason;
    }
    PrivateCups cups;
    cups.add_queue({QUEUE,
                    (fs::path(ORVIK_SOURCE_DIR) / "tests/wine/orvik-postscript.ppd").string(),
                    test_device::printing(),
                    {}});
    cups.set_default(QUEUE);
    // Passed to the installer so that the agent it starts finds the private scheduler. The later
    // setup and uninstaller runs get the same environment.
    const std::map<std::string, std::string> printing{{"CUPS_SERVER", cups.socket().string()}};
    ASSERT_EQ(install(previous_setup_, {}, printing), 0) << prefix().log();
    ASSERT_EQ(wait_for_agent_version(previous_version_), previous_version_) << prefix().log();
    // Taken once the older agent answers and before any job exists; both refusals below are
    // measured against this one state.
    const auto before = digests_of_installed_files();

    // Jobs enough to keep the installed agent printing for minutes.
    httplib::Client client = http_client();
    const std::string token = pair(client);
    const httplib::Headers headers{{"Origin", ORIGIN}, {"Authorization", "Bearer " + token}};
    const auto uploaded = client.Post(
        "/api/documents", headers,
        httplib::MultipartFormDataItems{{"file", pdf_bytes({.pages = 30}), "تقرير.pdf", ""}});
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const std::string document_id = Json::parse(uploaded->body)["document"]["id"];
    const auto prepared = client.Post("/api/documents/" + document_id + "/prepare", headers, "{}",
                                      "application/json");
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->status, 201) << prepared->body;
    const std::string preparation_id = Json::parse(prepared->body)["preparation"]["id"];
    // Six jobs share one preparation of the 30-page document, 180 source pages in all. They go in
    // with a single request, answered with 202 because printing continues after the reply.
    Json jobs = Json::array();
    for (int copy = 0; copy < 6; ++copy) {
        jobs.push_back({{"preparation_id", preparation_id}, {"printer_name", QUEUE}});
    }
    const auto submitted = client.Post("/api/jobs", headers, jobs.dump(), "application/json");
    ASSERT_TRUE(submitted);
    ASSERT_EQ(submitted->status, 202) << submitted->body;

    // /WAIT=0 keeps the setup from outlasting the jobs. The refusal has to leave the files, the
    // registered version and the answering agent unchanged, which the next three checks compare.
    EXPECT_EQ(install(current_setup_, {"/WAIT=0"}, printing), SETUP_BUSY) << prefix().log();
    EXPECT_EQ(digests_of_installed_files(), before);
    EXPECT_EQ(registry_value(UNINSTALL_KEY, "DisplayVersion"), previous_version_);
    EXPECT_EQ(wait_for_agent_version(previous_version_), previous_version_);
    // Still at work: nothing of it was stopped.
    const auto listed = client.Get("/api/jobs", headers);
    ASSERT_TRUE(listed);
    int active = 0;
    const Json listing = Json::parse(listed->body);
    for (const Json& job : listing["jobs"]) {
        const std::string status = job.value("status", "");
        // Each comparison adds 0 or 1. The count is only required to be above zero, not six, as
        // some jobs may have finished by now.
        active += status == "queued" || status == "preparing" || status == "spooling";
    }
    EXPECT_GT(active, 0) << listed->body;

    // The uninstaller refuses the same way. Run in place it returns its
    // exit code; "_?=" takes the rest of the command line unquoted, so it is
    // given through a batch file.
    const fs::path batch = prefix().profile().parent_path().parent_path() / "uninstall.bat";
    write_file(batch, "\"%LOCALAPPDATA%\\Programs\\Orvik Print Agent\\uninstall.exe\" /S /WAIT=0 "
                      "_?=%LOCALAPPDATA%\\Programs\\Orvik Print Agent\r\n"
                      "exit /b %ERRORLEVEL%\r\n");
    EXPECT_EQ(run({"C:\\windows\\system32\\cmd.exe", "/c", "C:\\uninstall.bat"}, printing),
              SETUP_BUSY)
        << prefix().log();
    // The same comparison as after the refused setup, plus the Run entry: a refused uninstall must
    // still leave the agent to start at the next logon.
    EXPECT_EQ(digests_of_installed_files(), before);
    EXPECT_EQ(registry_value(RUN_KEY, "OrvikPrintAgent").has_value(), true);
    EXPECT_EQ(wait_for_agent_version(previous_version_), previous_version_);
}

} // namespace
