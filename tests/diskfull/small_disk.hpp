// A 20 MiB tmpfs as the data directory's file system, mounted in a mount
// namespace of this process's own so that nothing of it reaches the machine.
// Needs root; where the machine cannot give it, `unavailable()` says why.
#pragma once

#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvik::testing {

class SmallDisk {
  public:
    static constexpr const char* SIZE = "20m";

    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why no small disk could be mounted; nullopt when it is mounted.
    const std::optional<std::string>& unavailable() const noexcept { return unavailable_; }
    const std::filesystem::path& path() const noexcept { return mount_point_.path(); }

    // Fills the disk with a filler file until only `keep_free` bytes are left
    // (0: until a write finds no space at all).
    void fill(std::uintmax_t keep_free = 0);
    // Removes the filler file.
    void free_space();

  private:
    TempDir mount_point_{"orvik-small-disk-"};
    std::optional<std::string> unavailable_;
    bool mounted_ = false;
};

} // namespace orvik::testing
