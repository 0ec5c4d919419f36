/*
 * Decides which web origins may read the agent's replies. local_cors answers OPTIONS requests
 * itself and passes the others to call_next, adding the CORS headers afterwards if cors_allowed
 * agrees. An origin qualifies when the store has it as paired or, on the two pairing paths, when
 * the allowlist predicate accepts it.
 */
#include "agent/cors.hpp"

#include "common/utf8_text.hpp"
#include "config/settings.hpp"
#include "services/store/job_store.hpp"

#include <string_view>
#include <utility>

namespace orvik {

namespace {

bool is_pairing_path(std::string_view path) {
    return path == "/api/pair" || path == "/api/status";
}

void add_cors_headers(http::Response& reply, const std::string& origin) {
    reply.set_header("Access-Control-Allow-Origin", origin);
    reply.set_header("Vary", "Origin");
    reply.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    reply.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    reply.set_header("Access-Control-Allow-Private-Network", "true");
    reply.set_header("Access-Control-Max-Age", "600");
}

} // namespace

std::string cors_origin(const http::Request& request) {
    const std::string header = request.header("Origin").value_or("");
    return std::string(config::strip_trailing_slashes(trim_white_space(header)));
}

bool cors_allowed(AppState& state, const std::string& origin, bool pairing_path) {
    if (origin.empty()) {
        return false;
    }
    // A site that is not paired yet must be able to read these replies in order to pair. An unset
    // predicate falls through to the store's answer.
    if (pairing_path && state.is_origin_allowed && state.is_origin_allowed(origin)) {
        return true;
    }
    return state.store->is_origin_paired(origin);
}

http::Response local_cors(AppState& state, http::Request& request,
                          const std::function<http::Response(http::Request&)>& call_next) {
    const std::string origin = cors_origin(request);
    const bool pairing_path = is_pairing_path(request.path());

    http::Response reply;
    if (request.method() == "OPTIONS") {
        if (!cors_allowed(state, origin, pairing_path)) {
            // Returns at once, so a refused preflight carries neither CORS headers nor no-store.
            return http::Response::detail(403, "هذا الموقع غير مصرح له");
        }
        reply = http::Response::empty(204);
        add_cors_headers(reply, origin);
    } else {
        reply = call_next(request);
        // Asked after the handler has run, so a pairing it has just stored or removed already
        // counts for this reply.
        if (cors_allowed(state, origin, pairing_path)) {
            add_cors_headers(reply, origin);
        }
    }
    reply.set_header("Cache-Control", "no-store");
    return reply;
}

} // namespace orvik
