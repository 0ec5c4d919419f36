// The local CORS middleware around every request.
#pragma once

#include "agent/app.hpp"
#include "agent/http/request.hpp"
#include "agent/http/response.hpp"

#include <functional>
#include <string>

namespace orvik {

// The Origin header trimmed and without trailing "/" (no other checks).
std::string cors_origin(const http::Request& request);

// Whether the reply to `request` may carry CORS headers.
bool cors_allowed(AppState& state, const std::string& origin, bool pairing_path);

// Answers preflights itself; otherwise runs `call_next` and then adds the
// CORS headers (when allowed) and Cache-Control: no-store.
http::Response local_cors(AppState& state, http::Request& request,
                          const std::function<http::Response(http::Request&)>& call_next);

} // namespace orvik
