// A freshly assembled agent on a temporary data directory, served on an
// ephemeral loopback port and paired through POST /api/pair, with a client
// that sends the paired origin and bearer token on every request.
#pragma once

#include "agent/app.hpp"
#include "common/json.hpp"
#include "support/document_fixtures.hpp"
#include "support/served_app.hpp"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

inline constexpr const char* TEST_ORIGIN = "https://erp.example.test";

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;

    Json json() const;
    // The "detail" member as text ("" when it is not text).
    std::string detail() const;
    std::string header(const std::string& name) const;
};

// How the session's app prints: by default its job manager is not started,
// so submitted jobs stay "queued".
struct SessionPrinting {
    bool start_manager = false;
    PrintingSetup setup;
};

class AgentSession {
  public:
    explicit AgentSession(SessionPrinting printing = {});
    ~AgentSession();

    App& app() { return served_.app(); }
    AppState& state() { return served_.state(); }
    JobStore& store();
    const std::filesystem::path& data_dir() const { return served_.data_dir(); }
    std::filesystem::path documents_dir() const { return data_dir() / "documents"; }
    std::filesystem::path exports_dir() const { return data_dir() / "spool" / "exports"; }

    Reply get(const std::string& path);
    // A GET written by hand; the reply exactly as it came off the socket.
    std::string raw_get(const std::string& path);
    Reply del(const std::string& path);
    // POST of a body sent as JSON text as it is (it need not be valid JSON).
    Reply post_raw(const std::string& path, const std::string& body);
    Reply post_json(const std::string& path, const Json& body) {
        return post_raw(path, body.dump());
    }
    // POST of a streamed multipart body (to /api/documents unless `path` says).
    Reply upload(const MultipartBody& body, const std::string& path = "/api/documents");
    Reply upload_pdf(const std::string& filename, const std::string& bytes);

    // Uploads a PDF and returns its public document (asserting 201).
    Json ready_document(const std::string& filename, const PdfShape& shape = {});
    // Prepares a document and returns its public preparation (asserting 201).
    Json ready_preparation(const std::string& document_id, const Json& settings = Json::object());

    // Every document record in the store.
    Json all_documents();

    const std::string& token() const { return token_; }
    int port() const;

  private:
    httplib::Headers headers() const;
    static Reply convert(const httplib::Result& result);

    ServedApp served_;
    std::unique_ptr<httplib::Client> client_;
    std::string token_;
};

} // namespace orvik::testing
