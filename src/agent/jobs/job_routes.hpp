// The printer and job endpoints: GET /api/printers, POST and GET /api/jobs,
// GET /api/jobs/{job_id}, its retry, refresh and cancel, and the job's PDF.
#pragma once

#include "agent/app.hpp"

namespace orvik {

void register_job_routes(http::Router& router, AppState& state);

} // namespace orvik
