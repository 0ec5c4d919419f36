/*
 * Builds form parts, printer rows and JPEG bytes for the job tests, and runs an agent session they
 * can send requests to. The session's printer provider reads rows_ under a lock, so a test can
 * swap the printers between two requests and the later one sees the new list. JSON, multipart and
 * plain requests go through the session's own helpers. The typed and the tokenless ones use a
 * short-lived HTTP client, whose outcome becomes a Reply or an exception.
 */
#include "jobs/job_session.hpp"

#include "services/store/job_store.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace orvik::testing {

namespace {

SessionPrinting scripted(ScriptedPrinting& printing) {
    SessionPrinting setup;
    setup.start_manager = false;
    // The lambda keeps a reference, so `printing` must outlive the session. JobSession declares
    // printing_ before session_, so it is built first and destroyed last.
    setup.setup.modules = [&printing]() -> platform::WindowsPrinting& { return printing; };
    return setup;
}

Reply converted(const httplib::Result& result) {
    // An empty result means that no response arrived and there is no status to read, so the
    // transport error is thrown and fails the test.
    if (!result) {
        throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
    }
    return {result->status, result->body, result->headers};
}

} // namespace

Json printer_row(const std::string& name, bool is_default) {
    return Json{{"name", name},
                {"status", "ready"},
                {"jobs", 0},
                {"color", true},
                {"duplex", true},
                {"paper_sizes", Json::array()},
                {"capabilities_known", false},
                {"is_default", is_default}};
}

Json mono_printer_row(const std::string& name) {
    return Json{{"name", name},
                {"status", "ready"},
                {"jobs", 0},
                {"color", false},
                {"duplex", false},
                {"paper_sizes", {"A4"}},
                {"capabilities_known", true},
                {"is_default", false}};
}

FormItem manifest_part(std::vector<Json> items) {
    // The parentheses matter: with braces the JSON library's list constructor could wrap the array
    // in a second one.
    return manifest_text_part(Json(std::move(items)).dump());
}

FormItem manifest_text_part(std::string text) {
    return {"manifest", std::nullopt, std::move(text), std::nullopt, {}, std::nullopt};
}

FormItem file_part(std::optional<std::string> filename, std::string content) {
    // Without a file name the part header carries no filename attribute; the
    // server still takes it as a file part by its field name.
    return {"files", std::move(filename), std::move(content), std::nullopt, {}, std::nullopt};
}

FormItem generated_file_part(std::string filename, std::int64_t size, std::string prefix) {
    return {"files", std::move(filename), {}, size, std::move(prefix), std::nullopt};
}

std::string jpeg_bytes(int width, int height) {
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    // libjpeg reports errors through err, even while the compressor is being created, so the
    // handler is set first.
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    // Given a null buffer and size 0, libjpeg allocates the output itself and grows it as needed,
    // so it has to be freed here.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (compressor.next_scanline < compressor.image_height) {
        for (std::size_t index = 0; index < row.size(); ++index) {
            // Gives a varied pattern instead of a flat colour: byte 40 of row 2 is (280 + 26) %
            // 256 = 50.
            row[index] =
                static_cast<unsigned char>((index * 7 + compressor.next_scanline * 13) % 256);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    // Finishing flushes the remaining data and sets buffer and size, so both are read only
    // afterwards. Destroying the compressor does not free the buffer.
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

JobSession::JobSession()
    : rows_(Json::array({printer_row("Office", true)})), session_(scripted(printing_)) {
    // The provider captures this and hands out a copy made under the lock, so a request never
    // iterates rows_ while use_printers replaces it.
    session_.state().printer_provider = [this] {
        std::lock_guard lock(rows_lock_);
        return std::vector<Json>(rows_.begin(), rows_.end());
    };
}

void JobSession::use_printers(Json rows) {
    std::lock_guard lock(rows_lock_);
    rows_ = std::move(rows);
}

httplib::Client JobSession::client() const {
    httplib::Client client("127.0.0.1", session_.port());
    client.set_read_timeout(300, 0);
    client.set_write_timeout(300, 0);
    return client;
}

Reply JobSession::submit(const Json& body) {
    return session_.post_json("/api/jobs", body);
}

Reply JobSession::submit_typed(const std::string& body, const std::string& content_type) {
    httplib::Headers headers{{"Origin", TEST_ORIGIN},
                             {"Authorization", "Bearer " + session_.token()}};
    return converted(client().Post("/api/jobs", headers, body, content_type.c_str()));
}

Reply JobSession::submit_files(std::vector<FormItem> parts) {
    return session_.upload(MultipartBody(std::move(parts)), "/api/jobs");
}

Reply JobSession::without_token(const std::string& method, const std::string& path) {
    const httplib::Headers headers{{"Origin", TEST_ORIGIN}};
    // Any method other than "GET" is sent as a POST with an empty body.
    if (method == "GET") {
        return converted(client().Get(path.c_str(), headers));
    }
    return converted(client().Post(path.c_str(), headers, "", "application/json"));
}

Json JobSession::ready_preparation(const std::string& filename, const Json& settings) {
    const Json document = session_.ready_document(filename);
    return session_.ready_preparation(document.value("id", std::string()), settings);
}

std::vector<std::filesystem::path> JobSession::spool_entries() const {
    return entries_of(spool_dir());
}

Json JobSession::stored_jobs() {
    return store().list_jobs(500);
}

} // namespace orvik::testing
