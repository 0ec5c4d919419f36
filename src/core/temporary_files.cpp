#include "core/temporary_files.hpp"

#include "common/random.hpp"
#include "platform/folder_ownership.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Used both to name new process folders and to recognise old ones, so folders made under a
// different prefix would not be found by the cleanup.
constexpr const char* PROCESS_FOLDER_PREFIX = "orvik-print-";
// A folder is locked right after it is made; one younger than this without a
// lock may still be on its way to being owned.
constexpr auto UNLOCKED_FOLDER_GRACE = std::chrono::minutes(1);

std::string random_name_part() {
    const auto random = secure_random_bytes(12);
    return base64url_encode(random.data(), random.size());
}

class ProcessTempFolder {
  public:
    ProcessTempFolder() {
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path candidate = base / (PROCESS_FOLDER_PREFIX + random_name_part());
            if (fs::create_directory(candidate)) {
                path_ = std::move(candidate);
                ownership_ = std::make_unique<platform::FolderOwnership>(path_);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder in " + base.string());
    }
    ~ProcessTempFolder() {
        if (!ownership_->held_by_this_process()) {
            return;
        }
        // The lock file cannot be removed on Windows while the lock holds it
        // open, so the lock goes first.
        ownership_.reset();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

    const fs::path& path() const noexcept { return path_; }

  private:
    fs::path path_;
    // A pointer, because ownership can be taken only once the constructor has found a free name
    // and made the folder.
    std::unique_ptr<platform::FolderOwnership> ownership_;
};

bool is_abandoned(const fs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_directory(error) || entry.is_symlink(error)) {
        return false;
    }
    // The lock file first: one that appears after this look is held by its
    // owner, so a folder without it counts only once it is old, and one with
    // it only when nothing holds it.
    if (!fs::exists(entry.path() / ".owner", error)) {
        const auto changed = fs::last_write_time(entry.path(), error);
        return !error && fs::file_time_type::clock::now() - changed >= UNLOCKED_FOLDER_GRACE;
    }
    return !platform::folder_is_owned(entry.path());
}

// Ends what is left running in an abandoned folder, then removes it; true
// once it is gone.
bool remove_abandoned(const fs::path& folder, const EndedProcessReport& report) {
    // A process ended while it was starting another (a converter's launcher)
    // leaves one that the next round finds.
    for (int round = 0; round < 3; ++round) {
        for (const platform::EndedProcess& process : platform::end_processes_left_in(folder)) {
            if (report) {
                report(process, folder);
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!fs::exists(folder, ignored)) {
            return true;
        }
    }
    return false;
}

} // namespace

const fs::path& process_temp_folder() {
    // Initialised once even when several threads arrive together; if the constructor throws, the
    // next call tries again.
    static const ProcessTempFolder folder;
    return folder.path();
}

std::size_t remove_abandoned_temp_folders(const EndedProcessReport& report,
                                          const fs::path& folder) noexcept {
    std::size_t removed = 0;
    fs::path own;
    try {
        own = process_temp_folder();
    } catch (const std::exception&) {
        return 0; // no temporary folder to look beside
    }
    // Other processes make and remove folders here all the time: a failure
    // with one entry (a process gone while it is looked at) moves on to the
    // next instead of ending the round.
    std::error_code error;
    for (fs::directory_iterator entry(folder.empty() ? own.parent_path() : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        try {
            const std::string name = entry->path().filename().string();
            if (name.rfind(PROCESS_FOLDER_PREFIX, 0) != 0 || entry->path() == own ||
                !is_abandoned(*entry)) {
                continue;
            }
            if (remove_abandoned(entry->path(), report)) {
                ++removed;
            }
        } catch (const std::exception&) {
        }
    }
    return removed;
}

fs::path create_temp_pdf(const fs::path& folder) {
    const fs::path dir = folder.empty() ? process_temp_folder() : folder;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir / ("orvik-" + random_name_part() + ".pdf");
        try {
            // False means a name clash and leads to a new name; an error ends the search and is
            // rethrown with the folder's name in it.
            if (platform::create_new_file(candidate)) {
                return candidate;
            }
        } catch (const std::system_error& error) {
            throw std::runtime_error("cannot create a temporary PDF in " + dir.string() + ": " +
                                     error.code().message());
        }
    }
    throw std::runtime_error("cannot create a unique temporary PDF in " + dir.string());
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

TemporaryFolder::TemporaryFolder(const std::string& prefix, const fs::path& base) {
    const fs::path parent = base.empty() ? process_temp_folder() : base;
    // Repeats only while the name is taken; a real failure, such as a missing parent, throws and
    // so ends the loop.
    do {
        path_ = parent / (prefix + random_name_part());
    } while (!fs::create_directory(path_));
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace orvik
