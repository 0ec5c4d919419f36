// GET and DELETE /api/documents/{document_id} and
// POST /api/documents/{document_id}/prepare.
#include "agent/agent_log.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/documents/settings_refusal.hpp"
#include "agent/http/http_error.hpp"
#include "common/errors.hpp"
#include "services/document_manager.hpp"
#include "services/job_store.hpp"

namespace orvik::documents_api {

namespace {

constexpr const char* DOCUMENT_GONE = "المستند غير موجود أو انتهت صلاحيته";
constexpr const char* BAD_PREPARE_BODY = "إعدادات تجهيز المستند غير صالحة";
constexpr const char* PREPARE_FAILED = "تعذر تجهيز المستند: حدث خطأ غير متوقع أثناء المعالجة";

// The body itself, or its "settings" member when present (null = {}); any
// other JSON value stands for {}.
Json raw_prepare_settings(const Json& body) {
    if (!body.is_object()) {
        return Json::object();
    }
    const auto settings = body.find("settings");
    if (settings == body.end()) {
        return body;
    }
    if (settings->is_null()) {
        return Json::object();
    }
    if (!settings->is_object()) {
        throw http::HttpError(422, BAD_PREPARE_BODY);
    }
    return *settings;
}

} // namespace

http::Response get_document(AppState& state, http::Request& request) {
    const std::optional<Json> record = state.store->get_document(request.path_param("document_id"));
    if (!record) {
        throw http::HttpError(404, DOCUMENT_GONE);
    }
    return http::success(200, Json{{"document", public_document(*record)}});
}

http::Response delete_document(AppState& state, http::Request& request) {
    bool deleted = false;
    try {
        deleted = state.document_manager->delete_document(request.path_param("document_id"));
    } catch (const InvalidValueError& error) {
        throw http::HttpError(409, error.what());
    }
    if (!deleted) {
        throw http::HttpError(404, DOCUMENT_GONE);
    }
    return http::success(200);
}

http::Response prepare_document(AppState& state, http::Request& request) {
    const std::optional<Json> body = request.read_json();
    if (!body) {
        throw http::HttpError(422, BAD_PREPARE_BODY);
    }
    const Json settings = normalized_or_refused(raw_prepare_settings(*body));
    Json preparation;
    try {
        preparation = state.document_manager->prepare(request.path_param("document_id"), settings);
    } catch (const NotFoundError&) {
        throw http::HttpError(404, DOCUMENT_GONE);
    } catch (const InvalidValueError& error) {
        throw http::HttpError(409, error.what());
    } catch (const std::exception& error) {
        // The engine's and the file system's texts name server paths.
        agent_log().warning(std::string("Preparation failed: ") + error.what());
        throw http::HttpError(422, PREPARE_FAILED);
    }
    return http::success(201, Json{{"preparation", public_preparation(preparation)}});
}

} // namespace orvik::documents_api
