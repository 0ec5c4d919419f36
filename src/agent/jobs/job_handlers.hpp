// The handlers behind job_routes.hpp, one per endpoint. Each receives the
// application state and the request (authorization already passed).
#pragma once

#include "agent/app.hpp"

namespace orvik::jobs_api {

http::Response printers(AppState& state, http::Request& request);

// POST /api/jobs: the JSON form when the Content-Type, lower-cased, begins
// with "application/json", else the multipart form.
http::Response create_jobs(AppState& state, http::Request& request);
http::Response create_jobs_from_preparations(AppState& state, http::Request& request);
http::Response create_jobs_from_uploads(AppState& state, http::Request& request);

http::Response list_jobs(AppState& state, http::Request& request);
http::Response get_job(AppState& state, http::Request& request);
http::Response retry_job(AppState& state, http::Request& request);
http::Response refresh_submitted_job(AppState& state, http::Request& request);
http::Response cancel_job(AppState& state, http::Request& request);
http::Response job_document(AppState& state, http::Request& request);

} // namespace orvik::jobs_api
