// DocumentManager: the local work on uploaded documents. It analyses an
// uploaded source into a PDF, makes print preparations of ready documents,
// merges prepared or source PDFs, deletes documents with their files and
// expires old ones. It owns the document folders under `root_dir`:
//
//   <id>/source<ext>                    the stored upload ("source.pdf" when combined)
//   <id>/transfer.gz                    a gzip upload while it is decoded
//   <id>/source.pdf                     the converted PDF of an Office source
//   <id>/analyzed.pdf                   the one-page A4 PDF made from an image
//   <id>/preparations/<pid>/prepared.pdf  one print-ready PDF
//
// Document status: "analyzing" -> "ready" | "failed"; preparation status:
// "preparing" -> "ready" | "failed". Ready and failed records never change
// again; a failed preparation keeps its record but loses its folder.
//
// Errors: NotFoundError (missing id), InvalidValueError (Arabic message; the
// engine's refusals pass through unchanged), WorkStopped (the work passed its
// budget, ran out of engine memory or was given up: stopped_work_message
// words it for the user), anything else as raised. The manager holds no lock
// and no mutable state of its own; every operation runs on the caller's
// thread, its engine work holding a slot of the manager's HeavyWork, and the
// store keeps each record consistent.
#pragma once

#include "common/json.hpp"
#include "services/documents/heavy_work.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik {

class JobStore;

// Extensions analysed by conversion and by image placement, with their dot;
// the same members as the configuration's sets.
extern const std::set<std::string> OFFICE_EXTENSIONS;
extern const std::set<std::string> IMAGE_EXTENSIONS;

// Converts an Office file to a PDF in `output_dir`; nullopt when it cannot.
using OfficeConverter = std::function<std::optional<std::filesystem::path>(
    const std::filesystem::path& input_path, const std::filesystem::path& output_dir)>;

// The message recorded for a failure: its first `max_characters` UTF-8
// characters (never a cut multi-byte sequence).
std::string truncate_error_text(std::string_view text, std::size_t max_characters = 1000);

// True when `candidate` lies strictly inside `root` once both are resolved
// (symbolic links followed); `root` itself is not inside.
bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Removes `folder` with everything in it when it lies strictly inside `root`;
// ignores every error. Returns whether anything was attempted.
bool remove_folder_inside(const std::filesystem::path& root, const std::filesystem::path& folder);

class DocumentManager {
  public:
    // Creates `root_dir` with any missing parents. Without a converter, Office
    // files go through orvik::convert_to_pdf (LibreOffice, then Office).
    DocumentManager(JobStore& store, const std::filesystem::path& root_dir,
                    OfficeConverter converter = {});

    DocumentManager(const DocumentManager&) = delete;
    DocumentManager& operator=(const DocumentManager&) = delete;

    const std::filesystem::path& root_dir() const noexcept { return root_dir_; }
    // The limiter every heavy operation on documents holds a slot of.
    HeavyWork& heavy_work() noexcept { return heavy_work_; }
    JobStore& store() const noexcept { return store_; }
    // root / document id (not created).
    std::filesystem::path document_folder(const std::string& document_id) const;

    // Turns the document's source into its PDF and marks it "ready"; on
    // failure marks it "failed" and rethrows. Returns the updated record.
    // The work stops with WorkStopped when its budget passes or when
    // `client_gone` answers true.
    Json analyze(const std::string& document_id, const StopProbe& client_gone = {});

    // A new preparation of a ready document with `settings` (a PrintSettings
    // record); returns its "ready" record. On failure the record is "failed",
    // its folder is gone and the error is rethrown. The work stops with
    // WorkStopped when its budget passes, when `client_gone` answers true or
    // when the document is deleted meanwhile (then no folder of it remains).
    Json prepare(const std::string& document_id, const Json& settings,
                 const StopProbe& client_gone = {});

    // Concatenates the prepared PDFs of the ids, in order, into `output_path`.
    // Every id and the running size total (against `max_source_bytes` when
    // given) is tested before any PDF is opened.
    std::filesystem::path merge_preparations(const std::vector<std::string>& preparation_ids,
                                             const std::filesystem::path& output_path,
                                             std::optional<std::int64_t> max_source_bytes,
                                             const StopProbe& client_gone = {});

    // Each document's page selection and numbering from its own settings,
    // then all of them merged into `output_path`. Temporary selections are
    // always removed.
    std::filesystem::path
    merge_source_documents(const std::vector<std::pair<std::string, Json>>& entries,
                           const std::filesystem::path& output_path, std::int64_t max_source_bytes,
                           const StopProbe& client_gone = {});

    // Removes the records, then the folder. False when there was no document;
    // InvalidValueError when an active job needs it (nothing is removed).
    bool delete_document(const std::string& document_id);

    // Deletes every document not updated for `retention_hours` and not in use.
    // A deletion that fails is logged and skipped.
    void cleanup(int retention_hours);

  private:
    std::filesystem::path convert_office(const std::filesystem::path& source,
                                         const std::filesystem::path& folder) const;

    JobStore& store_;
    std::filesystem::path root_dir_;
    OfficeConverter converter_;
    HeavyWork heavy_work_;
};

} // namespace orvik
