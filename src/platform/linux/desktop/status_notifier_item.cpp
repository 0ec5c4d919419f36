/*
 * Shows a tray icon by exporting two D-Bus objects, the item and its menu, on a private session
 * bus connection and then registering the connection's name with the watcher. A dedicated thread
 * connects, runs a GLib main loop and dispatches the calls; the constructor waits until that
 * thread has registered or failed. Property reads and menu calls are answered from the description
 * held in State, which is filled in before the thread starts. A click is replied to first and then
 * runs the entry's action on the loop thread. Removal leaves the bus and ends the loop.
 */
#include "platform/linux/desktop/status_notifier_item.hpp"

#include "platform/linux/desktop/dbus_menu.hpp"
#include "platform/linux/desktop/glib_handles.hpp"
#include "platform/thread_name.hpp"

#include <future>
#include <stdexcept>

namespace orvik::platform {

namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// Bounds the registration call in connect, and so how long the constructor can block on a watcher
// that does not answer.
constexpr int WATCHER_TIMEOUT_MS = 5000;

// GLib parses this into the interface descriptions used for both registrations and checks incoming
// calls against them. The signatures must therefore agree with the format strings in
// answer_menu_call and with the types that item_property and menu_property return.
constexpr const char* INTROSPECTION = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>
)xml";

// Constant because nothing here changes the menu once the item is built; AboutToShow likewise
// reports that no update is needed.
constexpr guint32 MENU_REVISION = 1;

// One ARGB32 image, bytes in network order, as the item's pixmaps carry it.
GVariant* pixmaps(const RgbaImage& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    // Moves alpha from last to first: the stored bytes 10, 20, 30, 255 go out as 255, 10, 20, 30.
    // The bound on at + 3 drops an incomplete pixel at the end instead of reading past it.
    for (std::size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
        g_variant_builder_add(&bytes, "y", image.pixels[at + 3]);
        g_variant_builder_add(&bytes, "y", image.pixels[at]);
        g_variant_builder_add(&bytes, "y", image.pixels[at + 1]);
        g_variant_builder_add(&bytes, "y", image.pixels[at + 2]);
    }
    // Passing the inner builder for "ay" also ends it, so it needs no clearing of its own.
    g_variant_builder_add(&list, "(iiay)", image.width, image.height, &bytes);
    return g_variant_builder_end(&list);
}

// An array without elements gives GLib nothing to infer a type from, so the element type is passed
// explicitly. The result is floating, for the enclosing value or the property reply to take over.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> strings;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* text = nullptr;
    // "&s" lends a pointer into the array instead of allocating; emplace_back copies the text, so
    // the result may outlive the array.
    while (g_variant_iter_next(&iter, "&s", &text)) {
        strings.emplace_back(text);
    }
    return strings;
}

} // namespace

// What the loop thread and the owning object share. The constructor fills in description and
// control before the thread starts; the thread sets the connection fields, and the constructor's
// wait on the future makes them visible to the owner. GLib gets a plain pointer to this as user
// data, so it must stay at one address and outlive both registrations.
struct StatusNotifierItem::State {
    TrayIconDescription description;
    TrayIconControl* control = nullptr;
    // Must stay declared before loop, whose initializer already uses the context.
    MainContextPtr context{g_main_context_new()};
    MainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    NodeInfoPtr introspection;
    ConnectionPtr connection;
    std::string bus_name;
    // 0 stands for not registered, which is also what GLib returns on failure, so leave_bus can
    // undo a connect that stopped halfway.
    guint item_registration = 0;
    guint menu_registration = 0;
    // Set first thing on the loop thread; remove compares against it to learn whether it is being
    // called from inside an action.
    std::thread::id loop_thread;

    void connect();
    void leave_bus() noexcept;
    // Checks again that the entry may run, since a host can send a click for a disabled entry or a
    // separator. The action runs on the loop thread, so further D-Bus calls wait until it returns.
    void run_action(const TrayMenuItem& item) {
        if (item.enabled && !item.separator && item.action) {
            item.action(*control);
        }
    }
    // The first entry marked default decides: if it is disabled nothing runs, and later defaults
    // are not tried. Without a default, activation does nothing.
    void activate_default() {
        for (const auto& item : description.menu) {
            if (item.is_default) {
                run_action(item);
                return;
            }
        }
    }

    // Both property functions return a floating value, or nullptr for a name they do not know,
    // which on_get_property turns into a D-Bus error.
    GVariant* item_property(const gchar* name) const;
    GVariant* menu_property(const gchar* name) const;
    // Answers one menu call; returns the item whose action must run after the
    // reply, if any.
    const TrayMenuItem* answer_menu_call(const gchar* method, GVariant* parameters,
                                         GDBusMethodInvocation* invocation) const;
};

namespace {

// Serves both exported objects and tells them apart by interface name. On the item, only Activate
// has an effect; the other declared methods just get an empty reply.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
    auto& state = *static_cast<StatusNotifierItem::State*>(data);
    if (g_strcmp0(interface, ITEM_INTERFACE) == 0) {
        // The reply goes first: an action may end the process.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Activate") == 0) {
            state.activate_default();
        }
        return;
    }
    // answer_menu_call has already replied by the time it returns, so the action again runs after
    // the answer. The pointer refers into description.menu, which stays unchanged while the item
    // lives.
    if (const TrayMenuItem* item = state.answer_menu_call(method, parameters, invocation)) {
        state.run_action(*item);
    }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError** error, gpointer data) {
    const auto& state = *static_cast<const StatusNotifierItem::State*>(data);
    GVariant* value = g_strcmp0(interface, ITEM_INTERFACE) == 0 ? state.item_property(name)
                                                                : state.menu_property(name);
    // GLib requires the error to be set whenever a property getter returns nullptr.
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

// Needs no setter because both interfaces declare their properties read-only.
const GDBusInterfaceVTable VTABLE = {on_method_call, on_get_property, nullptr, {}};

} // namespace

GVariant* StatusNotifierItem::State::item_property(const gchar* name) const {
    const std::string property(name);
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string(description.identifier.c_str());
    }
    if (property == "Title") {
        return g_variant_new_string(description.tooltip.c_str());
    }
    if (property == "Status") {
        return g_variant_new_string("Active");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconPixmap") {
        return pixmaps(description.image);
    }
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
        return no_pixmaps();
    }
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (property == "ToolTip") {
        // The "@" takes the array as a ready-made value and absorbs its floating reference, so
        // nothing is left to release.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), description.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
        // FALSE tells the host that the item is more than a menu, so a plain click can arrive as
        // Activate and reach activate_default.
        return g_variant_new_boolean(FALSE);
    }
    if (property == "Menu") {
        return g_variant_new_object_path(MENU_OBJECT_PATH);
    }
    return nullptr;
}

GVariant* StatusNotifierItem::State::menu_property(const gchar* name) const {
    const std::string property(name);
    if (property == "Version") {
        return g_variant_new_uint32(3);
    }
    if (property == "TextDirection") {
        return g_variant_new_string("rtl");
    }
    if (property == "Status") {
        return g_variant_new_string("normal");
    }
    if (property == "IconThemePath") {
        return g_variant_new_strv(nullptr, 0);
    }
    return nullptr;
}

// Every path sends exactly one reply or error, which uses up the invocation, so a new branch must
// return right after answering. Only Event and EventGroup can return an item; the others return
// nullptr.
const TrayMenuItem*
StatusNotifierItem::State::answer_menu_call(const gchar* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation) const {
    const std::string name(method);
    auto unknown_item = [invocation](gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
    };
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // "@as" hands over a reference of its own, which this owner releases on both the error
        // path and the normal one.
        const VariantPtr owned_names(names);
        if (!menu_has_item(description.menu, parent)) {
            unknown_item(parent);
            return nullptr;
        }
        // The parent is checked first because menu_layout would describe an unknown id as a node
        // without properties instead of failing. The floating layout is absorbed by "@" in the
        // reply tuple.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", MENU_REVISION,
                          menu_layout(description.menu, parent, depth, strings_of(names))));
        return nullptr;
    }
    if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const VariantPtr owned_ids(ids);
        const VariantPtr owned_names(names);
        const auto wanted = strings_of(names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids);
        gint32 id = 0;
        // Unknown ids are left out without an error: asked for 1 and 99 in a menu of three, the
        // reply holds only entry 1.
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (menu_has_item(description.menu, id)) {
                g_variant_builder_add(&result, "(i@a{sv})", id,
                                      menu_properties(description.menu, id, wanted));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
        return nullptr;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // Sinking turns the floating dictionary into a reference that VariantPtr can own.
        // Filtering by the single name builds no more than the requested property.
        const VariantPtr properties(
            g_variant_ref_sink(menu_properties(description.menu, id, {std::string(property)})));
        // The lookup gives nullptr both for an id outside the menu and for a property the item
        // lacks, such as the label of a separator; both end in the same error reply.
        const VariantPtr value(g_variant_lookup_value(properties.get(), property, nullptr));
        if (!value) {
            unknown_item(id);
            return nullptr;
        }
        // "v" takes a reference of its own, so value can still release the one from the lookup.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        return nullptr;
    }
    if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        // The null targets skip the event's data and timestamp, which play no part here. The event
        // name is borrowed from parameters and must not be used after the reply.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        const bool clicked = g_strcmp0(event, "clicked") == 0;
        const TrayMenuItem* item = menu_item(description.menu, id);
        // Needed besides the lookup above, because menu_item returns nullptr for the root too, and
        // the root is a valid target.
        if (!menu_has_item(description.menu, id)) {
            unknown_item(id);
            return nullptr;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A click on the root is acknowledged but yields nullptr, so no action follows; the same
        // goes for events other than "clicked".
        return clicked ? item : nullptr;
    }
    if (name == "EventGroup") {
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // At most one action runs per group. With three entries, clicks on 99, 2 and 3 report 99
        // as an error and return entry 2; the click on 3 is dropped.
        const TrayMenuItem* clicked = nullptr;
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        gint32 id = 0;
        const gchar* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!menu_has_item(description.menu, id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (g_strcmp0(event, "clicked") == 0 && clicked == nullptr) {
                clicked = menu_item(description.menu, id);
            }
        }
        // g_variant_get allocated this iterator for the array, so it has to be freed here, unlike
        // the stack iterators above.
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        return clicked;
    }
    if (name == "AboutToShow") {
        // The menu is fixed, so the host never has to fetch the layout again before showing it;
        // the id is not looked at.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return nullptr;
    }
    if (name == "AboutToShowGroup") {
        // Both lists are empty for whatever ids were sent: no entry needs an update and none is
        // reported as unknown.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return nullptr;
    }
    // GLib itself refuses methods missing from the introspection data, so this answers one that is
    // declared there but has no branch above.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return nullptr;
}

// Runs on the loop thread with the icon's context already pushed as thread default. Each step
// throws std::runtime_error on failure and leaves what was set up so far for leave_bus to undo.
void StatusNotifierItem::State::connect() {
    // One slot serves all the calls because check throws as soon as it is filled; GLib must not be
    // handed a slot that already holds an error.
    ErrorSlot error;
    introspection.reset(g_dbus_node_info_new_for_xml(INTROSPECTION, error.out()));
    error.check("tray icon interfaces");

    const GStringPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    error.check("no session bus");
    // A connection of the icon's own, dispatching on the icon's own context.
    connection.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    error.check("cannot connect to the session bus");
    // Losing the bus then closes only this connection and does not end the process.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    bus_name = g_dbus_connection_get_unique_name(connection.get());

    // Both objects are exported before the watcher hears of the item, so a host that reads them at
    // once finds them. Calls arriving before the loop runs wait in the context.
    item_registration = g_dbus_connection_register_object(
        connection.get(), ITEM_OBJECT_PATH,
        g_dbus_node_info_lookup_interface(introspection.get(), ITEM_INTERFACE), &VTABLE, this,
        nullptr, error.out());
    error.check("cannot export the tray icon");
    menu_registration = g_dbus_connection_register_object(
        connection.get(), MENU_OBJECT_PATH,
        g_dbus_node_info_lookup_interface(introspection.get(), DBUS_MENU_INTERFACE), &VTABLE, this,
        nullptr, error.out());
    error.check("cannot export the tray menu");

    // The watcher's name serves as both bus name and interface name. With NO_AUTO_START a missing
    // watcher is an error rather than a reason to start one, so the constructor fails on a desktop
    // without a tray. The reply's content is not used.
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        WATCHER_TIMEOUT_MS, nullptr, error.out()));
    error.check("no StatusNotifierWatcher on the session bus");
}

// May be called after a connect that failed at any step, and again after it has done its work: a
// null connection ends it at once. Runs on the loop thread, either from remove inside an action or
// when the thread winds up.
void StatusNotifierItem::State::leave_bus() noexcept {
    if (!connection) {
        return;
    }
    if (item_registration != 0) {
        g_dbus_connection_unregister_object(connection.get(), item_registration);
    }
    if (menu_registration != 0) {
        g_dbus_connection_unregister_object(connection.get(), menu_registration);
    }
    // Closing drops the item's bus name, which takes it off the watcher.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    connection.reset();
}

StatusNotifierItem::StatusNotifierItem(TrayIconDescription description)
    : state_(std::make_unique<State>()) {
    state_->description = std::move(description);
    state_->control = this;
    std::promise<void> started;
    // The future has to be taken before the promise moves into the thread.
    auto start = started.get_future();
    thread_ = std::thread([state = state_.get(), started = std::move(started)]() mutable {
        set_current_thread_name("orvik-print-tray");
        state->loop_thread = std::this_thread::get_id();
        // GLib delivers calls on exported objects to the context that was thread default when they
        // were registered. Pushed after connect, this would leave them on the global default
        // context, which this thread does not run.
        g_main_context_push_thread_default(state->context.get());
        try {
            state->connect();
            // Releases the constructor only once the item is registered, so bus_name and
            // loop_thread are set before the owner can read them.
            started.set_value();
        } catch (...) {
            state->leave_bus();
            g_main_context_pop_thread_default(state->context.get());
            // Comes after the cleanup, so the constructor learns of the failure when the
            // connection is already gone.
            started.set_exception(std::current_exception());
            return;
        }
        g_main_loop_run(state->loop.get());
        // Does the leaving when another thread asked for removal; if remove already ran on this
        // thread, it finds no connection and returns.
        state->leave_bus();
        g_main_context_pop_thread_default(state->context.get());
    });
    try {
        // Rethrows what connect threw. The thread must be joined before the exception goes on,
        // because destroying a joinable std::thread terminates the process and the thread still
        // uses state_.
        start.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

StatusNotifierItem::~StatusNotifierItem() {
    remove();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // destroyed by one of its own actions
    } else {
        // Waits until the loop has ended and the bus is left, so state_ is not destroyed while the
        // thread still works with it.
        thread_.join();
    }
}

// Called from an action, this takes the icon off the bus at once, before the action returns. From
// any other thread it only queues the quit and may return while the icon is still registered.
void StatusNotifierItem::remove() noexcept {
    if (std::this_thread::get_id() == state_->loop_thread) {
        state_->leave_bus();
    }
    quit_loop_soon(state_->loop.get());
}

// Set once in connect and kept after the connection closes, so the reference stays valid as long
// as the item itself.
const std::string& StatusNotifierItem::bus_name() const noexcept {
    return state_->bus_name;
}

} // namespace orvik::platform
