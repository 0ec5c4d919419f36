// The Linux tray icon against a private session bus and a watcher of our own.
#include "desktop_tools.hpp"
#include "test_watcher.hpp"

#include "platform/linux/desktop/status_notifier_item.hpp"
#include "support/temp_dir.hpp"
#include "tray/icon_image.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvik::testing {
namespace {

// Shows the agent's tray description as a StatusNotifierItem on a private session bus and talks to
// it as a desktop would, through a watcher on the same bus. SetUp starts the bus and puts its
// address into the environment before a test creates the icon. Tests then read the icon's
// properties and menu over D-Bus, or send activation and click events whose replaced actions
// report to a shared log. The parameterized part calls start_tray itself and varies the bus, the
// watcher and the variable that disables the tray.
constexpr const char* ITEM = "org.kde.StatusNotifierItem";
constexpr const char* MENU = "com.canonical.dbusmenu";

// The menu positions (1-based, as the menu's ids) whose actions ran.
class ActionLog {
  public:
    void record(int position) {
        // The lock lets an action run on a different thread from the one that waits in after().
        std::lock_guard guard(lock_);
        ran_.push_back(position);
        changed_.notify_all();
    }
    // Waits (boundedly) until `count` actions ran, then answers them all.
    std::vector<int> after(std::size_t count) {
        std::unique_lock guard(lock_);
        // The result of the wait is ignored on purpose: after five seconds whatever ran is
        // returned, so a missing action shows up as a failed comparison in the test and not as a
        // hang.
        changed_.wait_for(guard, std::chrono::seconds(5), [&] { return ran_.size() >= count; });
        return ran_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> ran_;
};

class StatusNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = missing_programs({"dbus-daemon"})) {
            // A skip in SetUp also keeps the test body from running, so no test meets a null bus_.
            GTEST_SKIP() << "No private session bus: " << *missing;
        }
        bus_ = std::make_unique<PrivateSessionBus>(folder_.path());
        // Must come before any icon is created, because the icon is given no address of its own.
        bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }

    void start_watcher() { watcher_ = std::make_unique<TestWatcher>(bus_->address()); }

    // The agent's own icon, with every action recording instead of acting.
    std::unique_ptr<platform::StatusNotifierItem> show_agent_icon() {
        auto description = tray_icon_description("2.3.5", 8008);
        for (std::size_t at = 0; at < description.menu.size(); ++at) {
            // Entries without an action keep none, so a click on them cannot reach the log through
            // this replacement.
            if (description.menu[at].action) {
                description.menu[at].action = [this, at](platform::TrayIconControl&) {
                    // The index counts from 0 and the menu ids from 1, so menu[1] records 2.
                    actions_.record(static_cast<int>(at + 1));
                };
            }
        }
        return std::make_unique<platform::StatusNotifierItem>(std::move(description));
    }

    platform::VariantPtr call_item(const platform::StatusNotifierItem& icon, const char* path,
                                   const char* interface, const char* method,
                                   GVariant* parameters) {
        return watcher_->call(icon.bus_name(), path, interface, method, parameters);
    }

    // Members are destroyed in reverse order: the watcher goes before the bus it is connected to,
    // and the bus before the folder that holds its socket.
    TempDir folder_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<ScopedEnv> bus_env_;
    std::unique_ptr<TestWatcher> watcher_;
    ActionLog actions_;
};

TEST_F(StatusNotifierTest, RegistersWithTheWatcherUnderItsBusName) {
    start_watcher();
    const auto icon = show_agent_icon();
    // Read without waiting, so the registration has to be complete by the time the icon's
    // constructor returns.
    const auto registrations = watcher_->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].sender, icon->bus_name());
    EXPECT_EQ(registrations[0].service, icon->bus_name());

    const auto id = watcher_->property(icon->bus_name(), platform::ITEM_OBJECT_PATH, ITEM, "Id");
    EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "OrvikPrintAgent");
    const auto menu =
        watcher_->property(icon->bus_name(), platform::ITEM_OBJECT_PATH, ITEM, "Menu");
    EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), platform::MENU_OBJECT_PATH);
    const auto tooltip =
        watcher_->property(icon->bus_name(), platform::ITEM_OBJECT_PATH, ITEM, "ToolTip");
    const gchar* title = nullptr;
    // The tooltip is a tuple of icon name, pixmaps, title and text, so index 2 is the title. "&s"
    // borrows the string from the variant, which must outlive it.
    g_variant_get_child(tooltip.get(), 2, "&s", &title);
    EXPECT_STREQ(title, "Orvik Print — يعمل في الخلفية");
}

TEST_F(StatusNotifierTest, IconPixmapIsTheIconImageInNetworkOrderArgb) {
    start_watcher();
    const auto icon = show_agent_icon();
    const auto pixmaps =
        watcher_->property(icon->bus_name(), platform::ITEM_OBJECT_PATH, ITEM, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the byte array, which the handle below releases.
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    const platform::VariantPtr owned(bytes);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);

    const auto expected = icon_image();
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, expected.pixels.size());
    std::vector<std::uint8_t> as_rgba(size);
    // Each pixel arrives as A, R, G, B and is rearranged to R, G, B, A: bytes 255, 5, g, b become
    // 5, g, b, 255.
    for (std::size_t at = 0; at < size; at += 4) {
        as_rgba[at] = argb[at + 1];
        as_rgba[at + 1] = argb[at + 2];
        as_rgba[at + 2] = argb[at + 3];
        as_rgba[at + 3] = argb[at];
    }
    EXPECT_EQ(as_rgba, expected.pixels);
    EXPECT_EQ(argb[0], 255); // alpha first
    EXPECT_EQ(argb[1], 5);
}

struct LayoutEntry {
    std::string type;
    std::string label;
    bool enabled;
};

LayoutEntry entry_of(GVariant* child) {
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", nullptr, &properties, nullptr);
    const platform::VariantPtr owned(properties);
    // The menu protocol lets a property be left out when it has its default value, so the entry
    // starts with those defaults and only properties that are present replace them.
    LayoutEntry entry{"standard", "", true};
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &text)) {
        entry.type = text;
    }
    if (g_variant_lookup(properties, "label", "&s", &text)) {
        entry.label = text;
    }
    // gboolean is an int; writing it straight into a C++ bool would overrun the field.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
        entry.enabled = enabled != FALSE;
    }
    return entry;
}

TEST_F(StatusNotifierTest, MenuLayoutHasTheFourEntriesInOrder) {
    start_watcher();
    const auto icon = show_agent_icon();
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for every
    // property.
    const auto reply = call_item(*icon, platform::MENU_OBJECT_PATH, MENU, "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    GVariant* children = nullptr;
    g_variant_get(reply.get(), "(u(i@a{sv}@av))", nullptr, nullptr, nullptr, &children);
    const platform::VariantPtr owned(children);
    ASSERT_EQ(g_variant_n_children(children), 4u);

    const std::vector<LayoutEntry> expected = {
        {"standard", "Orvik Print 2.3.5 — يعمل", false},
        {"standard", "فحص حالة الاتصال", true},
        {"separator", "", true},
        {"standard", "إيقاف Orvik Print", true},
    };
    for (std::size_t at = 0; at < expected.size(); ++at) {
        // The children are an array of variants, so each must be unboxed before its tuple can be
        // read.
        const platform::VariantPtr boxed(g_variant_get_child_value(children, at));
        const platform::VariantPtr child(g_variant_get_variant(boxed.get()));
        const auto entry = entry_of(child.get());
        EXPECT_EQ(entry.type, expected[at].type) << at;
        EXPECT_EQ(entry.label, expected[at].label) << at;
        EXPECT_EQ(entry.enabled, expected[at].enabled) << at;
    }
}

TEST_F(StatusNotifierTest, ActivationAndClicksRunTheirItems) {
    start_watcher();
    const auto icon = show_agent_icon();
    call_item(*icon, platform::ITEM_OBJECT_PATH, ITEM, "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_EQ(actions_.after(1), std::vector<int>{2}) << "the default item runs on activation";

    // The greyed title line does nothing; the stop line runs its own action.
    for (int id : {1, 4}) {
        // The title's click goes first, so an action run for it would put a 1 in the log and break
        // the expected {2, 4}.
        call_item(*icon, platform::MENU_OBJECT_PATH, MENU, "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    }
    EXPECT_EQ(actions_.after(2), (std::vector<int>{2, 4}));
}

TEST_F(StatusNotifierTest, RemovingTheIconLeavesTheBus) {
    start_watcher();
    auto icon = show_agent_icon();
    // Copied, because the name is still needed after the icon is gone.
    const std::string name = icon->bus_name();
    ASSERT_TRUE(watcher_->name_has_owner(name));
    icon.reset();
    // The bus drops the name once it has read the closed connection, which
    // may come after a question on another connection.
    bool owned = true;
    // Gives the bus at least five seconds, 500 tries with 10 ms between them, and stops at the
    // first answer that the name is free.
    for (int attempt = 0; attempt < 500 && owned; ++attempt) {
        owned = watcher_->name_has_owner(name);
        if (owned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_FALSE(owned);
}

enum class Desktop { NoBus, BusWithoutWatcher, BusWithWatcher };

struct StartCase {
    const char* name;
    Desktop desktop;
    // Null stands for a variable that is not set.
    const char* disable_tray;
    bool started;
};

class StartTrayTest : public StatusNotifierTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTrayTest, StartsOnlyWithAWatcherAndNotWhenDisabled) {
    const auto& param = GetParam();
    std::optional<ScopedEnv> no_bus;
    if (param.desktop == Desktop::NoBus) {
        // Overrides the fixture's address with a socket path in the temporary folder where nothing
        // listens.
        no_bus.emplace("DBUS_SESSION_BUS_ADDRESS",
                       "unix:path=" + (folder_.path() / "no-bus-here").string());
    }
    if (param.desktop == Desktop::BusWithWatcher) {
        start_watcher();
    }
    ScopedEnv disable("ORVIK_PRINT_DISABLE_TRAY",
                      param.disable_tray ? std::optional<std::string>(param.disable_tray)
                                         : std::nullopt);
    EXPECT_EQ(start_tray("2.3.5", 8008), param.started);
    if (watcher_) {
        // Ties the return value to what the bus saw: a refused start must not have registered an
        // item either.
        EXPECT_EQ(watcher_->registrations().size(), param.started ? 1u : 0u);
    }
}

// Only "1" is expected to disable the tray; "true" and "0" leave it on. The case names become part
// of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Desktops, StartTrayTest,
    ::testing::Values(StartCase{"NoSessionBus", Desktop::NoBus, nullptr, false},
                      StartCase{"NoWatcher", Desktop::BusWithoutWatcher, nullptr, false},
                      StartCase{"DisabledByOne", Desktop::BusWithWatcher, "1", false},
                      StartCase{"OtherValuesDoNotDisable", Desktop::BusWithWatcher, "true", true},
                      StartCase{"ZeroDoesNotDisable", Desktop::BusWithWatcher, "0", true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace orvik::testing
