/*
 * Builds the agent from its parts and runs it between a start and a stop hook. create_app makes
 * the private data directory, opens the store, creates the services on top of it, settles who may
 * approve a pairing and registers the routes. Each request then passes App::handle, which checks
 * the Host, applies the CORS rules and dispatches to a route. Both ways of serving, serve_app and
 * BackgroundServer, bind first, record the port that the Host check needs, run the start hook and
 * only then serve. The stop hook runs after serving has ended.
 */
#include "agent/app.hpp"

#include "agent/agent_log.hpp"
#include "agent/cors.hpp"
#include "agent/documents/document_routes.hpp"
#include "agent/jobs/job_routes.hpp"
#include "agent/pairing.hpp"
#include "agent/request_host.hpp"
#include "agent/status_page.hpp"
#include "platform/approval_dialog.hpp"
#include "platform/file_paths.hpp"
#include "platform/home_directory.hpp"
#include "platform/private_files.hpp"
#include "services/documents/document_manager.hpp"
#include "services/documents/start_up_repair.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"

namespace orvik {

namespace {

// A given list replaces the built-in one entirely, so a given but empty list allows no origin.
// Entries are normalized here because lookups normalize the origin they are asked about.
config::OriginSet build_allowlist(const std::optional<std::vector<std::string>>& allowed_origins) {
    const auto normalized = [](const auto& entries) {
        config::OriginSet allowlist;
        for (const auto& entry : entries) {
            config::add_normalized_origin(allowlist, entry);
        }
        return allowlist;
    };
    return allowed_origins ? normalized(*allowed_origins)
                           : normalized(config::ALLOWED_PAIR_ORIGINS());
}

void warn_about_auto_approval(const config::OriginSet& allowlist) {
    std::string entries;
    for (const auto& entry : allowlist) { // std::set iterates in ascending order
        entries += (entries.empty() ? "" : ", ") + entry;
    }
    const std::string name(config::AUTO_APPROVE_ENV);
    agent_log().warning(
        "تحذير: " + name +
        "=1 — سيتم ربط أي موقع من القائمة المسموح بها بدون سؤال المستخدم. القائمة: " + entries);
}

// Unset and empty variables both come back as an empty path, so callers have a single case to
// test.
std::filesystem::path non_empty_environment_path(std::string_view name) {
    auto value = config::environment(name);
    return value && !value->empty() ? platform::path_from_utf8(*value) : std::filesystem::path();
}

} // namespace

// Defaulted here and not in the header, because destroying or moving the unique_ptr members needs
// the complete JobStore, DocumentManager and PrinterService types, which the header only declares.
AppState::AppState() = default;
AppState::~AppState() = default;
AppState::AppState(AppState&&) noexcept = default;
AppState& AppState::operator=(AppState&&) noexcept = default;

App::App(AppState state, bool start_manager)
    : state_(std::move(state)), start_manager_(start_manager) {}

http::Response App::handle(http::Request& request) {
    // A missing Host is checked as empty text. The refusal returns before local_cors runs, so it
    // carries no CORS headers and has to set no-store itself.
    if (!is_agent_host(request.header("Host").value_or(""), listening_port_)) {
        http::Response refusal = http::Response::detail(403, FOREIGN_HOST_MESSAGE);
        refusal.set_header("Cache-Control", "no-store");
        return refusal;
    }
    // Exceptions are caught inside the callback, so the 500 reply still goes back through
    // local_cors and gets its headers. The error text goes to the log and not into the reply.
    return local_cors(state_, request, [this](http::Request& inner) {
        try {
            return router_.dispatch(inner);
        } catch (const std::exception& error) {
            agent_log().warning("Unhandled error in " + inner.method() + " " + inner.path() + ": " +
                                error.what());
        } catch (...) {
            agent_log().warning("Unhandled error in " + inner.method() + " " + inner.path());
        }
        return http::internal_error_reply();
    });
}

void App::lifespan_startup() {
    // Repair comes before the manager starts, so its workers do not run while leftovers are being
    // put right. It also runs when the app was built with start_manager false.
    if (state_.store) {
        repair_after_interruption(*state_.store, state_.data_dir);
    }
    if (start_manager_ && state_.manager) {
        state_.manager->start();
    }
}

void App::lifespan_shutdown() {
    if (start_manager_ && state_.manager) {
        state_.manager->stop();
    }
}

std::filesystem::path default_data_dir() {
    auto configured = non_empty_environment_path(config::DATA_DIR_ENV);
    if (!configured.empty()) {
        return std::filesystem::absolute(configured);
    }
    auto base = non_empty_environment_path("LOCALAPPDATA");
    if (base.empty()) {
        base = platform::home_directory();
    }
    return std::filesystem::absolute(base / "OrvikPrintAgent");
}

std::unique_ptr<App> create_app(std::optional<std::filesystem::path> data_dir,
                                ApprovalFunction approval_callback, bool start_manager,
                                std::optional<std::vector<std::string>> allowed_origins,
                                PrintingSetup printing) {
    AppState state;
    state.data_dir =
        data_dir && !data_dir->empty() ? std::filesystem::absolute(*data_dir) : default_data_dir();
    // Uploaded documents are the user's own: nobody else on the machine may
    // read the data directory or anything the agent writes.
    platform::keep_new_files_private();
    platform::make_private_directory(state.data_dir);
    std::filesystem::create_directories(state.data_dir / "spool");
    state.store = std::make_unique<JobStore>(state.data_dir / "jobs.db");
    // SQLite keeps recent writes in the -wal file and its index in -shm, so the side files need
    // the same protection as jobs.db itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        platform::make_private_file(state.data_dir / (std::string("jobs.db") + suffix));
    }
    state.document_manager =
        std::make_unique<DocumentManager>(*state.store, state.data_dir / "documents");
    state.printer_service = std::make_unique<PrinterService>(
        printing.modules ? std::move(printing.modules)
                         : platform::WindowsModules(&platform::windows_modules));
    // Options from the caller are taken whole: the retention constants apply only when no options
    // were given, and are not merged into given ones.
    JobManagerOptions manager_options = printing.manager_options.value_or(JobManagerOptions{
        .retention_days = config::JOB_RETENTION_DAYS,
        .document_retention_hours = config::DOCUMENT_RETENTION_HOURS,
    });
    if (!manager_options.document_manager) {
        manager_options.document_manager = state.document_manager.get();
    }
    // Points into the document manager, so that object must outlive the job manager. The member
    // order of AppState ensures this on destruction.
    if (!manager_options.heavy_work) {
        manager_options.heavy_work = &state.document_manager->heavy_work();
    }
    state.manager = std::make_unique<JobManager>(
        *state.store, state.data_dir / "spool", *state.printer_service, std::move(manager_options));

    state.allowed_pair_origins = build_allowlist(allowed_origins);
    // A caller's approval function takes the place of the pairing gate, and the auto-approval
    // warning is then skipped too.
    if (approval_callback) {
        state.approve_origin = std::move(approval_callback);
    } else {
        // std::function needs a copyable callable; through the shared pointer every copy of
        // approve_origin uses the same gate and its state.
        auto gate =
            std::make_shared<PairingGate>(state.allowed_pair_origins, &platform::approve_origin);
        state.approve_origin = [gate](const std::string& origin) { return (*gate)(origin); };
        if (auto_approve_enabled()) {
            warn_about_auto_approval(state.allowed_pair_origins);
        }
    }
    // Holds its own copy of the allowlist, so it survives the move of the state below. Changing
    // allowed_pair_origins afterwards does not change its answers.
    state.is_origin_allowed = [allowlist = state.allowed_pair_origins](std::string_view origin) {
        return allowlist.count(config::normalize_origin(origin)) > 0;
    };
    // Captures the service's address and not the local state: moving the unique_ptr leaves the
    // service where it is, while a reference to the state would dangle.
    state.printer_provider = [printers = state.printer_service.get()] {
        return printers->get_printers();
    };

    auto app = std::make_unique<App>(std::move(state), start_manager);
    // The local state has been moved from, so routes must be given the state that now lives inside
    // the app.
    AppState& registered = app->state();
    register_status_routes(app->router(), registered);
    register_document_routes(app->router(), registered);
    register_combine_routes(app->router(), registered);
    register_job_routes(app->router(), registered);
    register_status_page(*app);
    return app;
}

bool serve_app(App& app, http::HttpServer& server, const std::string& host, int port) {
    // bind returns the port really in use, which matters for port 0. Until it is recorded, handle
    // refuses every request.
    app.set_listening_port(server.bind(host, port));
    app.lifespan_startup();
    // Runs the stop hook on each way out, including an exception from serve. It is declared after
    // the start hook, so a failed start runs no stop hook, and it fires after finish has given its
    // result.
    struct Shutdown {
        App& app;
        ~Shutdown() { app.lifespan_shutdown(); }
    } shutdown{app};
    server.serve();
    return server.finish(STOP_GRACE);
}

bool run(App& app, http::HttpServer& server) {
    return serve_app(app, server, std::string(config::AGENT_HOST), config::AGENT_PORT);
}

BackgroundServer::BackgroundServer(App& app, std::string host, int port)
    : app_(app), server_([&app](http::Request& request) { return app.handle(request); }) {
    port_ = server_.bind(host, port);
    app_.set_listening_port(port_);
    app_.lifespan_startup();
    // The thread starts last, so no request is handled before the port is recorded and the start
    // hook has finished.
    thread_ = std::thread([this] { server_.serve(); });
}

BackgroundServer::~BackgroundServer() {
    stop();
}

void BackgroundServer::stop() {
    // The thread is no longer joinable after the first stop, so a later call, such as the
    // destructor's, does not run the stop hook twice.
    if (!thread_.joinable()) {
        return;
    }
    server_.stop();
    // Joined before the stop hook, so the serving loop has ended by the time the job manager is
    // stopped.
    thread_.join();
    app_.lifespan_shutdown();
}

} // namespace orvik
