/*
 * Decides which web origins may use the agent and gives each paired one a bearer token. A pairing
 * request goes from `pair` through the approval function in the app state, and on approval a new
 * token is stored with the origin before it is returned. Later requests to protected routes pass
 * through `client_route`, which has `require_client` check origin and token against the store
 * before the handler runs. `PairingGate` holds the attempt times in memory behind one lock, so
 * they start empty with each gate.
 */
#include "agent/pairing.hpp"

#include "agent/agent_log.hpp"
#include "agent/http/http_error.hpp"
#include "common/random.hpp"
#include "common/utf8_text.hpp"
#include "services/store/job_store.hpp"

#include <chrono>

namespace orvik {

namespace {

constexpr std::size_t MAX_ORIGIN_LENGTH = 500;
// The window slides: an attempt stops counting 3600 seconds after it was made, not at the turn of
// an hour.
constexpr double ATTEMPT_WINDOW_SECONDS = 3600.0;
constexpr std::size_t TOKEN_BYTES = 48;

} // namespace

MonotonicClock steady_clock_seconds() {
    // A steady clock does not jump when the system time is changed, so waits keep their length.
    // Its zero point is arbitrary, and only differences between two readings mean anything.
    return [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

std::string origin(const http::Request& request) {
    // Keeps its own copy of the header because `value` is a view into it; the result is copied out
    // before the view ends.
    const std::string header = request.header("Origin").value_or("");
    const std::string_view value = trim_white_space(header);
    if (value.empty() || value.size() > MAX_ORIGIN_LENGTH ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        throw http::HttpError(400, "تعذر تحديد موقع النظام الطالب للاتصال");
    }
    return std::string(config::strip_trailing_slashes(value));
}

bool auto_approve_enabled() {
    return config::environment_switch_on(config::AUTO_APPROVE_ENV);
}

PairingGate::PairingGate(const config::OriginSet& allowed_origins, ApprovalFunction ask,
                         double cooldown_seconds, int hourly_limit, MonotonicClock clock)
    : ask_(std::move(ask)), cooldown_(cooldown_seconds), hourly_limit_(hourly_limit),
      clock_(std::move(clock)) {
    // Entries are stored in normalized form, since `is_allowed` normalizes the origin it looks up.
    // The set does not change after construction, so it is read without the lock.
    for (const auto& entry : allowed_origins) {
        config::add_normalized_origin(allowed_origins_, entry);
    }
}

bool PairingGate::is_allowed(std::string_view origin) const {
    return allowed_origins_.count(config::normalize_origin(origin)) > 0;
}

void PairingGate::reserve_attempt(std::string_view origin) {
    // Spellings that normalize to the same origin share one list of attempts.
    const std::string key = config::normalize_origin(origin);
    const double now = clock_();
    std::lock_guard lock(lock_);
    auto& times = attempts_[key];
    // Times are appended at the back, so expired ones are removed from the front until a recent
    // one is met.
    while (!times.empty() && times.front() <= now - ATTEMPT_WINDOW_SECONDS) {
        times.pop_front();
    }
    // With a cooldown of 10 and a last attempt at 100, a call at 105 is refused and one at 110
    // passes. A refused call is not recorded, so it does not lengthen the wait. The message names
    // the whole cooldown, not the time left.
    if (!times.empty() && now < times.back() + cooldown_) {
        throw http::HttpError(429, "انتظر " + std::to_string(static_cast<long long>(cooldown_)) +
                                       " ثانية قبل إعادة محاولة الربط");
    }
    if (static_cast<long long>(times.size()) >= hourly_limit_) {
        throw http::HttpError(
            429, "تجاوز هذا الموقع عدد محاولات الربط المسموح بها في الساعة؛ حاول لاحقاً");
    }
    times.push_back(now);
}

bool PairingGate::operator()(const std::string& origin) {
    // The allowlist comes first, so a foreign origin leaves no entry in `attempts_`.
    if (!is_allowed(origin)) {
        agent_log().warning("رُفض طلب ربط من موقع خارج القائمة المسموح بها: " + origin);
        throw http::HttpError(403, "هذا الموقع غير مصرح له بربط برنامج الطباعة؛ أضفه إلى " +
                                       std::string(config::ALLOWED_ORIGINS_ENV));
    }
    // The attempt is counted before the answer is known, so a declined dialog and an automatic
    // approval both use one up.
    reserve_attempt(origin);
    if (auto_approve_enabled()) {
        agent_log().warning(std::string(config::AUTO_APPROVE_ENV) + "=1: تمت الموافقة على ربط " +
                            origin + " بدون سؤال المستخدم");
        return true;
    }
    // Without an ask function the answer is a refusal.
    return ask_ ? ask_(origin) : false;
}

std::string new_bearer_token() {
    auto bytes = secure_random_bytes(TOKEN_BYTES);
    return base64url_encode(bytes.data(), bytes.size());
}

http::Response status(AppState& state, const http::Request& request) {
    const std::string request_origin = origin(request);
    return http::success(200, {{"service", App::TITLE},
                               {"version", config::APP_VERSION},
                               {"protocol_version", config::PROTOCOL_VERSION},
                               {"transfer_encodings", {"identity", "gzip"}},
                               {"paired", state.store->is_origin_paired(request_origin)}});
}

http::Response pair(AppState& state, const http::Request& request) {
    const std::string request_origin = origin(request);
    ApprovalFunction approve = state.approve_origin;
    // An unset approval function refuses. The gate's own 403 and 429 errors pass through here
    // unchanged.
    if (!approve || !approve(request_origin)) {
        throw http::HttpError(403, "لم تتم الموافقة على ربط هذا الموقع");
    }
    const std::string token = new_bearer_token();
    state.store->add_client(request_origin, token);
    return http::success(200, {{"token", token}, {"origin", request_origin}});
}

std::string require_client(AppState& state, const http::Request& request) {
    std::string request_origin = origin(request);
    const auto authorization = request.header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    // A header shorter than the scheme also compares unequal, so the `substr` below never starts
    // past the end.
    if (!authorization || authorization->compare(0, scheme.size(), scheme) != 0) {
        throw http::HttpError(401, "يلزم ربط هذا المتصفح ببرنامج الطباعة");
    }
    const std::string token(
        trim_white_space(std::string_view(*authorization).substr(scheme.size())));
    if (!state.store->authorize(request_origin, token)) {
        throw http::HttpError(401, "انتهى ربط برنامج الطباعة أو أصبح غير صالح");
    }
    return request_origin;
}

http::Handler client_route(AppState& state, ClientHandler handler) {
    // `state` is held by reference and must outlive the returned handler.
    return [&state, handler = std::move(handler)](http::Request& request) {
        const std::string client_origin = require_client(state, request);
        return handler(request, client_origin);
    };
}

http::Handler client_route(AppState& state, ClientEndpoint endpoint) {
    return client_route(state, [&state, endpoint](http::Request& request, const std::string&) {
        return endpoint(state, request);
    });
}

void register_status_routes(http::Router& router, AppState& state) {
    // Neither route is wrapped in `client_route`, because a page has no token until it has paired.
    router.get("/api/status", [&state](http::Request& request) { return status(state, request); });
    router.post("/api/pair", [&state](http::Request& request) { return pair(state, request); });
}

} // namespace orvik
