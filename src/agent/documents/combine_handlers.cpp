// POST /api/preparations/combine and POST /api/documents/combine: several
// ready inputs become one new document, prepared at once. A failed combine
// leaves no document, preparation or folder behind.
#include "agent/agent_log.hpp"
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/new_document_folder.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/documents/settings_refusal.hpp"
#include "agent/http/http_error.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "config/settings.hpp"
#include "core/pdf_reader.hpp"
#include "platform/file_paths.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

namespace orvik::documents_api {

namespace fs = std::filesystem;

namespace {

constexpr const char* BAD_BODY = "بيانات تجميع الملفات غير صالحة";
constexpr const char* PICK_TWO = "اختر ملفين على الأقل للتجميع";
constexpr const char* UNEXPECTED_FAILURE = "حدث خطأ غير متوقع أثناء المعالجة";
// Upper bound on the inputs of one combine. A longer list is refused with the same message as one
// that is too short.
constexpr std::size_t MAX_COMBINE_ENTRIES = 500;

// Null, {}, [] and "" count as not given. The string is read separately in the last test, because
// empty() on a JSON string looks at the value as one element and not at its characters. Values
// such as 0 or false are not empty, so given_settings refuses them.
bool is_empty_value(const Json& value) {
    return value.is_null() ||
           ((value.is_object() || value.is_array() || value.is_string()) && value.empty()) ||
           (value.is_string() && value.get<std::string>().empty());
}

// The member `settings` of an object when present and not empty.
std::optional<Json> given_settings(const Json& holder) {
    const auto settings = holder.find("settings");
    if (settings == holder.end() || is_empty_value(*settings)) {
        return std::nullopt;
    }
    if (!settings->is_object()) {
        throw http::HttpError(422, BAD_BODY);
    }
    return *settings;
}

Json read_combine_body(http::Request& request) {
    std::optional<Json> body = request.read_json();
    if (!body) {
        throw http::HttpError(422, BAD_BODY);
    }
    return std::move(*body);
}

// Has to pass before a caller indexes the body: operator[] on a const object is only valid for a
// member that exists. Both ends are inclusive, so with a minimum of 2 it accepts 2 to 500 entries.
bool is_array_of_size(const Json& body, const char* member, std::size_t minimum) {
    if (!body.is_object()) {
        return false;
    }
    const auto found = body.find(member);
    return found != body.end() && found->is_array() && found->size() >= minimum &&
           found->size() <= MAX_COMBINE_ENTRIES;
}

// The user's part of a failed combine: refusals and invalid values carry an
// Arabic message for the user; any other text (the engine's, the file
// system's, the store's) may name server paths and is only logged.
std::string error_text(const std::exception& error) {
    // A refusal thrown deeper down, for example for bad settings, contributes its detail text; its
    // status code is not kept, since the caller answers 422.
    if (const auto* refusal = dynamic_cast<const http::HttpError*>(&error)) {
        return refusal->detail();
    }
    if (dynamic_cast<const InvalidValueError*>(&error) ||
        dynamic_cast<const FileNotFoundError*>(&error)) {
        return error.what();
    }
    if (const auto* stopped = dynamic_cast<const WorkStopped*>(&error)) {
        return stopped_work_message(stopped->cause());
    }
    // Reached by every other exception type: the real text stays in the log and the user gets the
    // general message.
    agent_log().warning(std::string("Combine failed: ") + error.what());
    return UNEXPECTED_FAILURE;
}

// The part of a combine that makes the new document: its folder, the merged
// PDF, its records and its preparation. Any failure removes all of it.
struct CombinedDocument {
    // Names both the folder and, later, the document's record, so discard_document can find the
    // two from one value.
    std::string id;
    fs::path folder;
    fs::path source_pdf;
};

// Creates the folder only; source_pdf is a path that the merge step has yet to write. This runs
// outside the try block of build_combined, which takes over the cleanup from there.
CombinedDocument create_combined_folder(DocumentManager& documents) {
    CombinedDocument combined;
    combined.id = new_uuid4();
    combined.folder = create_document_folder(documents, combined.id);
    combined.source_pdf = combined.folder / "source.pdf";
    return combined;
}

http::Response build_combined(DocumentManager& documents, const CombinedDocument& combined,
                              const std::string& filename, const std::function<void()>& merge,
                              const std::function<Json()>& final_settings,
                              const StopProbe& client_gone) {
    // The merge and the final settings are passed in as functions so that they run inside this
    // block. A refusal from either then removes the folder like any other failure.
    try {
        merge();
        // The record never gets a page count below 1, even if the reader reports 0.
        const int page_count = std::max(1, pdf_page_count(combined.source_pdf));
        const Json settings = final_settings();
        JobStore& store = documents.store();
        // The record is created after the merge because it stores the size of the finished file.
        // It becomes ready in the next step, which has to come before prepare.
        store.create_document(combined.id, filename, ".pdf", platform::utf8_of(combined.source_pdf),
                              static_cast<std::int64_t>(fs::file_size(combined.source_pdf)));
        const std::optional<Json> document = store.update_document(
            combined.id, Json{{"status", "ready"},
                              {"pdf_path", platform::utf8_of(combined.source_pdf)},
                              {"page_count", page_count},
                              {"error", nullptr}});
        // No value means the record was not there to update; throwing sends this case through the
        // same cleanup.
        if (!document) {
            throw InvalidValueError("المستند غير موجود أو انتهت صلاحيته");
        }
        const Json preparation = documents.prepare(combined.id, settings, client_gone);
        return http::success(200, Json{{"document", public_document(*document)},
                                       {"preparation", public_preparation(preparation)},
                                       {"settings", settings}});
    } catch (const std::exception& error) {
        // Cleanup comes first because both lines below throw. A full disk is answered with 507
        // before the general 422 is considered, and discarding also frees the space the attempt
        // had taken.
        discard_document(documents, combined.id, combined.folder);
        refuse_if_disk_full(error);
        throw http::HttpError(422, "تعذر تجميع الملفات: " + error_text(error));
    }
}

// A combined document takes its inputs' pages whole and unnumbered.
Json without_page_selection(Json settings) {
    // An empty range selects all pages in order. A range such as 2-3 meant for one input would
    // otherwise pick pages 2 and 3 of the merged file.
    settings["page_range"] = "";
    settings["numbering_mode"] = "off";
    settings["numbering_start"] = 1;
    return settings;
}

// A missing member reads as null, so two objects that both lack the key agree, while one that has
// a value differs from one that lacks it.
bool differs(const Json& first, const Json& second, const char* key) {
    return first.value(key, Json()) != second.value(key, Json());
}

} // namespace

// Merges prepared outputs into one document for two-sided printing. All checks on ids, readiness
// and compatibility come before the folder is made, so their refusals leave nothing to clean up.
http::Response combine_preparations(AppState& state, http::Request& request) {
    const Json body = read_combine_body(request);
    // The size check must stay first: the short circuit keeps all_of from indexing a body that has
    // no such array.
    if (!is_array_of_size(body, "preparation_ids", 2) ||
        !std::all_of(body["preparation_ids"].begin(), body["preparation_ids"].end(),
                     [](const Json& id) { return id.is_string(); })) {
        throw http::HttpError(422, PICK_TWO);
    }
    std::vector<std::string> ids;
    std::vector<Json> preparations;
    for (const Json& id : body["preparation_ids"]) {
        std::optional<Json> preparation = state.store->get_preparation(id.get<std::string>());
        if (!preparation || preparation->value("status", std::string()) != "ready") {
            throw http::HttpError(409, "انتظر اكتمال تجهيز كل الملفات");
        }
        ids.push_back(id.get<std::string>());
        preparations.push_back(std::move(*preparation));
    }
    // The set drops repeats, so a, b, a gives 2 against 3 ids and is refused.
    if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) {
        throw http::HttpError(422, "لا يمكن تكرار الملف نفسه في التجميع");
    }
    const std::optional<Json> requested = given_settings(body);
    // Without settings in the body, those of the first preparation become the base, so the order
    // of the ids matters.
    const Json base = normalized_or_refused(
        requested ? *requested : preparations.front().value("settings", Json::object()));

    // The base itself must be two-sided and not a booklet. Each input is then compared with it,
    // and one mismatch makes the whole set incompatible.
    bool compatible =
        base.value("sides_mode", std::string()) != "one_side" && !base.value("booklet", false);
    for (const Json& preparation : preparations) {
        const Json stored = preparation.value("settings", Json::object());
        // Compares the stored values with the normalized base. A stored booklet member that is
        // missing passes, since null is not equal to true.
        compatible = compatible && !differs(stored, base, "paper_size") &&
                     !differs(stored, base, "orientation") &&
                     stored.value("booklet", Json()) != true;
    }
    if (!compatible) {
        throw http::HttpError(422,
                              "تجميع الوجهين يتطلب نفس الورق والاتجاه واللون والنسخ، بدون كتيب");
    }

    DocumentManager& documents = *state.document_manager;
    const CombinedDocument combined = create_combined_folder(documents);
    // The lambdas capture locals by reference, which is valid because build_combined calls them
    // before it returns.
    return build_combined(
        documents, combined, "ملفات مجمعة للوجهين.pdf",
        [&] {
            documents.merge_preparations(ids, combined.source_pdf, config::MAX_BATCH_BYTES,
                                         client_gone_probe(request));
        },
        [&] {
            // The inputs are finished preparations, so the layout is set back to neutral: two
            // slides per page applied a second time would put four on a page. The changed settings
            // are then normalized again.
            Json raw = without_page_selection(base);
            raw["scale"] = 100;
            raw["slides_per_page"] = 1;
            raw["booklet"] = false;
            raw["layout_mode"] = "normal";
            return normalized_or_refused(raw);
        },
        client_gone_probe(request));
}

// Merges source documents, each with its own settings, and then prepares the result with the batch
// settings. The two levels are separate: batch settings are not handed down to the entries.
http::Response combine_source_documents(AppState& state, http::Request& request) {
    const Json body = read_combine_body(request);
    if (!is_array_of_size(body, "documents", 2) ||
        !std::all_of(body["documents"].begin(), body["documents"].end(), [](const Json& entry) {
            return entry.is_object() && entry.contains("document_id") &&
                   entry["document_id"].is_string();
        })) {
        throw http::HttpError(422, PICK_TWO);
    }
    std::set<std::string> seen;
    for (const Json& entry : body["documents"]) {
        // insert reports false for an id already in the set, so the second occurrence is refused
        // before any work starts.
        if (!seen.insert(entry["document_id"].get<std::string>()).second) {
            throw http::HttpError(422, "لا يمكن تكرار المستند نفسه");
        }
    }
    const std::optional<Json> requested = given_settings(body);
    // Normalized before the folder exists, so a refusal here needs no cleanup.
    const Json batch = normalized_or_refused(requested ? *requested : Json::object());

    DocumentManager& documents = *state.document_manager;
    const CombinedDocument combined = create_combined_folder(documents);
    return build_combined(
        documents, combined, "ملفات مجمعة.pdf",
        [&] {
            std::vector<std::pair<std::string, Json>> entries;
            for (const Json& entry : body["documents"]) {
                // An entry without settings gets what an empty object normalizes to. This runs
                // within the merge step, so a refusal for one entry discards the new folder and is
                // answered as a failed combine.
                const std::optional<Json> own = given_settings(entry);
                entries.emplace_back(entry["document_id"].get<std::string>(),
                                     normalized_or_refused(own ? *own : Json::object()));
            }
            documents.merge_source_documents(entries, combined.source_pdf, config::MAX_BATCH_BYTES,
                                             client_gone_probe(request));
        },
        [&] { return without_page_selection(batch); }, client_gone_probe(request));
}

} // namespace orvik::documents_api
