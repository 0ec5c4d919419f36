#include "platform/stored_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace orvik::platform {

namespace fs = std::filesystem;

namespace {

class Descriptor {
  public:
    explicit Descriptor(int value = -1) noexcept : value_(value) {}
    Descriptor(Descriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Descriptor() {
        if (value_ >= 0) {
            ::close(value_);
        }
    }
    int get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ >= 0; }

  private:
    int value_;
};

} // namespace

struct StoredFile::Held {
    Descriptor file;
    std::uintmax_t size = 0;
    // The kernel resolves this name to the opened file itself, not by a walk
    // of its former path.
    fs::path readable;
};

std::optional<StoredFile> StoredFile::open(const fs::path& root, const fs::path& file) {
    const std::optional<StoredLocation> location = locate_stored_file(root, file);
    if (!location) {
        return std::nullopt;
    }
    const fs::path& base = location->base;
    const fs::path& relative = location->relative;
    Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return std::nullopt;
    }
    const fs::path name = relative.filename();
    for (const fs::path& component : relative.parent_path()) {
        Descriptor next(::openat(folder.get(), component.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            return std::nullopt;
        }
        folder = std::move(next);
    }
    auto held = std::make_unique<Held>();
    held->file = Descriptor(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!held->file.valid() || ::fstat(held->file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    held->size = static_cast<std::uintmax_t>(info.st_size);
    held->readable = "/proc/self/fd/" + std::to_string(held->file.get());
    return StoredFile(std::move(held));
}

StoredFile::StoredFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
StoredFile::StoredFile(StoredFile&&) noexcept = default;
StoredFile& StoredFile::operator=(StoredFile&&) noexcept = default;
StoredFile::~StoredFile() = default;

std::uintmax_t StoredFile::size() const noexcept {
    return held_->size;
}

const fs::path& StoredFile::readable_path() const noexcept {
    return held_->readable;
}

} // namespace orvik::platform
