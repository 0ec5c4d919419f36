// POST /api/documents: the upload is streamed to the document's folder in
// 1 MiB pieces while it arrives, decoded when gzip, tested against its
// signature, recorded and analysed inline. No record and no folder survive a
// failure after the folder was created.
#include "agent/agent_log.hpp"
#include "agent/disk_full_refusal.hpp"
#include "agent/documents/file_signature.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/new_document_folder.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/http/http_error.hpp"
#include "agent/http/integer_text.hpp"
#include "common/ascii_text.hpp"
#include "common/background_file_writer.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "common/utf8_text.hpp"
#include "config/settings.hpp"
#include "core/work_bound.hpp"
#include "platform/file_paths.hpp"
#include "services/documents/document_manager.hpp"
#include "services/documents/transfer.hpp"
#include "services/store/job_store.hpp"
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace orvik::documents_api {

namespace fs = std::filesystem;

namespace {

// What the user reads when the stored file could not be made into a PDF;
// the library's own text goes only to the log.
constexpr const char* UNREADABLE_FILE_MESSAGE =
    "تعذر قراءة الملف: قد يكون تالفاً أو ليس من النوع الذي يدل عليه اسمه";
constexpr const char* UNCONVERTIBLE_OFFICE_MESSAGE =
    "تعذر تحويل الملف إلى PDF: قد يكون تالفاً أو ليس من النوع الذي يدل عليه اسمه، أو لا يوجد "
    "LibreOffice أو Microsoft Office على هذا الجهاز";

[[noreturn]] void throw_write_failure(const std::error_code& code) {
    if (is_disk_full(code)) {
        throw DiskFullError();
    }
    throw std::system_error(code, "Could not write the upload");
}

// Rethrows the exception being handled; a write or a store update that found
// the disk full becomes the refusal that says so.
[[noreturn]] void rethrow_refusing_full_disk() {
    try {
        throw;
    } catch (const std::exception& error) {
        refuse_if_disk_full(error);
        throw;
    }
}

// Where the file part goes, and what happened while it was copied.
struct UploadTarget {
    bool seen = false;
    std::string filename;
    std::string extension;
    std::string document_id;
    fs::path folder;
    fs::path source_path;
    // The source file, written while the next pieces arrive.
    std::unique_ptr<BackgroundFileWriter> file;
    std::int64_t received = 0;
    bool too_large = false;
};

// Writes pieces until the total passes the limit; the piece that crosses it
// and everything after it is dropped (the rest of the body is still read so
// that later form fields keep their place in the order of refusals).
void write_piece(UploadTarget& target, std::string& piece) {
    if (target.too_large || !target.file) {
        return;
    }
    target.received += static_cast<std::int64_t>(piece.size());
    if (target.received > config::MAX_FILE_BYTES) {
        target.too_large = true;
        target.file.reset();
        return;
    }
    try {
        target.file->write(piece);
    } catch (const std::system_error& error) {
        throw_write_failure(error.code());
    }
}

// Opens the target for the first file part: folder and source file are
// created only for a supported extension.
http::PieceSink open_target(UploadTarget& target, DocumentManager& documents,
                            const http::FormPart& part) {
    if (target.seen) {
        return {};
    }
    target.seen = true;
    target.filename = upload_filename(part.filename);
    target.extension = upload_extension(target.filename);
    if (!config::SUPPORTED_EXTENSIONS.contains(target.extension)) {
        return [](std::string&) {};
    }
    target.document_id = new_uuid4();
    target.folder = create_document_folder(documents, target.document_id);
    target.source_path = target.folder / ("source" + target.extension);
    std::FILE* file = platform::open_file(target.source_path, "wb");
    if (file == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Could not create the upload");
    }
    target.file = std::make_unique<BackgroundFileWriter>(file);
    return [&target](std::string& piece) { write_piece(target, piece); };
}

Json transfer_report(const std::string& encoding, std::int64_t original_bytes,
                     std::int64_t transferred_bytes) {
    return Json{{"encoding", encoding},
                {"original_bytes", original_bytes},
                {"transferred_bytes", transferred_bytes},
                {"verified", encoding == "gzip"}};
}

// Analyses the recorded upload. A file that cannot be made into a PDF is
// still a 500, with a fixed message; stopped work, store and file-system
// failures go on as they are.
Json analyze_upload(DocumentManager& documents, const UploadTarget& target,
                    const StopProbe& client_gone) {
    try {
        return documents.analyze(target.document_id, client_gone);
    } catch (const WorkStopped&) {
        throw;
    } catch (const NotFoundError&) {
        throw;
    } catch (const DiskFullError&) {
        throw;
    } catch (const sqlite::SqliteError&) {
        throw;
    } catch (const std::system_error&) {
        throw;
    } catch (const std::exception& error) {
        agent_log().warning("The upload " + target.filename +
                            " could not be analysed: " + error.what());
        const bool office = orvik::OFFICE_EXTENSIONS.contains(target.extension);
        throw http::HttpError(500, office ? UNCONVERTIBLE_OFFICE_MESSAGE : UNREADABLE_FILE_MESSAGE);
    }
}

// Runs after the form was read; every refusal of the upload in its order.
Json store_and_analyze(DocumentManager& documents, UploadTarget& target,
                       const http::FormFields& fields, const StopProbe& client_gone) {
    if (!target.seen) {
        throw http::RequestValidationError({"body", "file"}, "Field required", "missing");
    }
    std::int64_t original_size = 0;
    if (const std::string* text = fields.field("original_size")) {
        const std::optional<std::int64_t> value = http::parse_integer(trim_white_space(*text));
        if (!value) {
            throw http::RequestValidationError({"body", "original_size"},
                                               "Input should be a valid integer", "int_parsing");
        }
        original_size = *value;
    }
    const std::string* encoding_field = fields.field("transfer_encoding");
    const std::string encoding = encoding_field ? *encoding_field : std::string("identity");
    const std::string* digest_field = fields.field("original_sha256");
    const std::string original_sha256 = digest_field ? *digest_field : std::string();

    if (encoding != "gzip" && encoding != "identity") {
        throw http::HttpError(422, "نوع ضغط النقل غير مدعوم");
    }
    if (target.folder.empty()) {
        throw http::HttpError(415,
                              "نوع الملف غير مدعوم: " +
                                  (target.extension.empty() ? target.filename : target.extension));
    }
    if (target.too_large) {
        throw http::HttpError(413, "الملف أكبر من 100MB: " + target.filename);
    }
    if (target.file) {
        try {
            target.file->finish();
        } catch (const std::system_error& error) {
            throw_write_failure(error.code());
        }
        target.file.reset();
    }
    if (target.received == 0) {
        throw http::HttpError(422, "الملف فارغ: " + target.filename);
    }

    std::int64_t stored_bytes = target.received;
    if (encoding == "gzip") {
        const fs::path transfer = target.folder / "transfer.gz";
        fs::rename(target.source_path, transfer);
        try {
            stored_bytes = decode_gzip_file(transfer, target.source_path, config::MAX_FILE_BYTES,
                                            original_size, original_sha256);
        } catch (const InvalidValueError& error) {
            throw http::HttpError(422, error.what());
        } catch (const GzipDecodeError& error) {
            throw http::HttpError(422, error.what());
        } catch (const fs::filesystem_error& error) {
            throw http::HttpError(422, error.what());
        }
        std::error_code ignored;
        fs::remove(transfer, ignored);
    }

    validate_file_signature(target.source_path, target.extension, documents.heavy_work(),
                            client_gone);

    documents.store().create_document(target.document_id, target.filename, target.extension,
                                      platform::utf8_of(target.source_path), stored_bytes);
    const Json analyzed = analyze_upload(documents, target, client_gone);
    return Json{{"document", public_document(analyzed)},
                {"transfer", transfer_report(encoding, stored_bytes, target.received)}};
}

} // namespace

std::string upload_filename(std::string_view client_name) {
    std::string name(client_name);
    for (char& character : name) {
        if (character == '\\') {
            character = '/';
        }
    }
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    return name.empty() ? std::string("document") : name;
}

std::string upload_extension(std::string_view filename) {
    return lower_ascii(last_extension(filename));
}

http::Response create_document(AppState& state, http::Request& request) {
    DocumentManager& documents = *state.document_manager;
    UploadTarget target;
    try {
        const http::FormFields fields = request.read_form(
            {"file"},
            [&](const http::FormPart& part) { return open_target(target, documents, part); },
            http::DEFAULT_PIECE_SIZE, 1);
        return http::success(
            201, store_and_analyze(documents, target, fields, client_gone_probe(request)));
    } catch (...) {
        target.file.reset();
        if (!target.folder.empty()) {
            discard_document(documents, target.document_id, target.folder);
        }
        rethrow_refusing_full_disk();
    }
}

} // namespace orvik::documents_api
