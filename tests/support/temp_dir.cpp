/*
 * Creates throwaway folders and overrides environment variables, each undone by its object's
 * destructor.
 */
#include "support/temp_dir.hpp"

#include "common/random.hpp"

#include <cstdlib>

namespace orvik::testing {

TempDir::TempDir(std::string_view prefix) {
    const auto base = std::filesystem::temp_directory_path();
    do {
        // create_directory() returns false when the name is already taken, so another one is
        // drawn; other failures throw.
        path_ = base / (std::string(prefix) + new_uuid4());
    } while (!std::filesystem::create_directory(path_));
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // A variable that was unset leaves previous_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    apply(value);
}

ScopedEnv::~ScopedEnv() {
    apply(previous_);
}

void ScopedEnv::apply(const std::optional<std::string>& value) const {
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

} // namespace orvik::testing
