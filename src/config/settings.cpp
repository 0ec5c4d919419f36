/*
 * Derives the agent's lookup sets from constant tables and the environment. The extension sets are
 * filled from ACCEPTED_FILE_KINDS during static initialisation, the origin allowlist on first use.
 * Default and configured origins both pass through normalize_origin, so an origin must be
 * normalized the same way before it is looked up.
 */
#include "config/settings.hpp"

#include "common/ascii_text.hpp"
#include "common/utf8_text.hpp"
#include "platform/environment.hpp"

#include <cstdlib>

namespace orvik::config {

namespace {

bool any_kind(FileKind) {
    return true;
}

} // namespace

std::optional<AcceptedFileKind> accepted_file_kind(std::string_view extension) {
    // Only one dot is removed and case is kept, so "..pdf" and "PDF" find no entry.
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    for (const AcceptedFileKind& entry : ACCEPTED_FILE_KINDS) {
        if (entry.extension == extension) {
            return entry;
        }
    }
    return std::nullopt;
}

std::set<std::string> extensions_of(bool (*keep)(FileKind), std::string_view prefix) {
    std::set<std::string> extensions;
    for (const AcceptedFileKind& entry : ACCEPTED_FILE_KINDS) {
        if (keep(entry.kind)) {
            extensions.insert(std::string(prefix) + std::string(entry.extension));
        }
    }
    return extensions;
}

const std::set<std::string> ALL_SUPPORTED_EXTENSIONS = extensions_of(any_kind);
const std::set<std::string> SUPPORTED_EXTENSIONS = extensions_of(any_kind, ".");
const std::set<std::string> OFFICE_EXTENSIONS = extensions_of(is_office);
const std::set<std::string> IMAGE_EXTENSIONS = extensions_of(is_image);

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

std::string normalize_origin(std::optional<std::string_view> value) {
    if (!value) {
        return {};
    }
    return lower_ascii(strip_trailing_slashes(trim_white_space(*value)));
}

void add_normalized_origin(OriginSet& origins, std::string_view origin) {
    std::string normalized = normalize_origin(origin);
    if (!normalized.empty()) {
        origins.insert(std::move(normalized));
    }
}

OriginSet load_allowed_pair_origins() {
    OriginSet origins;
    for (auto origin : DEFAULT_ALLOWED_PAIR_ORIGINS) {
        origins.insert(normalize_origin(origin));
    }
    const std::string extra = environment(ALLOWED_ORIGINS_ENV).value_or("");
    std::size_t start = 0;
    // For "a,,b" start runs 0, 2, 3 and ends at 5, past size 4; the empty middle entry is dropped.
    // An unset variable gives one empty pass.
    while (start <= extra.size()) {
        std::size_t comma = extra.find(',', start);
        if (comma == std::string::npos) {
            comma = extra.size();
        }
        add_normalized_origin(origins, std::string_view(extra).substr(start, comma - start));
        start = comma + 1;
    }
    return origins;
}

const OriginSet& ALLOWED_PAIR_ORIGINS() {
    // Built once, even under concurrent first calls; later changes to the variable have no effect.
    static const OriginSet origins = load_allowed_pair_origins();
    return origins;
}

std::optional<std::string> environment(std::string_view name) {
    return platform::environment_variable(name);
}

bool environment_switch_on(std::string_view name) {
    // An unset variable is nullopt, which never equals "1", so it reads as off.
    return environment(name) == "1";
}

} // namespace orvik::config
