#include "platform/stored_file.hpp"

#include <windows.h>

#include <system_error>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace fs = std::filesystem;

namespace {

class Handle {
  public:
    explicit Handle(HANDLE value = INVALID_HANDLE_VALUE) noexcept : value_(value) {}
    Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Handle() {
        if (value_ != INVALID_HANDLE_VALUE) {
            CloseHandle(value_);
        }
    }
    HANDLE get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE value_;
};

// Opens one entry itself, never what a reparse point names, and refuses it
// when it is one or is not of the wanted kind. Shared for reading only: while
// it is held nobody can rename, delete or replace it, so a later open of the
// same path reaches the same entry.
Handle open_entry(const fs::path& path, bool folder) {
    const DWORD access = folder ? FILE_READ_ATTRIBUTES : GENERIC_READ;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                        (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL);
    Handle handle(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder ||
        (!folder && GetFileType(handle.get()) != FILE_TYPE_DISK)) {
        return Handle();
    }
    return handle;
}

} // namespace

struct StoredFile::Held {
    std::vector<Handle> folders;
    Handle file;
    std::uintmax_t size = 0;
    fs::path readable;
};

std::optional<StoredFile> StoredFile::open(const fs::path& root, const fs::path& file) {
    const std::optional<StoredLocation> location = locate_stored_file(root, file);
    if (!location) {
        return std::nullopt;
    }
    const fs::path& base = location->base;
    const fs::path& relative = location->relative;
    auto held = std::make_unique<Held>();
    fs::path current = base;
    for (const fs::path& component : relative.parent_path()) {
        current /= component;
        Handle folder = open_entry(current, true);
        if (!folder.valid()) {
            return std::nullopt;
        }
        held->folders.push_back(std::move(folder));
    }
    current /= relative.filename();
    held->file = open_entry(current, false);
    LARGE_INTEGER size{};
    if (!held->file.valid() || !GetFileSizeEx(held->file.get(), &size)) {
        return std::nullopt;
    }
    held->size = static_cast<std::uintmax_t>(size.QuadPart);
    held->readable = current;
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
