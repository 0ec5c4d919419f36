/*
 * Checks the tray icon's description, the status address and the way the agent is stopped. The
 * description is plain data, so its menu is compared item by item without a desktop. Stopping ends
 * the process, so those tests run in a death-test child and judge it by its exit code and what it
 * wrote to stderr.
 */
#include "tray/tray.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace orvik {
namespace {

// The expected state of one menu item. The action itself cannot be compared, so only its presence
// is recorded.
struct MenuLine {
    const char* text;
    bool separator;
    bool enabled;
    bool is_default;
    bool has_action;
};

TEST(TrayIconDescription, CarriesTheIdentityAndTheMenuInOrder) {
    const auto description = tray_icon_description("2.3.5", 8008);
    EXPECT_EQ(description.identifier, "OrvikPrintAgent");
    EXPECT_EQ(description.tooltip, "Orvik Print — يعمل في الخلفية");
    EXPECT_EQ(description.image.width, 64);

    const MenuLine expected[] = {
        {"Orvik Print 2.3.5 — يعمل", false, false, false, false},
        {"فحص حالة الاتصال", false, true, true, true},
        {"", true, true, false, false},
        {"إيقاف Orvik Print", false, true, false, true},
    };
    // This must be an assertion that ends the test, because the loop below indexes `expected` by
    // the length of the actual menu.
    ASSERT_EQ(description.menu.size(), std::size(expected));
    for (std::size_t at = 0; at < description.menu.size(); ++at) {
        const auto& item = description.menu[at];
        // A separator's text is not compared, so the description is free to put anything there.
        if (!expected[at].separator) {
            EXPECT_EQ(item.text, expected[at].text) << at;
        }
        EXPECT_EQ(item.separator, expected[at].separator) << at;
        EXPECT_EQ(item.enabled, expected[at].enabled) << at;
        EXPECT_EQ(item.is_default, expected[at].is_default) << at;
        EXPECT_EQ(static_cast<bool>(item.action), expected[at].has_action) << at;
    }
}

TEST(TrayIconDescription, TitleLineCarriesTheGivenVersion) {
    EXPECT_EQ(tray_icon_description("9.0.1-rc", 8008).menu.front().text,
              "Orvik Print 9.0.1-rc — يعمل");
}

TEST(StatusUrl, PointsAtTheAgentsStatusOnLoopback) {
    EXPECT_EQ(status_url(8008), "http://127.0.0.1:8008/status");
    EXPECT_EQ(status_url(18123), "http://127.0.0.1:18123/status");
}

TEST(StartTray, DisabledByOneWithoutTryingTheDesktop) {
    testing::ScopedEnv disable("ORVIK_PRINT_DISABLE_TRAY", "1");
    EXPECT_FALSE(start_tray("2.3.5", 8008));
}

// Writes to stderr because that is the stream EXPECT_EXIT matches against its pattern.
class RemovalReporter : public platform::TrayIconControl {
  public:
    void remove() noexcept override { std::fputs("icon removed", stderr); }
};

void stop_hook() {
    std::fputs(" and the stop hook ran", stderr);
}

TEST(StopAgentDeathTest, RemovesTheIconThenExitsWithZeroRunningNothingElse) {
    RemovalReporter icon;
    // The block runs in the child, so the atexit registration does not reach the test process. Had
    // stop_agent run the exit handlers, stderr would read "icon removed and the stop hook ran" and
    // the anchored pattern would not match.
    EXPECT_EXIT(
        {
            std::atexit(stop_hook);
            stop_agent(icon);
        },
        ::testing::ExitedWithCode(0), "^icon removed$");
}

TEST(StopAgentDeathTest, TheStopMenuItemStopsTheAgent) {
    RemovalReporter icon;
    const auto description = tray_icon_description("2.3.5", 8008);
    // The stop item is the last one in the menu. Its action receives the icon control, which lets
    // it remove the icon before exiting.
    EXPECT_EXIT(description.menu.back().action(icon), ::testing::ExitedWithCode(0),
                "^icon removed$");
}

} // namespace
} // namespace orvik
