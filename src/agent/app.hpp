// The assembled application: its state, the start/stop hooks and serving.
//
// Endpoint modules register their routes with a function each,
//   void register_xxx_routes(http::Router& router, AppState& state);
// called from create_app (see agent/http/router.hpp for the route API).
#pragma once

#include "agent/http/router.hpp"
#include "agent/http/server.hpp"
#include "common/json.hpp"
#include "common/stop_budget.hpp"
#include "config/settings.hpp"
#include "platform/windows_printing.hpp"
#include "services/queue/job_manager.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvik {

class JobStore;
class DocumentManager;
class PrinterService;

// Answers whether an origin may pair; may refuse by throwing http::HttpError.
using ApprovalFunction = std::function<bool(const std::string& origin)>;
using OriginPredicate = std::function<bool(std::string_view origin)>;
// Lists the printers (printer rows).
using PrinterProvider = std::function<std::vector<Json>()>;

// `approve_origin`, `is_origin_allowed` and `printer_provider` are read on
// every request, so an embedder (a test) may replace them after assembly,
// before serving starts. The other entries are only recorded here.
// Members are destroyed in reverse order: the job manager (which waits for
// its threads) before the services those threads use.
struct AppState {
    std::filesystem::path data_dir;
    std::unique_ptr<JobStore> store;
    std::unique_ptr<DocumentManager> document_manager;
    std::unique_ptr<PrinterService> printer_service;
    std::unique_ptr<JobManager> manager;
    ApprovalFunction approve_origin;
    OriginPredicate is_origin_allowed;
    config::OriginSet allowed_pair_origins;
    PrinterProvider printer_provider;

    AppState();
    ~AppState();
    AppState(AppState&&) noexcept;
    AppState& operator=(AppState&&) noexcept;
};

class App {
  public:
    static constexpr std::string_view TITLE = "Orvik Print Agent";

    App(AppState state, bool start_manager);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() noexcept { return state_; }
    http::Router& router() noexcept { return router_; }
    bool start_manager() const noexcept { return start_manager_; }

    // The whole request pipeline: the Host check, then the CORS middleware
    // around the router. A failure that escapes a handler is answered 500
    // inside the middleware.
    http::Response handle(http::Request& request);

    // The port the app is served on; requests must name it in their Host.
    // Until it is set every request is refused.
    void set_listening_port(int port) noexcept { listening_port_ = port; }
    int listening_port() const noexcept { return listening_port_; }

    // The server's start and stop hook. Starting first repairs what an
    // ended process left half done (services/start_up_repair.hpp), then
    // starts the job manager.
    void lifespan_startup();
    void lifespan_shutdown();

  private:
    AppState state_;
    http::Router router_;
    bool start_manager_;
    std::atomic<int> listening_port_{0};
};

// Resolves the data directory: ORVIK_PRINT_DATA_DIR (made absolute) when set
// and not empty, else "OrvikPrintAgent" under LOCALAPPDATA or the home folder.
std::filesystem::path default_data_dir();

// What an embedder (a test) may replace in the print queue: the printing
// interface (the platform's own when empty) and the job manager's options
// (the document manager and the retention constants when not given; a null
// document_manager is replaced by the app's own).
struct PrintingSetup {
    platform::WindowsModules modules;
    std::optional<JobManagerOptions> manager_options;
};

// Assembles the application (data directory, store, managers, pairing gate,
// middleware, routes). Throws when the data directory or "jobs.db" cannot be
// set up.
std::unique_ptr<App>
create_app(std::optional<std::filesystem::path> data_dir = std::nullopt,
           ApprovalFunction approval_callback = nullptr, bool start_manager = true,
           std::optional<std::vector<std::string>> allowed_origins = std::nullopt,
           PrintingSetup printing = {});

// How long requests being handled may go on after a stop request before
// their connections are shut down (HttpServer::finish).
inline constexpr std::chrono::milliseconds STOP_GRACE = stop_budget::REQUEST_GRACE;

// Serves `app` on `host`:`port`: binds first, then runs the start hook,
// serves until `server.request_stop()` or `server.stop()`, lets running
// requests finish within STOP_GRACE, then runs the stop hook. Throws
// http::BindError when the port cannot be bound (the start hook has not run
// then). Returns false when requests were still being handled after the
// grace: the server and the app must then outlive the process (end it at
// once; what they leave behind is repaired at the next start).
bool serve_app(App& app, http::HttpServer& server, const std::string& host, int port);

// Serves `app` with `server` on AGENT_HOST:AGENT_PORT until
// `server.request_stop()` (the program calls it on the system's stop
// request). Throws http::BindError. Returns as serve_app does.
bool run(App& app, http::HttpServer& server);

// Serves an app on a background thread, for tests and embedders: binds on
// construction (port 0 = ephemeral), runs the start hook, serves; the
// destructor (or stop()) stops the server and runs the stop hook.
class BackgroundServer {
  public:
    explicit BackgroundServer(App& app, std::string host = "127.0.0.1", int port = 0);
    BackgroundServer(const BackgroundServer&) = delete;
    BackgroundServer& operator=(const BackgroundServer&) = delete;
    ~BackgroundServer();

    int port() const noexcept { return port_; }
    void stop();

  private:
    App& app_;
    http::HttpServer server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace orvik
