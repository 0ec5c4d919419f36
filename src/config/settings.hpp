// Fixed configuration of the agent: constants and the origin allowlist.
// Nothing here changes while the agent runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvik::config {

// The version the build was configured with (config/version.cpp).
extern const std::string_view APP_VERSION;
inline constexpr int PROTOCOL_VERSION = 8;
inline constexpr std::string_view AGENT_HOST = "127.0.0.1";
inline constexpr int AGENT_PORT = 8008;

// What an accepted file is, by its extension.
enum class FileKind { pdf, word, excel, powerpoint, image };

struct AcceptedFileKind {
    std::string_view extension; // lower case, without dot
    FileKind kind;
    bool legacy_office; // the compound-file format of Office 97-2003
};

// Every file kind the agent accepts: the one table from which the extension
// sets below, analysis, the signature check and the converter all derive.
inline constexpr AcceptedFileKind ACCEPTED_FILE_KINDS[] = {
    {"pdf", FileKind::pdf, false},         {"doc", FileKind::word, true},
    {"docx", FileKind::word, false},       {"xls", FileKind::excel, true},
    {"xlsx", FileKind::excel, false},      {"ppt", FileKind::powerpoint, true},
    {"pptx", FileKind::powerpoint, false}, {"bmp", FileKind::image, false},
    {"gif", FileKind::image, false},       {"jpg", FileKind::image, false},
    {"jpeg", FileKind::image, false},      {"png", FileKind::image, false},
    {"tif", FileKind::image, false},       {"tiff", FileKind::image, false},
    {"webp", FileKind::image, false},
};

// The entry of an extension (lower case, with or without its dot); nullopt
// for a file kind that is not accepted.
std::optional<AcceptedFileKind> accepted_file_kind(std::string_view extension);

inline bool is_office(FileKind kind) {
    return kind == FileKind::word || kind == FileKind::excel || kind == FileKind::powerpoint;
}
inline bool is_image(FileKind kind) {
    return kind == FileKind::image;
}

// The extensions of the kinds `keep` accepts, each after `prefix` ("." for
// the dotted form). Reads only the table, so other files' constants may be
// built with it whatever their order of initialisation.
std::set<std::string> extensions_of(bool (*keep)(FileKind), std::string_view prefix = "");

// Lower case, without dot.
extern const std::set<std::string> ALL_SUPPORTED_EXTENSIONS;
// Each entry of ALL_SUPPORTED_EXTENSIONS with a leading dot.
extern const std::set<std::string> SUPPORTED_EXTENSIONS;
extern const std::set<std::string> OFFICE_EXTENSIONS;
extern const std::set<std::string> IMAGE_EXTENSIONS;

struct PaperSizeMm {
    std::string_view name;
    int width_mm;
    int height_mm;
};
// Portrait sizes in whole millimetres, in this order.
inline constexpr std::array<PaperSizeMm, 5> PAPER_SIZES_MM{{
    {"A4", 210, 297},
    {"A3", 297, 420},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"Letter", 216, 279},
}};

inline constexpr std::int64_t MAX_FILE_BYTES = 104857600;  // 100 MiB
inline constexpr std::int64_t MAX_BATCH_BYTES = 262144000; // 250 MiB
inline constexpr int JOB_RETENTION_DAYS = 7;
inline constexpr int DOCUMENT_RETENTION_HOURS = 24;

// The hosted web application first, then the two local development origins.
inline constexpr std::array<std::string_view, 3> DEFAULT_ALLOWED_PAIR_ORIGINS{
    "https://app.orvik.example",
    "http://localhost:8000",
    "http://127.0.0.1:8000",
};

inline constexpr std::string_view ALLOWED_ORIGINS_ENV = "ORVIK_PRINT_ALLOWED_ORIGINS";
inline constexpr std::string_view DATA_DIR_ENV = "ORVIK_PRINT_DATA_DIR";
inline constexpr std::string_view AUTO_APPROVE_ENV = "ORVIK_PRINT_AUTO_APPROVE";
inline constexpr std::string_view DISABLE_TRAY_ENV = "ORVIK_PRINT_DISABLE_TRAY";

inline constexpr int PAIR_DIALOG_COOLDOWN_SECONDS = 30;
inline constexpr int PAIR_DIALOG_HOURLY_LIMIT = 3;

// `text` without every "/" at its end.
std::string_view strip_trailing_slashes(std::string_view text);

// The canonical form in which origins are compared with the allowlist:
// trimmed, every trailing "/" removed, lower-cased. Null gives "".
std::string normalize_origin(std::optional<std::string_view> value);

using OriginSet = std::set<std::string>;

// Adds `normalize_origin(origin)` to `origins` unless it is empty.
void add_normalized_origin(OriginSet& origins, std::string_view origin);

// The default origins plus the comma-separated entries of
// ORVIK_PRINT_ALLOWED_ORIGINS, all normalized; empty entries are dropped.
OriginSet load_allowed_pair_origins();

// The allowlist fixed when the configuration loaded (first call).
const OriginSet& ALLOWED_PAIR_ORIGINS();

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> environment(std::string_view name);

// A switch counts as on only when its value is exactly "1".
bool environment_switch_on(std::string_view name);

} // namespace orvik::config
