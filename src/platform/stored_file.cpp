// Where a stored file lies below its folder; the same on every platform.
#include "platform/stored_file.hpp"

#include <system_error>

namespace orvik::platform {

namespace fs = std::filesystem;

namespace {

// `file` relative to `root` when it lies strictly below it, else empty.
fs::path path_below(const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return {};
    }
    return relative;
}

} // namespace

std::optional<StoredLocation> locate_stored_file(const fs::path& root, const fs::path& file) {
    std::error_code error;
    const fs::path plain_root = fs::absolute(root, error).lexically_normal();
    if (error) {
        return std::nullopt;
    }
    const fs::path target = fs::absolute(file, error).lexically_normal();
    if (error) {
        return std::nullopt;
    }
    fs::path base = plain_root;
    fs::path relative = path_below(base, target);
    if (relative.empty()) {
        base = fs::weakly_canonical(plain_root, error);
        if (error) {
            return std::nullopt;
        }
        relative = path_below(base, target);
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    return StoredLocation{base, relative};
}

} // namespace orvik::platform
