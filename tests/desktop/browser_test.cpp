// The status command hands the agent's status address to xdg-open.
#include "platform/browser.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvik::testing {
namespace {

// An xdg-open of our own on the PATH that writes down what it was asked to open.
class FakeBrowserOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto bin = folder_.path() / "bin";
        std::filesystem::create_directory(bin);
        const auto script = bin / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$*\" > '" << opened_.string()
                              << ".part'\nmv '" << opened_.string() << ".part' '"
                              << opened_.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        path_.emplace("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    // What the fake was asked to open; empty when it was not started.
    std::string opened() const {
        for (int attempt = 0; attempt < 100 && !std::filesystem::exists(opened_); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream file(opened_);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    class NoIcon : public platform::TrayIconControl {
        void remove() noexcept override {}
    };

    TempDir folder_;
    std::filesystem::path opened_ = folder_.path() / "opened.txt";
    std::optional<ScopedEnv> path_;
};

TEST_F(FakeBrowserOpener, OpenStatusOpensTheStatusAddressOfThePort) {
    open_status(18123);
    EXPECT_EQ(opened(), "http://127.0.0.1:18123/status");
}

TEST_F(FakeBrowserOpener, TheDefaultMenuItemOpensTheStatus) {
    const auto description = tray_icon_description("2.3.5", 8008);
    NoIcon icon;
    description.menu[1].action(icon);
    EXPECT_EQ(opened(), "http://127.0.0.1:8008/status");
}

TEST_F(FakeBrowserOpener, TheAddressIsPassedAsOneArgumentWithoutAShell) {
    platform::open_in_browser("http://127.0.0.1:8008/a b;echo x");
    EXPECT_EQ(opened(), "http://127.0.0.1:8008/a b;echo x");
}

} // namespace
} // namespace orvik::testing
