// GET /api/preparations/{preparation_id}, its prepared PDF and its page previews.
#include "agent/documents/handlers.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/http/contained_file.hpp"
#include "agent/http/http_error.hpp"
#include "common/utf8_text.hpp"
#include "core/pdf_reader.hpp"
#include "platform/file_paths.hpp"
#include "platform/stored_file.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace orvik::documents_api {

namespace fs = std::filesystem;

namespace {

constexpr double PREVIEW_PIXEL_CAP = 8000000.0;

// The prepared PDF of a preparation when the record names an existing file
// inside the data directory.
std::optional<fs::path> prepared_file(const AppState& state,
                                      const std::optional<Json>& preparation) {
    // A missing record, a path that is absent, empty or not a string, and a file that fails the
    // containment check all give nullopt, so callers can pass the store's answer straight in and
    // need one test for all of them.
    if (!preparation) {
        return std::nullopt;
    }
    const auto path = preparation->find("prepared_path");
    if (path == preparation->end() || !path->is_string() || path->get<std::string>().empty()) {
        return std::nullopt;
    }
    return http::contained_regular_file(state.data_dir,
                                        platform::path_from_utf8(path->get<std::string>()));
}

std::string prepared_download_name(const std::optional<Json>& document) {
    if (!document) {
        return "prepared.pdf";
    }
    std::string name = document->value("filename", std::string());
    // Cuts the extension off the end: "report.docx" has 11 characters, ".docx" takes 5, and
    // "report" becomes "report-prepared.pdf". A name without an extension is kept whole.
    name.resize(name.size() - last_extension(name).size());
    return name + "-prepared.pdf";
}

// The PNG of page `page_number` (from 1) shown `width` pixels wide; nullopt
// when the PDF has no such page.
std::optional<std::string> rendered_preview(const fs::path& pdf, std::int64_t page_number,
                                            int width) {
    const PdfReader reader(pdf);
    // The range is checked while the number is still 64 bits wide; only then is it narrowed to the
    // reader's index, which counts from 0, so a huge page number cannot wrap round to an existing
    // page.
    if (page_number < 1 || page_number > reader.page_count()) {
        return std::nullopt;
    }
    const int index = static_cast<int>(page_number - 1);
    const PageSize size = reader.page_size(index);
    return reader.render_png(index, preview_scale(size.width, size.height, width));
}

} // namespace

// Pixels per point for a page of w × h points shown `width` pixels wide,
// capped so the image holds at most 8,000,000 pixels.
double preview_scale(double page_width, double page_height, int width) {
    // The smaller scale wins. A 595 × 842 page at width 1200 gets 1200 / 595, about 2.02, well
    // below its cap of about 4.0. A tall 200 × 2000 page would need 6, but the cap gives about
    // 4.47, so the image is some 894 pixels wide instead of 1200.
    return std::min(width / page_width, std::sqrt(PREVIEW_PIXEL_CAP / (page_width * page_height)));
}

http::Response get_preparation(AppState& state, http::Request& request) {
    const std::optional<Json> record =
        state.store->get_preparation(request.path_param("preparation_id"));
    if (!record) {
        throw http::HttpError(404, "نسخة الطباعة المجهزة غير موجودة");
    }
    return http::success(200, Json{{"preparation", public_preparation(*record)}});
}

http::Response preparation_document(AppState& state, http::Request& request) {
    const std::optional<Json> preparation =
        state.store->get_preparation(request.path_param("preparation_id"));
    const std::optional<fs::path> file = prepared_file(state, preparation);
    // An absent preparation also ends here, which is why the record can be dereferenced below
    // without a test of its own.
    if (!file) {
        throw http::HttpError(404, "نسخة PDF المجهزة غير موجودة");
    }
    // The document's record supplies only the download name; when it is gone the PDF is still
    // sent, as "prepared.pdf".
    const std::optional<Json> document =
        state.store->get_document(preparation->value("document_id", std::string()));
    return http::Response::file_download(*file, "application/pdf",
                                         prepared_download_name(document));
}

http::Response preview_prepared_page(AppState& state, http::Request& request) {
    const std::int64_t page_number = request.path_int("page_number");
    const auto width = static_cast<int>(request.query_int("width", 1200, 200, 2400));
    const std::optional<fs::path> file =
        prepared_file(state, state.store->get_preparation(request.path_param("preparation_id")));
    // Rendered from the file opened by the check, whatever replaces it later.
    const std::optional<platform::StoredFile> stored =
        file ? platform::StoredFile::open(state.data_dir, *file) : std::nullopt;
    // Covers both a file that prepared_file did not accept and one that could not be opened
    // afterwards.
    if (!stored) {
        throw http::HttpError(404, "نسخة المعاينة المجهزة غير موجودة");
    }
    HeavyWork& heavy_work = state.document_manager->heavy_work();
    std::optional<std::string> png;
    try {
        // Opening the PDF, measuring the page and drawing it all happen inside this call, so the
        // preview budget covers the three together. The lambda borrows `stored`, which stays open
        // until the handler returns.
        png = heavy_work.run(heavy_work.budgets().preview, client_gone_probe(request), [&] {
            return rendered_preview(stored->readable_path(), page_number, width);
        });
    } catch (const WorkStopped& stopped) {
        throw http::HttpError(422, "تعذرت معاينة الصفحة: " + stopped_work_message(stopped.cause()));
    }
    // An empty result means that the page number is out of range; work that was stopped has
    // already left through the handler above with its own message.
    if (!png) {
        throw http::HttpError(422, "رقم الصفحة خارج المستند");
    }
    return http::Response::bytes(200, "image/png", std::move(*png));
}

} // namespace orvik::documents_api
