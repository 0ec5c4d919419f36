// Origin pairing and client authorization: reading the Origin header, the
// pairing gate with its attempt limits, the /api/status and /api/pair
// handlers and the `require_client` guard of the token-protected routes.
#pragma once

#include "agent/app.hpp"
#include "agent/http/request.hpp"
#include "agent/http/response.hpp"
#include "agent/http/router.hpp"
#include "config/settings.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;
MonotonicClock steady_clock_seconds();

// The request origin: the Origin header trimmed, without trailing "/", case
// kept. Refuses with 400 when absent, empty, longer than 500 characters or
// containing a line break.
std::string origin(const http::Request& request);

// True when ORVIK_PRINT_AUTO_APPROVE is exactly "1" (read at every call).
bool auto_approve_enabled();

// The default approval function: allowlist, attempt limits, then the dialog
// (or auto-approval).
class PairingGate {
  public:
    PairingGate(const config::OriginSet& allowed_origins, ApprovalFunction ask,
                double cooldown_seconds = config::PAIR_DIALOG_COOLDOWN_SECONDS,
                int hourly_limit = config::PAIR_DIALOG_HOURLY_LIMIT,
                MonotonicClock clock = steady_clock_seconds());
    PairingGate(const PairingGate&) = delete;
    PairingGate& operator=(const PairingGate&) = delete;

    bool is_allowed(std::string_view origin) const;
    // Records an attempt or refuses it with 429 (cooldown before hourly limit).
    void reserve_attempt(std::string_view origin);
    // Approve (true) or refuse (false); throws http::HttpError 403 or 429
    // before any dialog. The gate lock is never held while asking.
    bool operator()(const std::string& origin);

  private:
    config::OriginSet allowed_origins_;
    ApprovalFunction ask_;
    double cooldown_;
    int hourly_limit_;
    MonotonicClock clock_;
    std::mutex lock_;
    std::map<std::string, std::deque<double>, std::less<>> attempts_;
};

// Makes a new bearer token: 48 secure random bytes, URL-safe Base64 without
// padding (64 characters).
std::string new_bearer_token();

// GET /api/status and POST /api/pair.
http::Response status(AppState& state, const http::Request& request);
http::Response pair(AppState& state, const http::Request& request);

// The authorization guard: returns the request origin, or refuses with 400
// (bad Origin) or 401 (no or bad bearer token).
std::string require_client(AppState& state, const http::Request& request);

// A handler of a token-protected route; receives the authorized origin.
using ClientHandler =
    std::function<http::Response(http::Request& request, const std::string& origin)>;
// Wraps `handler` so require_client runs first.
http::Handler client_route(AppState& state, ClientHandler handler);
// A token-protected endpoint that needs only the app state and the request.
using ClientEndpoint = http::Response (*)(AppState& state, http::Request& request);
http::Handler client_route(AppState& state, ClientEndpoint endpoint);

// Registers GET /api/status and POST /api/pair.
void register_status_routes(http::Router& router, AppState& state);

} // namespace orvik
