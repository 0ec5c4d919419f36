#include "agent/documents/file_signature.hpp"

#include "agent/http/http_error.hpp"
#include "core/image_decoder.hpp"
#include "services/document_manager.hpp"

#include <array>
#include <fstream>
#include <string>

namespace orvik {

namespace {

std::string first_bytes(const std::filesystem::path& path, std::size_t count) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(file ? count
                      : static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    return bytes;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    return std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

} // namespace

void validate_file_signature(const std::filesystem::path& path, std::string_view extension) {
    static constexpr std::string_view pdf_magic = "%PDF-";
    static constexpr std::string_view zip_magic = "PK";
    static constexpr std::string_view compound_magic = "\xD0\xCF\x11\xE0";

    if (extension == ".pdf") {
        if (!starts_with(first_bytes(path, 16), pdf_magic)) {
            throw http::HttpError(422, "ملف PDF غير صالح");
        }
    } else if (extension == ".docx" || extension == ".pptx" || extension == ".xlsx") {
        if (!starts_with(first_bytes(path, 16), zip_magic)) {
            throw http::HttpError(422, "ملف Office غير صالح");
        }
    } else if (extension == ".doc" || extension == ".ppt" || extension == ".xls") {
        if (!starts_with(first_bytes(path, 16), compound_magic)) {
            throw http::HttpError(422, "ملف Office قديم غير صالح");
        }
    } else if (IMAGE_EXTENSIONS.contains(std::string(extension))) {
        try {
            verify_image(path);
        } catch (const std::exception&) {
            throw http::HttpError(422, "ملف الصورة غير صالح");
        }
    }
}

} // namespace orvik
