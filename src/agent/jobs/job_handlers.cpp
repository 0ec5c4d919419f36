// GET /api/printers, the job list, one job, its retry, refresh and cancel,
// and the download of its prepared PDF.
#include "agent/jobs/job_handlers.hpp"

#include "agent/disk_full_refusal.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/http/contained_file.hpp"
#include "agent/http/http_error.hpp"
#include "agent/jobs/public_job.hpp"
#include "common/errors.hpp"
#include "platform/file_paths.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"

#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace orvik::jobs_api {

namespace fs = std::filesystem;

namespace {

constexpr const char* JOB_NOT_FOUND = "مهمة الطباعة غير موجودة";
constexpr const char* NO_PREPARED_PDF = "لا توجد نسخة PDF مجهزة لهذه المهمة";
constexpr std::int64_t DEFAULT_LIST_LIMIT = 100;

// Turns an unknown id into a 404 here, so that get_job and job_document can rely on having a
// record.
Json stored_job(AppState& state, const std::string& job_id) {
    std::optional<Json> record = state.store->get_job(job_id);
    if (!record) {
        throw http::HttpError(404, JOB_NOT_FOUND);
    }
    // Moved explicitly, because the value inside the optional would otherwise be copied into the
    // result.
    return std::move(*record);
}

using Control = Json (JobManager::*)(const std::string&);

// Runs one job-control operation and translates its refusals; a missing
// source file is a refusal only where the operation may report one.
http::Response controlled(AppState& state, http::Request& request, Control operation,
                          bool source_may_be_missing) {
    Json record;
    try {
        // Calling through a member pointer needs the plain pointer, as the standard smart pointers
        // have no ->* operator. The operation returns the job's record, which becomes the reply
        // below.
        record = (state.manager.get()->*operation)(request.path_param("job_id"));
    } catch (const NotFoundError&) {
        throw http::HttpError(404, JOB_NOT_FOUND);
    } catch (const InvalidValueError& error) {
        // The message of the exception becomes the text the client sees, here and for a missing
        // source file. These specific handlers must stay above the one for std::exception, which
        // would otherwise take their errors first.
        throw http::HttpError(409, error.what());
    } catch (const FileNotFoundError& error) {
        if (!source_may_be_missing) {
            // Leaves the function altogether: an exception rethrown in one handler is not caught
            // by the handlers after it, so the full-disk check below does not see it.
            throw;
        }
        throw http::HttpError(409, error.what());
    } catch (const std::exception& error) {
        refuse_if_disk_full(error);
        // Reached when the error was not refused as a full disk; a bare throw passes on the
        // original exception with its own type.
        throw;
    }
    return http::success(200, Json{{"job", public_job(record)}});
}

// The job's file name with its last extension replaced by ".pdf".
std::string pdf_download_name(const std::string& filename) {
    // Only the length of the extension is used: for "report.docx" and ".docx", 11 - 5 keeps the
    // first 6 characters, giving "report.pdf". The extension must not be longer than the name, or
    // the unsigned subtraction would wrap. A name without an extension just gains ".pdf".
    const std::string extension = documents_api::upload_extension(filename);
    return filename.substr(0, filename.size() - extension.size()) + ".pdf";
}

} // namespace

http::Response printers(AppState& state, http::Request&) {
    Json rows = Json::array();
    for (Json& row : state.printer_provider()) {
        rows.push_back(std::move(row));
    }
    // Asked of the printer service, not derived from the rows' `is_default` as list_printers does
    // for a submission.
    const std::string default_printer = state.printer_service->get_default_printer();
    return http::success(200, Json{{"printers", std::move(rows)}, {"default", default_printer}});
}

http::Response list_jobs(AppState& state, http::Request& request) {
    // The store clamps the limit; any integer is taken here.
    const std::int64_t limit =
        request.query_int("limit", DEFAULT_LIST_LIMIT, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max());
    // Stored records are not sent as they are; each passes through public_job, as in the replies
    // of get_job and controlled().
    Json jobs = Json::array();
    for (const Json& record : state.store->list_jobs(limit)) {
        jobs.push_back(public_job(record));
    }
    return http::success(200, Json{{"jobs", std::move(jobs)}});
}

http::Response get_job(AppState& state, http::Request& request) {
    const Json record = stored_job(state, request.path_param("job_id"));
    return http::success(200, Json{{"job", public_job(record)}});
}

http::Response retry_job(AppState& state, http::Request& request) {
    // Retry is the one operation here that may report a missing source file as a 409; for refresh
    // and cancel the same error goes on unchanged.
    return controlled(state, request, &JobManager::retry, true);
}

http::Response refresh_submitted_job(AppState& state, http::Request& request) {
    return controlled(state, request, &JobManager::refresh_submitted, false);
}

http::Response cancel_job(AppState& state, http::Request& request) {
    return controlled(state, request, &JobManager::cancel, false);
}

http::Response job_document(AppState& state, http::Request& request) {
    const Json record = stored_job(state, request.path_param("job_id"));
    const auto path = record.find("prepared_path");
    // The order matters: get_ref throws on a value that is not text, so the type is tested before
    // the text is looked at. An absent, null or empty path all mean that there is no PDF to send.
    if (path == record.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        throw http::HttpError(404, NO_PREPARED_PDF);
    }
    // Only a file of the agent's own, never through a symbolic link.
    const std::optional<fs::path> file = http::contained_regular_file(
        state.data_dir, platform::path_from_utf8(path->get<std::string>()));
    // A recorded path that yields no acceptable file gets the same 404 as a job without a path.
    if (!file) {
        throw http::HttpError(404, NO_PREPARED_PDF);
    }
    const auto filename = record.find("filename");
    // A missing or non-text name does not stop the download; it counts as empty and the PDF is
    // still sent.
    const std::string name =
        filename != record.end() && filename->is_string() ? filename->get<std::string>() : "";
    return http::Response::file_download(*file, "application/pdf", pdf_download_name(name));
}

} // namespace orvik::jobs_api
