// POST /api/jobs: the form is chosen by the Content-Type; this file holds the
// JSON form, which names ready preparations. Each item's job is written as
// soon as the item has passed, so a refusal of a later item leaves the
// earlier jobs stored and queued (the dispatcher finds them on its next look).
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/settings_refusal.hpp"
#include "agent/http/http_error.hpp"
#include "agent/jobs/job_handlers.hpp"
#include "agent/jobs/job_items.hpp"
#include "agent/jobs/public_job.hpp"
#include "agent/settings/print_settings.hpp"
#include "agent/settings/settings_readings.hpp"
#include "common/ascii_text.hpp"
#include "common/random.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"

namespace orvik::jobs_api {

namespace {

// The items of the body: its member "jobs" when it is an object that has
// one, else the body itself.
Json body_items(Json body) {
    if (body.is_object()) {
        const auto jobs = body.find("jobs");
        if (jobs != body.end()) {
            return std::move(*jobs);
        }
    }
    return body;
}

std::optional<std::string> optional_text_member(const Json& record, const char* key) {
    const Json& value = member_or_null(record, key);
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// Every check of one item in its order; writes the item's job and returns it.
Json create_job_for_item(AppState& state, const Json& item, const PrinterChoice& printers,
                         const std::string& batch_id) {
    const Json& preparation_id = member_or_null(item, "preparation_id");
    if (!item.is_object() || !settings_readings::reads_true(preparation_id)) {
        throw http::HttpError(422, "رقم نسخة الطباعة المجهزة مطلوب");
    }
    const std::optional<Json> preparation =
        state.store->get_preparation(value_text(preparation_id));
    if (!preparation || member_or_null(*preparation, "status") != "ready") {
        throw http::HttpError(409, "نسخة الطباعة المجهزة غير جاهزة أو انتهت صلاحيتها");
    }
    const Json& prepared_settings = member_or_null(*preparation, "settings");
    const Json& requested = member_or_null(item, "settings");
    const Json settings = documents_api::normalized_or_refused(
        settings_readings::reads_true(requested) ? requested : prepared_settings);
    if (!same_layout_settings(settings, prepared_settings)) {
        throw http::HttpError(409, "إعدادات تخطيط المهمة تغيرت؛ جهّز المستند مرة أخرى قبل الطباعة");
    }
    const std::string printer = chosen_printer(item, printers);
    check_printer_settings(printers, printer, settings);

    const std::optional<Json> document =
        state.store->get_document(text_of(*preparation, "document_id"));
    const std::optional<std::string> prepared_path =
        optional_text_member(*preparation, "prepared_path");
    NewJob job{
        .job_id = new_uuid4(),
        .batch_id = batch_id,
        .filename = document ? text_of(*document, "filename") : std::string("document.pdf"),
        .printer_name = printer,
        .settings = settings,
        .source_path = prepared_path.value_or(std::string()),
        .prepared_path = prepared_path,
        .preparation_id = text_of(*preparation, "id"),
    };
    try {
        return state.store->create_job(job);
    } catch (const std::exception& error) {
        refuse_if_disk_full(error);
        throw;
    }
}

bool is_json_request(const http::Request& request) {
    return lower_ascii(request.header("Content-Type").value_or(std::string()))
        .starts_with("application/json");
}

} // namespace

http::Response create_jobs(AppState& state, http::Request& request) {
    return is_json_request(request) ? create_jobs_from_preparations(state, request)
                                    : create_jobs_from_uploads(state, request);
}

http::Response create_jobs_from_preparations(AppState& state, http::Request& request) {
    std::optional<Json> body = request.read_json();
    if (!body) {
        throw http::HttpError(422, "بيانات مهمة الطباعة غير صالحة");
    }
    const Json items = body_items(std::move(*body));
    if (!items.is_array() || items.empty()) {
        throw http::HttpError(422, "يجب إرسال مهمة طباعة واحدة على الأقل");
    }
    const PrinterChoice printers = list_printers(state);
    const std::string batch_id = new_uuid4();
    Json records = Json::array();
    for (const Json& item : items) {
        records.push_back(create_job_for_item(state, item, printers, batch_id));
    }
    state.manager->notify();

    Json jobs = Json::array();
    for (const Json& record : records) {
        jobs.push_back(public_job(record));
    }
    return http::success(202, Json{{"batch_id", batch_id}, {"jobs", std::move(jobs)}});
}

} // namespace orvik::jobs_api
