/*
 * Drives an agent over real HTTP and hands tests the answers as Reply values. The constructor
 * serves the app, builds a client on its port and pairs once; the token from that answer then goes
 * out with later requests through headers(). The client's calls end in convert(), so an HTTP error
 * status comes back as data while a request without a response throws. raw_get() bypasses the
 * client and writes the same credentials into the request text itself.
 */
#include "support/agent_session.hpp"

#include "services/store/job_store.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvik::testing {

Json Reply::json() const {
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
    // is_object() is false for it, which is how detail() comes to return "".
    return Json::parse(body, nullptr, false);
}

std::string Reply::detail() const {
    const Json parsed = json();
    if (parsed.is_object() && parsed.contains("detail") && parsed["detail"].is_string()) {
        return parsed["detail"].get<std::string>();
    }
    return {};
}

std::string Reply::header(const std::string& name) const {
    // httplib compares header names without regard to case, so "content-type" also finds
    // "Content-Type".
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

AgentSession::AgentSession(SessionPrinting printing)
    : served_([](const std::string&) { return true; }, std::vector<std::string>{TEST_ORIGIN},
              printing.start_manager, std::move(printing.setup)) {
    client_ = std::make_unique<httplib::Client>("127.0.0.1", served_.port());
    client_->set_read_timeout(300, 0);
    client_->set_write_timeout(300, 0);
    const auto paired = client_->Post("/api/pair", {{"Origin", TEST_ORIGIN}}, "", "text/plain");
    // The result is empty when no response arrived, so it is tested before the status is read.
    if (!paired || paired->status != 200) {
        throw std::runtime_error("pairing failed");
    }
    token_ = Json::parse(paired->body).at("token").get<std::string>();
}

AgentSession::~AgentSession() {
    // The client goes before the server it talks to, whose member is destroyed after this body.
    client_.reset();
}

JobStore& AgentSession::store() {
    return *state().store;
}

httplib::Headers AgentSession::headers() const {
    return {{"Origin", TEST_ORIGIN}, {"Authorization", "Bearer " + token_}};
}

Reply AgentSession::convert(const httplib::Result& result) {
    if (!result) {
        throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
    }
    return {result->status, result->body, result->headers};
}

Reply AgentSession::get(const std::string& path) {
    return convert(client_->Get(path, headers()));
}

std::string AgentSession::raw_get(const std::string& path) {
    return raw_exchange(served_.port(),
                        "GET " + path +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served_.port()) +
                            "\r\nOrigin: " + TEST_ORIGIN + "\r\nAuthorization: Bearer " + token_ +
                            "\r\nConnection: close\r\n\r\n");
}

Reply AgentSession::del(const std::string& path) {
    return convert(client_->Delete(path, headers()));
}

Reply AgentSession::post_raw(const std::string& path, const std::string& body) {
    return convert(client_->Post(path, headers(), body, "application/json"));
}

int AgentSession::port() const {
    return served_.port();
}

Reply AgentSession::upload(const MultipartBody& body, const std::string& path) {
    return convert(client_->Post(
        path, headers(), static_cast<std::size_t>(body.size()),
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // httplib asks for the body in pieces, and produce() generates just the range asked
            // for. Capturing the body by reference is enough because Post returns after the
            // exchange; returning true lets the upload go on.
            body.produce(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length),
                         [&sink](const char* data, std::size_t count) { sink.write(data, count); });
            return true;
        },
        body.content_type()));
}

Reply AgentSession::upload_pdf(const std::string& filename, const std::string& bytes) {
    return upload(MultipartBody({{"file", filename, bytes, std::nullopt, {}, std::nullopt}}));
}

Json AgentSession::ready_document(const std::string& filename, const PdfShape& shape) {
    const Reply reply = upload_pdf(filename, pdf_bytes(shape));
    // ASSERT_* needs a function returning void, so a wrong status is recorded and the code runs
    // on. An error object without "document" then yields {}.
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().value("document", Json::object());
}

Json AgentSession::ready_preparation(const std::string& document_id, const Json& settings) {
    const Reply reply = post_json("/api/documents/" + document_id + "/prepare", settings);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().value("preparation", Json::object());
}

Json AgentSession::all_documents() {
    // A cutoff far in the future makes every document not in use "expired".
    return store().expired_documents(-1000000);
}

} // namespace orvik::testing
