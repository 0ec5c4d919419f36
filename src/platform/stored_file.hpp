// Reading the agent's own stored files (converted documents, prepared PDFs,
// print-job files): only a regular file strictly inside the folder that owns
// it, reached without following a symbolic link (or, on Windows, any reparse
// point) on the file or on any folder between that folder and it. The check
// and the read are one: a folder swapped for a link after the file was
// opened changes nothing about what is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace orvik::platform {

// Where a stored file lies: the folder it is checked against (`root` made
// absolute and normal, or, when `file` is only below it that way, its
// canonical form) and the file's path below it.
struct StoredLocation {
    std::filesystem::path base;
    std::filesystem::path relative;
};

// The location of `file` strictly inside `root`; nullopt when it is not
// inside (both are compared absolute and normal, lexically).
std::optional<StoredLocation> locate_stored_file(const std::filesystem::path& root,
                                                 const std::filesystem::path& file);

class StoredFile {
  public:
    // Opens `file` for reading when it lies strictly inside `root` (both made
    // absolute and normal first; `root` itself may be reached through links),
    // is a regular file, and neither it nor any folder below `root` on the
    // way is a link. nullopt otherwise, and when it cannot be opened.
    static std::optional<StoredFile> open(const std::filesystem::path& root,
                                          const std::filesystem::path& file);

    StoredFile(StoredFile&&) noexcept;
    StoredFile& operator=(StoredFile&&) noexcept;
    ~StoredFile();

    std::uintmax_t size() const noexcept;
    // A path under which libraries that open files by name (MuPDF) read
    // exactly this opened file, for as long as this object lives.
    const std::filesystem::path& readable_path() const noexcept;

    struct Held; // the platform's open handles

  private:
    explicit StoredFile(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

} // namespace orvik::platform
