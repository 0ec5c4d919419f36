/*
 * Looks up the kind a file's extension stands for and tests the content against it: a short prefix
 * comparison for PDF and Office files, a full decode through `heavy_work` for images. A mismatch
 * leaves as HttpError 422; an extension without an accepted kind returns before the file is
 * opened.
 */
#include "agent/documents/file_signature.hpp"

#include "agent/http/http_error.hpp"
#include "config/settings.hpp"
#include "core/image_decoder.hpp"

#include <array>
#include <fstream>
#include <string>

namespace orvik {

namespace {

// A file shorter than `count` yields what it holds, and one that cannot be opened yields an empty
// string, so both fail the prefix test instead of raising an error here.
std::string first_bytes(const std::filesystem::path& path, std::size_t count) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(file ? count
                      : static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    return bytes;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    // substr stops at the end of short content: "%P" against "%PDF-" is unequal, not out of range.
    return std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

} // namespace

void validate_file_signature(const std::filesystem::path& path, std::string_view extension,
                             HeavyWork& heavy_work, const StopProbe& client_gone) {
    static constexpr std::string_view pdf_magic = "%PDF-";
    static constexpr std::string_view zip_magic = "PK";
    static constexpr std::string_view compound_magic = "\xD0\xCF\x11\xE0";

    const std::optional<config::AcceptedFileKind> accepted = config::accepted_file_kind(extension);
    if (!accepted) {
        return;
    }
    if (accepted->kind == config::FileKind::pdf) {
        if (!starts_with(first_bytes(path, 16), pdf_magic)) {
            throw http::HttpError(422, "ملف PDF غير صالح");
        }
    } else if (config::is_office(accepted->kind) && !accepted->legacy_office) {
        if (!starts_with(first_bytes(path, 16), zip_magic)) {
            throw http::HttpError(422, "ملف Office غير صالح");
        }
    } else if (config::is_office(accepted->kind)) {
        // Legacy Office formats are what is left here, since the branch before took the others.
        if (!starts_with(first_bytes(path, 16), compound_magic)) {
            throw http::HttpError(422, "ملف Office قديم غير صالح");
        }
    } else if (config::is_image(accepted->kind)) {
        try {
            heavy_work.run(heavy_work.budgets().preparation, client_gone,
                           [&] { return verify_image(path); });
        } catch (const std::exception&) {
            throw http::HttpError(422, "ملف الصورة غير صالح");
        }
    }
}

} // namespace orvik
