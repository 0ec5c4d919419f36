/*
 * Runs an application on a temporary data directory and sends it HTTP requests from the same
 * process. The server is started lazily: asking for the port through a non-const object starts it,
 * and so does every request, since they all need the port. Routes therefore have to be registered
 * before the first of these calls.
 */
#include "support/served_app.hpp"

#include "common/json.hpp"
#include "common/random.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvik::testing {

ServedApp::ServedApp(ApprovalFunction approval_callback,
                     std::optional<std::vector<std::string>> allowed_origins, bool start_manager,
                     PrintingSetup printing)
    : app_(create_app(dir_.path(), std::move(approval_callback), start_manager,
                      std::move(allowed_origins), std::move(printing))) {}

// The server was built on *app_, so it has to go first. The temporary folder is a member and is
// removed only after this body has run.
ServedApp::~ServedApp() {
    server_.reset();
    app_.reset();
}

// Later calls keep the existing server, so the port stays the same for the life of the object.
void ServedApp::serve() {
    if (!server_) {
        server_ = std::make_unique<BackgroundServer>(*app_);
    }
}

int ServedApp::port() {
    serve();
    return server_->port();
}

// A const object cannot start the server, so asking too early is reported as a logic_error.
int ServedApp::port() const {
    if (!server_) {
        throw std::logic_error("the app is not served yet");
    }
    return server_->port();
}

httplib::Client ServedApp::client() {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(60, 0);
    return client;
}

httplib::Headers with_origin(std::optional<std::string> origin, httplib::Headers extra) {
    if (origin) {
        extra.emplace("Origin", *origin);
    }
    return extra;
}

// Each request builds its own client, so no connection or client setting carries over from one
// request to the next.
httplib::Result ServedApp::get(const std::string& path, std::optional<std::string> origin,
                               httplib::Headers extra) {
    return client().Get(path, with_origin(std::move(origin), std::move(extra)));
}

httplib::Result ServedApp::post(const std::string& path, std::optional<std::string> origin,
                                httplib::Headers extra) {
    return client().Post(path, with_origin(std::move(origin), std::move(extra)), "",
                         "application/json");
}

httplib::Result ServedApp::options(const std::string& path, std::optional<std::string> origin) {
    return client().Options(path, with_origin(std::move(origin)));
}

std::string ServedApp::host() {
    return "127.0.0.1:" + std::to_string(port());
}

std::string ServedApp::send_raw(const std::string& raw) {
    return raw_exchange(port(), raw);
}

std::string ServedApp::pair(const std::string& origin) {
    auto result = post("/api/pair", origin);
    if (!result || result->status != 200) {
        // ADD_FAILURE marks the test as failed without ending it, so the caller goes on with an
        // empty token.
        ADD_FAILURE() << "pairing " << origin << " failed";
        return {};
    }
    return Json::parse(result->body).at("token").get<std::string>();
}

std::string detail_of(const httplib::Result& result) {
    if (!result) {
        return "<no reply>";
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value. That is not an
    // object, so it ends in the fallback text below.
    auto body = Json::parse(result->body, nullptr, false);
    if (body.is_object() && body.contains("detail") && body["detail"].is_string()) {
        return body["detail"].get<std::string>();
    }
    return "<no text detail>";
}

} // namespace orvik::testing
