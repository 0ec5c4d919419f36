// POST /api/jobs, multipart form: a text field "manifest" (a JSON array with
// one item per file) and the file parts "files". The files are copied into
// their job folders while the body arrives (batch_upload.hpp); once the
// whole form is read, the refusals are worked through in their order, file
// after file. Jobs are written only when every file has passed, all in one
// transaction, and every folder of the batch is removed on any failure.
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/file_signature.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/settings_refusal.hpp"
#include "agent/http/http_error.hpp"
#include "agent/jobs/batch_upload.hpp"
#include "agent/jobs/job_handlers.hpp"
#include "agent/jobs/job_items.hpp"
#include "agent/jobs/public_job.hpp"
#include "agent/settings/settings_readings.hpp"
#include "common/json_text.hpp"
#include "common/random.hpp"
#include "config/settings.hpp"
#include "platform/file_paths.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"

#include <stdexcept>

namespace orvik::jobs_api {

namespace {

// Whether the HTTP layer reads the body as multipart/form-data; any other
// request carries neither a manifest nor files.
bool is_multipart_request(const http::Request& request) {
    return request.header("Content-Type")
        .value_or(std::string())
        .starts_with("multipart/form-data");
}

Json parsed_manifest(const http::FormFields& fields) {
    const std::string* text = fields.field("manifest");
    if (!text) {
        throw http::HttpError(422, "بيانات مهمة الطباعة مطلوبة");
    }
    std::optional<Json> parsed = parse_client_json(*text);
    if (!parsed) {
        throw http::HttpError(422, "بيانات مهمة الطباعة غير صالحة");
    }
    Json manifest = std::move(*parsed);
    if (!manifest.is_array() || manifest.empty() || manifest.size() != fields.files.size()) {
        throw http::HttpError(422, "يجب إرسال إعداد واحد لكل ملف");
    }
    return manifest;
}

// Every check of one file with its item, in order; the stored file ends up
// as "source" + extension and the job's values are returned.
NewJob staged_job(BatchUpload& upload, std::size_t index, const Json& item,
                  const PrinterChoice& printers, const std::string& batch_id, HeavyWork& heavy_work,
                  const StopProbe& client_gone) {
    if (!item.is_object()) {
        throw http::HttpError(422, "إعدادات أحد الملفات غير صالحة");
    }
    if (index >= upload.files().size()) {
        throw std::logic_error("a file part that was not received was examined");
    }
    const ReceivedFile& received = upload.files()[index];
    const std::string filename = job_file_name(received.part_filename, item);
    const std::string extension = documents_api::upload_extension(filename);
    if (!config::SUPPORTED_EXTENSIONS.contains(extension)) {
        throw http::HttpError(415,
                              "نوع الملف غير مدعوم: " + (extension.empty() ? filename : extension));
    }
    const std::string printer = chosen_printer(item, printers);
    const Json& requested = member_or_null(item, "settings");
    const Json settings = documents_api::normalized_or_refused(
        settings_readings::reads_true(requested) ? requested : Json::object());
    check_printer_settings(printers, printer, settings);

    if (received.limit == LimitCrossed::file) {
        throw http::HttpError(413, "الملف أكبر من 100MB: " + filename);
    }
    if (received.limit == LimitCrossed::batch) {
        throw http::HttpError(413, "إجمالي الدفعة أكبر من 250MB");
    }
    if (received.bytes == 0) {
        throw http::HttpError(422, "الملف فارغ: " + filename);
    }
    const ReceivedFile& stored = upload.settle(index, extension);
    validate_file_signature(stored.path, extension, heavy_work, client_gone);
    return NewJob{
        .job_id = stored.job_id,
        .batch_id = batch_id,
        .filename = filename,
        .printer_name = printer,
        .settings = settings,
        .source_path = platform::utf8_of(stored.path),
        .prepared_path = std::nullopt,
        .preparation_id = std::nullopt,
    };
}

} // namespace

http::Response create_jobs_from_uploads(AppState& state, http::Request& request) {
    BatchUpload upload(state.data_dir / "spool");
    http::FormFields fields;
    if (is_multipart_request(request)) {
        fields = request.read_form(
            {"files"}, [&upload](const http::FormPart& part) { return upload.open(part); },
            http::DEFAULT_PIECE_SIZE);
        upload.finish();
    }
    const Json manifest = parsed_manifest(fields);
    const PrinterChoice printers = list_printers(state);
    if (printers.empty()) {
        throw http::HttpError(409, "لا توجد طابعات متاحة على هذا الجهاز");
    }
    const std::string batch_id = new_uuid4();
    std::vector<NewJob> staged;
    for (std::size_t index = 0; index < manifest.size(); ++index) {
        staged.push_back(staged_job(upload, index, manifest[index], printers, batch_id,
                                    state.document_manager->heavy_work(),
                                    documents_api::client_gone_probe(request)));
    }

    std::vector<Json> records;
    try {
        records = state.store->create_jobs(staged);
    } catch (const std::exception& error) {
        refuse_if_disk_full(error);
        throw;
    }
    upload.keep();
    state.manager->notify();
    Json jobs = Json::array();
    for (const Json& record : records) {
        jobs.push_back(public_job(record));
    }
    return http::success(202, Json{{"batch_id", batch_id}, {"jobs", std::move(jobs)}});
}

} // namespace orvik::jobs_api
