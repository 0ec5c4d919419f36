// The tests' one in-process agent: an application assembled on a temporary
// data directory and served on an ephemeral loopback port, with small helpers
// to talk to it (AgentSession adds a paired client on top).
#pragma once

#include "agent/app.hpp"
#include "support/temp_dir.hpp"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// Routes are registered by the caller through app().router() before
// serve() is called.
class ServedApp {
  public:
    explicit ServedApp(ApprovalFunction approval_callback = nullptr,
                       std::optional<std::vector<std::string>> allowed_origins = std::nullopt,
                       bool start_manager = false, PrintingSetup printing = {});
    ~ServedApp();

    App& app() { return *app_; }
    AppState& state() { return app_->state(); }
    const std::filesystem::path& data_dir() const { return dir_.path(); }

    // Starts serving (once); further requests go to the bound port.
    void serve();
    int port();
    // The port of an app already served.
    int port() const;
    httplib::Client client();

    // Requests with an optional Origin (nullopt: no header at all).
    httplib::Result get(const std::string& path, std::optional<std::string> origin,
                        httplib::Headers extra = {});
    httplib::Result post(const std::string& path, std::optional<std::string> origin,
                         httplib::Headers extra = {});
    httplib::Result options(const std::string& path, std::optional<std::string> origin);

    // The Host the agent answers: "127.0.0.1:<port>".
    std::string host();

    // Sends `raw` as the whole request on a fresh connection; returns the
    // raw reply.
    std::string send_raw(const std::string& raw);

    // Pairs `origin` through POST /api/pair; returns the token.
    std::string pair(const std::string& origin);

  private:
    TempDir dir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<BackgroundServer> server_;
};

httplib::Headers with_origin(std::optional<std::string> origin, httplib::Headers extra = {});
std::string detail_of(const httplib::Result& result);

// Origins of the configured default allowlist used by the tests.
inline constexpr const char* LOCAL_ORIGIN = "http://localhost:8000";

} // namespace orvik::testing
