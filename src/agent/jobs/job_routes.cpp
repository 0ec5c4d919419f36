/*
 * Binds the printer and job paths to their handlers, each through client_route, so that
 * require_client accepts the request's origin and token before the handler runs.
 */
#include "agent/jobs/job_routes.hpp"

#include "agent/jobs/job_handlers.hpp"
#include "agent/pairing.hpp"

namespace orvik {

void register_job_routes(http::Router& router, AppState& state) {
    using namespace jobs_api;
    router.get("/api/printers", client_route(state, &printers));
    router.post("/api/jobs", client_route(state, &create_jobs));
    router.get("/api/jobs", client_route(state, &list_jobs));
    // The handlers read this segment with path_param("job_id"), so the name in braces must stay
    // the same.
    router.get("/api/jobs/{job_id}", client_route(state, &get_job));
    router.post("/api/jobs/{job_id}/retry", client_route(state, &retry_job));
    router.post("/api/jobs/{job_id}/refresh", client_route(state, &refresh_submitted_job));
    router.post("/api/jobs/{job_id}/cancel", client_route(state, &cancel_job));
    router.get("/api/jobs/{job_id}/document", client_route(state, &job_document));
}

} // namespace orvik
