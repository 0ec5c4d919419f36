// GET and DELETE /api/documents/{document_id} and
// POST /api/documents/{document_id}/prepare.
#include "agent/agent_log.hpp"
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/documents/settings_refusal.hpp"
#include "agent/http/http_error.hpp"
#include "agent/settings/print_settings.hpp"
#include "common/errors.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"

namespace orvik::documents_api {

namespace {

// One text serves an unknown id and a document that vanished while it was being prepared, so a
// client reads the same 404 for both.
constexpr const char* DOCUMENT_GONE = "المستند غير موجود أو انتهت صلاحيته";
constexpr const char* BAD_PREPARE_BODY = "إعدادات تجهيز المستند غير صالحة";
constexpr const char* PREPARE_FAILED = "تعذر تجهيز المستند: حدث خطأ غير متوقع أثناء المعالجة";

} // namespace

// The probe holds only a reference to the request and asks it afresh at each call, so it must not
// be kept anywhere that outlives the handler.
StopProbe client_gone_probe(const http::Request& request) {
    return [&request] { return request.client_gone(); };
}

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
    // A false result means that there was nothing to delete and becomes a 404, while a deletion
    // the manager refuses arrives as InvalidValueError and becomes a 409 with the manager's own
    // text.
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
    const std::optional<Json> raw_settings = prepare_body_settings(*body);
    if (!raw_settings) {
        throw http::HttpError(422, BAD_PREPARE_BODY);
    }
    // Runs before the try block, so a refusal of the settings keeps its own status and text and
    // cannot end up as the general failure below.
    const Json settings = normalized_or_refused(*raw_settings);
    Json preparation;
    try {
        preparation = state.document_manager->prepare(request.path_param("document_id"), settings,
                                                      client_gone_probe(request));
    } catch (const NotFoundError&) {
        throw http::HttpError(404, DOCUMENT_GONE);
    } catch (const InvalidValueError& error) {
        throw http::HttpError(409, error.what());
    } catch (const WorkStopped& stopped) {
        // The store is asked again because the document may have gone while the work ran; in that
        // case the client gets the 404, and the cause of the stop is reported only for a document
        // that still exists.
        if (!state.store->get_document(request.path_param("document_id"))) {
            throw http::HttpError(404, DOCUMENT_GONE);
        }
        throw http::HttpError(422, "تعذر تجهيز المستند: " + stopped_work_message(stopped.cause()));
    } catch (const std::exception& error) {
        // Leaves by its own exception when the disk is full; any other error returns here, is
        // logged in full and reaches the client only as the fixed text.
        refuse_if_disk_full(error);
        // The engine's and the file system's texts name server paths.
        agent_log().warning(std::string("Preparation failed: ") + error.what());
        throw http::HttpError(422, PREPARE_FAILED);
    }
    return http::success(201, Json{{"preparation", public_preparation(preparation)}});
}

} // namespace orvik::documents_api
