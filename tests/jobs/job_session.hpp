// A paired agent for the job endpoints. Its job manager is not started, so
// submitted jobs stay "queued" and nothing is printed; its printer provider
// answers the rows the test sets, and its printing interface is a scripted
// double (which answers the default printer).
#pragma once

#include "doubles/scripted_printing.hpp"
#include "support/agent_session.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// A printer row whose capabilities are unknown, so every setting passes.
Json printer_row(const std::string& name, bool is_default = false);
// A printer row with known capabilities: no colour, no duplex, A4 only.
Json mono_printer_row(const std::string& name);

// The field "manifest" holding the JSON array of `items`, or any text.
FormItem manifest_part(std::vector<Json> items);
FormItem manifest_text_part(std::string text);
// A file part named "files"; no filename means a part without one.
FormItem file_part(std::optional<std::string> filename, std::string content);
// A file part of `size` bytes produced while sending, starting with `prefix`.
FormItem generated_file_part(std::string filename, std::int64_t size, std::string prefix);

// A valid JPEG image (libjpeg's baseline compressor).
std::string jpeg_bytes(int width = 16, int height = 12);

class JobSession {
  public:
    // The printers start as one row, "Office", the default.
    JobSession();

    AgentSession& session() { return session_; }
    ScriptedPrinting& printing() { return printing_; }
    JobStore& store() { return session_.store(); }
    std::filesystem::path spool_dir() const { return session_.data_dir() / "spool"; }

    // What the printer provider answers from now on.
    void use_printers(Json rows);

    // POST /api/jobs as JSON, as a body with its own Content-Type, and as a
    // streamed multipart form.
    Reply submit(const Json& body);
    Reply submit_typed(const std::string& body, const std::string& content_type);
    Reply submit_files(std::vector<FormItem> parts);

    Reply get(const std::string& path) { return session_.get(path); }
    Reply post(const std::string& path) { return session_.post_raw(path, ""); }
    // A request with the paired origin but without a bearer token.
    Reply without_token(const std::string& method, const std::string& path);

    // A PDF uploaded and prepared with `settings`: the public preparation.
    Json ready_preparation(const std::string& filename = "report.pdf",
                           const Json& settings = Json::object());

    // Whatever lies in the spool folder.
    std::vector<std::filesystem::path> spool_entries() const;
    // Every job record, newest first.
    Json stored_jobs();

  private:
    httplib::Client client() const;

    ScriptedPrinting printing_;
    mutable std::mutex rows_lock_;
    Json rows_;
    AgentSession session_;
};

} // namespace orvik::testing
