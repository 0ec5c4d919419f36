/*
 * Gives a test a file system small enough to fill, by mounting a tmpfs over a temporary directory.
 * The constructor stops at the first step the machine refuses and keeps the reason instead of
 * throwing. Filling appends to one filler file, and freeing space deletes it, so the two can
 * alternate.
 */
#include "diskfull/small_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace orvik::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILL_PIECE = 65536;

// Reads errno, so it has to be called straight after the failing call.
std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

fs::path filler_path(const fs::path& disk) {
    return disk / "filler";
}

} // namespace

SmallDisk::SmallDisk() {
    if (geteuid() != 0) {
        unavailable_ = "not root: a small tmpfs cannot be mounted here";
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        unavailable_ = failure("no private mount namespace (unshare)");
        return;
    }
    // Mounts made from here on stay in this namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailable_ = failure("mounts cannot be made private");
        return;
    }
    const std::string options = std::string("size=") + SIZE + ",mode=0700";
    if (mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        unavailable_ = failure("no tmpfs can be mounted");
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // A lazy detach succeeds even with files still open. It runs before the temporary
        // directory member is destroyed.
        umount2(path().c_str(), MNT_DETACH);
    }
}

void SmallDisk::fill(std::uintmax_t keep_free) {
    std::FILE* file = std::fopen(filler_path(path()).c_str(), "ab");
    if (file == nullptr) {
        throw std::runtime_error(failure("cannot create the filler file"));
    }
    const std::vector<char> piece(FILL_PIECE, 'f');
    std::uintmax_t available = fs::space(path()).available;
    while (available > keep_free) {
        // The last piece is trimmed: with 300000 bytes available and 262144 to keep, it writes
        // 37856.
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uintmax_t>(FILL_PIECE, available - keep_free));
        const bool written = std::fwrite(piece.data(), 1, length, file) == length;
        // Flushing makes a full disk show up here and lets the next space query count this piece.
        const bool flushed = std::fflush(file) == 0;
        if (!written || !flushed) {
            break; // no space at all any more
        }
        available = fs::space(path()).available;
    }
    std::fclose(file);
}

void SmallDisk::free_space() {
    fs::remove(filler_path(path()));
}

} // namespace orvik::testing
