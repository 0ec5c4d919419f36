// A StatusNotifierWatcher of the tests' own on a private bus: it records the
// items that register and lets the test call them.
#pragma once

#include "platform/linux/desktop/glib_handles.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::testing {

struct Registration {
    std::string sender;  // the caller's unique bus name
    std::string service; // what it passed to RegisterStatusNotifierItem
};

class TestWatcher {
  public:
    explicit TestWatcher(const std::string& bus_address);
    ~TestWatcher();
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    std::vector<Registration> registrations() const;

    // A method call on the bus; throws std::runtime_error with the bus's error.
    platform::VariantPtr call(const std::string& destination, const std::string& path,
                              const std::string& interface, const std::string& method,
                              GVariant* parameters) const;
    // One property, unwrapped from its variant.
    platform::VariantPtr property(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& name) const;
    bool name_has_owner(const std::string& name) const;

    struct Shared {
        mutable std::mutex lock;
        std::vector<Registration> registrations;
    };

  private:
    Shared shared_;
    platform::MainContextPtr context_{g_main_context_new()};
    platform::MainLoopPtr loop_{g_main_loop_new(context_.get(), FALSE)};
    platform::NodeInfoPtr introspection_;
    platform::ConnectionPtr connection_;
    guint registration_ = 0;
    std::thread thread_;
};

} // namespace orvik::testing
