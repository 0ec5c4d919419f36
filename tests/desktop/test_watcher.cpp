#include "test_watcher.hpp"

#include <future>
#include <stdexcept>

namespace orvik::testing {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

constexpr const char* INTROSPECTION = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
)xml";

// GDBus checks a call against the introspection data first, so the one declared method with its
// single string is what arrives here. The "&s" format borrows the text from the parameters, and
// push_back copies it into a std::string while they are still alive.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& shared = *static_cast<TestWatcher::Shared*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    {
        std::lock_guard guard(shared.lock);
        shared.registrations.push_back({sender, service});
    }
    // This consumes the invocation, so it must not be touched afterwards. The entry is recorded
    // before the reply goes out, so a caller that has its reply can already be found in the list.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GError**, gpointer) {
    if (g_strcmp0(name, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    return g_variant_new_boolean(TRUE);
}

const GDBusInterfaceVTable VTABLE = {on_call, on_get, nullptr, {}};

} // namespace

TestWatcher::TestWatcher(const std::string& bus_address) {
    platform::ErrorSlot error;
    introspection_.reset(g_dbus_node_info_new_for_xml(INTROSPECTION, error.out()));
    error.check("watcher interface");
    // Created with the loop's context as the default, so that calls to the
    // watcher are dispatched on the loop's thread.
    g_main_context_push_thread_default(context_.get());
    connection_.reset(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (connection_) {
        registration_ = g_dbus_connection_register_object(
            connection_.get(), "/StatusNotifierWatcher", introspection_->interfaces[0], &VTABLE,
            &shared_, nullptr, error.out());
    }
    // The pop precedes the check, so an error thrown there does not leave this thread with the
    // loop's context as its default.
    g_main_context_pop_thread_default(context_.get());
    error.check("watcher on the private bus");
    // The object is already exported when the name is claimed, so nobody who sees the name finds
    // the path empty.
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
         g_variant_new("(su)", WATCHER, 4u)); // DBUS_NAME_FLAG_DO_NOT_QUEUE
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_.get());
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
    });
}

TestWatcher::~TestWatcher() {
    // The loop must end before the join can return, and the join comes before unregistering, so no
    // handler still runs while the object and the shared list go away.
    platform::quit_loop_soon(loop_.get());
    if (thread_.joinable()) {
        thread_.join();
    }
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(connection_.get(), registration_);
    }
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

std::vector<Registration> TestWatcher::registrations() const {
    std::lock_guard guard(shared_.lock);
    return shared_.registrations;
}

platform::VariantPtr TestWatcher::call(const std::string& destination, const std::string& path,
                                       const std::string& interface, const std::string& method,
                                       GVariant* parameters) const {
    platform::ErrorSlot error;
    platform::VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, error.out()));
    error.check(interface + "." + method);
    return reply;
}

platform::VariantPtr TestWatcher::property(const std::string& destination, const std::string& path,
                                           const std::string& interface,
                                           const std::string& name) const {
    const auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface.c_str(), name.c_str()));
    GVariant* value = nullptr;
    // Unpacking "(v)" yields a new reference to the inner value, which the returned pointer takes
    // over: a reply of (<true>,) becomes plain true.
    g_variant_get(reply.get(), "(v)", &value);
    return platform::VariantPtr(value);
}

bool TestWatcher::name_has_owner(const std::string& name) const {
    const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool would be too
    // small a target.
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

} // namespace orvik::testing
