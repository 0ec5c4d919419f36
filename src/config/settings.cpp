#include "config/settings.hpp"

#include <cstdlib>

namespace orvik::config {

const std::set<std::string> ALL_SUPPORTED_EXTENSIONS{
    "bmp", "doc",  "gif",  "jpg",  "pdf",  "png",  "ppt",  "tif",
    "xls", "docx", "jpeg", "pptx", "tiff", "webp", "xlsx",
};

const std::set<std::string> SUPPORTED_EXTENSIONS = [] {
    std::set<std::string> dotted;
    for (const auto& extension : ALL_SUPPORTED_EXTENSIONS) {
        dotted.insert("." + extension);
    }
    return dotted;
}();

const std::set<std::string> OFFICE_EXTENSIONS{"doc", "ppt", "xls", "docx", "pptx", "xlsx"};

const std::set<std::string> IMAGE_EXTENSIONS{"bmp", "gif",  "jpg",  "png",
                                             "tif", "jpeg", "tiff", "webp"};

namespace {

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char to_lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

} // namespace

std::string_view strip_white_space(std::string_view text) {
    while (!text.empty() && is_white_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_white_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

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
    std::string result(strip_trailing_slashes(strip_white_space(*value)));
    for (char& c : result) {
        c = to_lower_ascii(c);
    }
    return result;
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
    static const OriginSet origins = load_allowed_pair_origins();
    return origins;
}

std::optional<std::string> environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool environment_switch_on(std::string_view name) {
    return environment(name) == "1";
}

} // namespace orvik::config
