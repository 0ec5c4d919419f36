// The pairing question on a real (virtual) X display, answered with the keyboard.
#include "desktop_tools.hpp"

#include "platform/approval_dialog.hpp"
#include "platform/linux/desktop/question_dialog.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orvik::testing {
namespace {

const std::string CAPTION(platform::APPROVAL_CAPTION);

class ApprovalDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = missing_programs({"Xvfb", "zenity", "xdotool", "import", "convert"})) {
            GTEST_SKIP() << "No desktop to show the dialog on: " << *missing;
        }
        display_ = std::make_unique<PrivateDisplay>();
        display_env_ = std::make_unique<ScopedEnv>("DISPLAY", display_->name());
        wayland_env_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
        // The dialog chooses its own language and direction whatever the user's.
        locale_env_ = std::make_unique<ScopedEnv>("LC_ALL", "C");
    }

    // Waits until the dialog's window is mapped.
    static bool dialog_shown() {
        // --sync makes xdotool wait for a match, and run_tool's ten seconds bound that wait. A
        // timeout gives nullopt, which is not equal to 0 and so reads as not shown.
        return run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", CAPTION}) == 0;
    }

    // Without --sync the search answers at once, which suits a check that the window is gone.
    static bool dialog_present() {
        return run_tool({"xdotool", "search", "--onlyvisible", "--name", CAPTION}) == 0;
    }

    // The number of distinct colours on the screen: a bare screen has one.
    int screen_colours() const {
        const auto shot = folder_.path() / "screen.png";
        const auto count = folder_.path() / "colours.txt";
        EXPECT_EQ(run_tool({"import", "-window", "root", shot.string()}), 0);
        EXPECT_EQ(run_tool({"convert", shot.string(), "-format", "%k", "info:" + count.string()}),
                  0);
        // Stays 0 when the count cannot be read, so question_drawn takes it as not drawn yet and
        // goes on polling.
        int colours = 0;
        std::ifstream(count) >> colours;
        return colours;
    }

    // How blue the left and the right half of the screen are: the question's
    // icon is the only blue on it.
    std::pair<double, double> blue_of_halves() const {
        const auto shot = folder_.path() / "halves.png";
        EXPECT_EQ(run_tool({"import", "-window", "root", shot.string()}), 0);
        double halves[2] = {0, 0};
        for (int half = 0; half < 2; ++half) {
            const auto value = folder_.path() / ("half" + std::to_string(half) + ".txt");
            const std::string gravity = half == 0 ? "West" : "East";
            EXPECT_EQ(run_tool({"convert", shot.string(), "-gravity", gravity, "-crop",
                                "50%x100%+0+0", "+repage", "-fx", "b-r", "-format", "%[fx:mean]",
                                "info:" + value.string()}),
                      0);
            std::ifstream(value) >> halves[half];
        }
        return {halves[0], halves[1]};
    }

    // Polls the screen until the dialog's contents are drawn.
    bool question_drawn(int bare_screen) const {
        for (int attempt = 0; attempt < 50; ++attempt) {
            // A window that is mapped but still plain adds few colours, while drawn text adds many
            // shades. Over a bare screen of 1 colour, 22 or more are needed.
            if (screen_colours() > bare_screen + 20) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Types into the dialog. xdotool's own exit code is not looked at: a key
    // that closes the window on its press makes the release fail.
    static void press(const std::vector<std::string>& keys) {
        // One xdotool call does it all: search finds the window, windowfocus --sync waits until it
        // has the focus, and only then are the keys sent.
        std::vector<std::string> command{"xdotool", "search",      "--onlyvisible", "--name",
                                         CAPTION,   "windowfocus", "--sync",        "key"};
        command.insert(command.end(), keys.begin(), keys.end());
        run_tool(command);
    }

    // The dialog's answer; a dialog that ignored the keys is closed, so that
    // the test fails instead of waiting out the five minutes.
    static std::optional<bool> answer_of(std::future<bool>& answer) {
        if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            return answer.get();
        }
        // Killing the window ends the dialog, which lets the wait below finish. Its result is
        // dropped, because a forced false would pass for a real No in the cases that expect a
        // refusal.
        run_tool({"xdotool", "search", "--name", CAPTION, "windowkill"});
        answer.wait();
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the environment overrides go before the display
    // they point to.
    TempDir folder_;
    std::unique_ptr<PrivateDisplay> display_;
    std::unique_ptr<ScopedEnv> display_env_;
    std::unique_ptr<ScopedEnv> wayland_env_;
    std::unique_ptr<ScopedEnv> locale_env_;
};

struct KeyCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<std::string> keys;
    bool approved;
};

class ApprovalDialogKeys : public ApprovalDialogTest,
                           public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ApprovalDialogKeys, AnswersAsTheKeyChooses) {
    // Taken before the dialog starts, since question_drawn measures against it.
    const int bare_screen = screen_colours();
    // approve_origin blocks until the question is answered, so it runs on a thread of its own
    // while this one types. If an assertion leaves the test early, the future's destructor still
    // waits for that call.
    auto answer = std::async(std::launch::async,
                             [] { return platform::approve_origin("https://erp.example:8443"); });
    ASSERT_TRUE(dialog_shown());
    EXPECT_TRUE(question_drawn(bare_screen));
    press(GetParam().keys);
    EXPECT_EQ(answer_of(answer), GetParam().approved);
    EXPECT_FALSE(dialog_present());
}

INSTANTIATE_TEST_SUITE_P(Keyboard, ApprovalDialogKeys,
                         ::testing::Values(KeyCase{"EnterChoosesTheDefaultNo", {"Return"}, false},
                                           KeyCase{"EscapeRefuses", {"Escape"}, false},
                                           KeyCase{"TabMovesToYes", {"Tab", "Return"}, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Right to left: the question's icon on the right, the buttons on the left.
TEST_F(ApprovalDialogTest, IsLaidOutRightToLeft) {
    const int bare_screen = screen_colours();
    auto answer = std::async(std::launch::async,
                             [] { return platform::approve_origin("https://erp.example"); });
    ASSERT_TRUE(dialog_shown());
    ASSERT_TRUE(question_drawn(bare_screen));
    const auto [left, right] = blue_of_halves();
    EXPECT_GT(right, 5 * left) << "left " << left << ", right " << right;
    press({"Escape"});
    EXPECT_EQ(answer_of(answer), false);
}

// Calls ask_question directly, because it takes the limit as a parameter and six seconds are
// enough to see the dialog first. Seeing it proves that the refusal comes from the limit and not
// from a dialog that failed to start.
TEST_F(ApprovalDialogTest, UnansweredQuestionIsClosedAndRefusedAtTheLimit) {
    auto answer = std::async(std::launch::async, [] {
        return platform::ask_question(CAPTION, platform::approval_text("https://erp.example"),
                                      std::chrono::seconds(6));
    });
    ASSERT_TRUE(dialog_shown());
    EXPECT_FALSE(answer.get());
    EXPECT_FALSE(dialog_present());
}

// A plain TEST without the fixture, so it also runs on machines that lack Xvfb and the other
// programs.
TEST(ApprovalDialogWithoutDisplay, RefusesWithoutShowingAnything) {
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(platform::approve_origin("https://erp.example"));
}

// The capitals in the host must survive: the user is shown the origin exactly as it was passed in.
TEST(ApprovalText, HasThreeLinesWithTheOriginAsRead) {
    EXPECT_EQ(platform::approval_text("https://ERP.example"),
              "يريد موقع نظام أورفيك الاتصال بالطباعة الصامتة على هذا الجهاز.\n\n"
              "الموقع: https://ERP.example\n\n"
              "هل تسمح لهذا الموقع بإرسال مهام إلى طابعاتك؟");
}

} // namespace
} // namespace orvik::testing
