#include "agent/jobs/job_routes.hpp"

#include "agent/jobs/job_handlers.hpp"
#include "agent/pairing.hpp"

namespace orvik {

namespace {

using Endpoint = http::Response (*)(AppState&, http::Request&);

http::Handler guarded(AppState& state, Endpoint endpoint) {
    return client_route(state, [&state, endpoint](http::Request& request, const std::string&) {
        return endpoint(state, request);
    });
}

} // namespace

void register_job_routes(http::Router& router, AppState& state) {
    using namespace jobs_api;
    router.get("/api/printers", guarded(state, &printers));
    router.post("/api/jobs", guarded(state, &create_jobs));
    router.get("/api/jobs", guarded(state, &list_jobs));
    router.get("/api/jobs/{job_id}", guarded(state, &get_job));
    router.post("/api/jobs/{job_id}/retry", guarded(state, &retry_job));
    router.post("/api/jobs/{job_id}/refresh", guarded(state, &refresh_submitted_job));
    router.post("/api/jobs/{job_id}/cancel", guarded(state, &cancel_job));
    router.get("/api/jobs/{job_id}/document", guarded(state, &job_document));
}

} // namespace orvik
