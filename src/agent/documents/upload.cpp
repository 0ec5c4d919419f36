// POST /api/documents: the upload is streamed to the document's folder in
// 1 MiB pieces while it arrives, decoded when gzip, tested against its
// signature, recorded and analysed inline. No record and no folder survive a
// failure after the folder was created.
#include "agent/documents/file_signature.hpp"
#include "agent/documents/handlers.hpp"
#include "agent/documents/new_document_folder.hpp"
#include "agent/documents/public_forms.hpp"
#include "agent/http/http_error.hpp"
#include "agent/http/integer_text.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "config/settings.hpp"
#include "services/document_manager.hpp"
#include "services/job_store.hpp"
#include "services/transfer.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace orvik::documents_api {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Where the file part goes, and what happened while it was copied.
struct UploadTarget {
    bool seen = false;
    std::string filename;
    std::string extension;
    std::string document_id;
    fs::path folder;
    fs::path source_path;
    FileHandle file;
    std::int64_t received = 0;
    bool too_large = false;
};

// Writes pieces until the total passes the limit; the piece that crosses it
// and everything after it is dropped (the rest of the body is still read so
// that later form fields keep their place in the order of refusals).
void write_piece(UploadTarget& target, std::string_view piece) {
    if (target.too_large || !target.file) {
        return;
    }
    target.received += static_cast<std::int64_t>(piece.size());
    if (target.received > config::MAX_FILE_BYTES) {
        target.too_large = true;
        target.file.reset();
        return;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), target.file.get()) != piece.size()) {
        throw std::system_error(errno, std::generic_category(), "Could not write the upload");
    }
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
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
        return [](std::string_view) {};
    }
    target.document_id = new_uuid4();
    target.folder = create_document_folder(documents, target.document_id);
    target.source_path = target.folder / ("source" + target.extension);
    target.file.reset(std::fopen(target.source_path.c_str(), "wb"));
    if (!target.file) {
        throw std::system_error(errno, std::generic_category(), "Could not create the upload");
    }
    return [&target](std::string_view piece) { write_piece(target, piece); };
}

Json transfer_report(const std::string& encoding, std::int64_t original_bytes,
                     std::int64_t transferred_bytes) {
    return Json{{"encoding", encoding},
                {"original_bytes", original_bytes},
                {"transferred_bytes", transferred_bytes},
                {"verified", encoding == "gzip"}};
}

// Runs after the form was read; every refusal of the upload in its order.
Json store_and_analyze(DocumentManager& documents, UploadTarget& target,
                       const http::FormFields& fields) {
    if (!target.seen) {
        throw http::RequestValidationError({"body", "file"}, "Field required", "missing");
    }
    std::int64_t original_size = 0;
    if (const std::string* text = fields.field("original_size")) {
        const std::optional<std::int64_t> value = http::parse_integer(trimmed(*text));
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
    if (target.file && std::fflush(target.file.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not write the upload");
    }
    target.file.reset();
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

    validate_file_signature(target.source_path, target.extension);

    documents.store().create_document(target.document_id, target.filename, target.extension,
                                      target.source_path.string(), stored_bytes);
    const Json analyzed = documents.analyze(target.document_id);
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
    const auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == filename.size()) {
        return {};
    }
    std::string extension(filename.substr(dot));
    for (char& character : extension) {
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
    return extension;
}

http::Response create_document(AppState& state, http::Request& request) {
    DocumentManager& documents = *state.document_manager;
    UploadTarget target;
    try {
        const http::FormFields fields = request.read_form(
            {"file"},
            [&](const http::FormPart& part) { return open_target(target, documents, part); },
            http::DEFAULT_PIECE_SIZE, 1);
        return http::success(201, store_and_analyze(documents, target, fields));
    } catch (...) {
        target.file.reset();
        if (!target.folder.empty()) {
            discard_document(documents, target.document_id, target.folder);
        }
        throw;
    }
}

} // namespace orvik::documents_api
