// POST /api/preparations/merge: the prepared PDFs joined into one download
// in the exports folder; the file is deleted once it has been sent, and no
// output survives a failed merge.
#include "agent/agent_log.hpp"
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/http/http_error.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "config/settings.hpp"
#include "core/temporary_files.hpp"
#include "services/documents/document_manager.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvik::documents_api {

namespace fs = std::filesystem;

namespace {

// Counts entries, not distinct ids: 500 pass and 501 are refused, and an id given twice counts
// twice because the list is not reduced.
constexpr std::size_t MAX_MERGE_ENTRIES = 500;

fs::path new_export_path(const fs::path& data_dir) {
    const fs::path exports = data_dir / "spool" / "exports";
    fs::create_directories(exports);
    // A fresh random name for each merge keeps simultaneous requests from writing to the same
    // file; without its dashes a UUID of 36 characters leaves 32 hex digits.
    std::string hex = new_uuid4();
    std::erase(hex, '-');
    return exports / ("merged-" + hex + ".pdf");
}

} // namespace

http::Response merge_preparations(AppState& state, http::Request& request) {
    const std::optional<Json> body = request.read_json();
    if (!body) {
        throw http::HttpError(422, "بيانات دمج PDF غير صالحة");
    }
    // A body that is not an object yields end() here, and the test below checks the kind first, so
    // the iterator is dereferenced only when the member was found.
    const auto ids_member = body->is_object() ? body->find("preparation_ids") : body->end();
    if (!body->is_object() || ids_member == body->end() || !ids_member->is_array() ||
        ids_member->empty()) {
        throw http::HttpError(422, "اختر ملفاً واحداً على الأقل للدمج");
    }
    // The size is tested first, so an overlong list is refused without a look at its entries;
    // after that a single entry that is not a string, or is empty, refuses the whole request.
    if (ids_member->size() > MAX_MERGE_ENTRIES ||
        !std::all_of(ids_member->begin(), ids_member->end(), [](const Json& id) {
            return id.is_string() && !id.get<std::string>().empty();
        })) {
        throw http::HttpError(422, "قائمة ملفات الدمج غير صالحة");
    }
    std::vector<std::string> ids;
    for (const Json& id : *ids_member) {
        ids.push_back(id.get<std::string>());
    }

    const fs::path output = new_export_path(state.data_dir);
    // The merge may fail with part of the output already written, so each handler removes the file
    // before it throws. In the last one the removal must also come before refuse_if_disk_full,
    // which may throw and skip whatever follows it.
    try {
        state.document_manager->merge_preparations(ids, output, config::MAX_BATCH_BYTES,
                                                   client_gone_probe(request));
    } catch (const NotFoundError& error) {
        remove_quietly(output);
        throw http::HttpError(404, "نسخة PDF المجهزة غير موجودة: " + error.missing());
    } catch (const InvalidValueError& error) {
        remove_quietly(output);
        throw http::HttpError(422, error.what());
    } catch (const WorkStopped& stopped) {
        remove_quietly(output);
        throw http::HttpError(422, "تعذر دمج ملفات PDF: " + stopped_work_message(stopped.cause()));
    } catch (const std::exception& error) {
        remove_quietly(output);
        refuse_if_disk_full(error);
        // The engine's and the file system's texts name server paths.
        agent_log().warning(std::string("Merge failed: ") + error.what());
        throw http::HttpError(422, "تعذر دمج ملفات PDF: حدث خطأ غير متوقع أثناء المعالجة");
    }
    http::Response reply =
        http::Response::file_download(output, "application/pdf", "orvik-merged.pdf");
    // The file has to stay until the response has been sent, so its removal is left to this
    // callback, which holds its own copy of the path because the local one is gone by then.
    reply.after_send = [output] { remove_quietly(output); };
    return reply;
}

} // namespace orvik::documents_api
