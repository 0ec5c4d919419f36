// Owners for the GLib objects the desktop code holds.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace orvik::platform {

struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GVariantRelease {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
struct GMainContextRelease {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct GMainLoopRelease {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
struct GNodeInfoRelease {
    void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectRelease>;
using VariantPtr = std::unique_ptr<GVariant, GVariantRelease>;
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextRelease>;
using MainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopRelease>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GNodeInfoRelease>;
using GStringPtr = std::unique_ptr<gchar, GFreeRelease>;

// Ends `loop` from any thread, also when it has not started running yet: the
// quit is queued on the loop's context and runs inside the loop.
inline void quit_loop_soon(GMainLoop* loop) noexcept {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop),
        [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
    g_source_attach(source, g_main_loop_get_context(loop));
    g_source_unref(source);
}

// Fills an owned GError through a `GError**` out-parameter.
class ErrorSlot {
  public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() noexcept { return &error_; }
    // Throws std::runtime_error with `what` and the error's message when set.
    void check(const std::string& what) const {
        if (error_ != nullptr) {
            throw std::runtime_error(what + ": " + error_->message);
        }
    }

  private:
    GError* error_ = nullptr;
};

} // namespace orvik::platform
