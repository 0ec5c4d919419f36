// The engine's temporary files: the process's own folder, exclusive file
// creation, and the clean-up of folders that ended processes left behind.
#include "core/temporary_files.hpp"
#include "platform/folder_ownership.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvik {
namespace {

namespace fs = std::filesystem;

// A folder named like another process's temporary folder, in `base`: a
// folder of the test's own, so that the clean-ups of the agents and tests
// running beside it never see these.
fs::path sibling_folder(const fs::path& base, const std::string& tag) {
    fs::path folder = base / ("orvik-print-test-" + tag);
    fs::create_directories(folder);
    std::ofstream(folder / "orvik-leftover.pdf") << "%PDF-1.7";
    return folder;
}

void make_old(const fs::path& folder) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(TemporaryFiles, TemporaryPdfsAreNewFilesInTheProcessFolder) {
    const fs::path first = create_temp_pdf();
    const fs::path second = create_temp_pdf();
    EXPECT_EQ(first.parent_path(), process_temp_folder());
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::file_size(first), 0u);
    EXPECT_TRUE(platform::folder_is_owned(process_temp_folder()));
    EXPECT_FALSE(platform::create_new_file(first)) << "an existing file is never reused";
    remove_quietly(first);
    remove_quietly(second);
}

TEST(TemporaryFiles, OwnersRemoveTheirFileOrFolderUnlessReleased) {
    fs::path kept;
    fs::path folder_path;
    {
        TemporaryFile removed(create_temp_pdf());
        TemporaryFile released(create_temp_pdf());
        TemporaryFile moved = std::move(removed);
        kept = released.release();
        TemporaryFolder folder("orvik-test-");
        folder_path = folder.path();
        EXPECT_EQ(folder_path.parent_path(), process_temp_folder());
        std::ofstream(folder.path() / "inside") << "x";
        EXPECT_TRUE(fs::exists(moved.path()));
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(folder_path));
    remove_quietly(kept);
}

TEST(TemporaryFiles, OnlyFoldersOfEndedProcessesAreRemoved) {
    const testing::TempDir neighbours("orvik-test-neighbours-");
    // Owned by a live lock in this process (another process's in real life).
    const fs::path live = sibling_folder(neighbours.path(), "live");
    auto live_owner = std::make_unique<platform::FolderOwnership>(live);
    // Owned by a process that was killed while holding its lock.
    const fs::path killed = sibling_folder(neighbours.path(), "killed");
    {
        auto holder = platform::ChildProcess::start(
            {"/usr/bin/flock", (killed / ".owner").string(), "/bin/sleep", "30"});
        for (int i = 0; i < 1000 && !platform::folder_is_owned(killed); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(platform::folder_is_owned(killed));
        holder.kill_tree();
    }
    // Never locked: old ones are debris, a fresh one may be about to be owned.
    const fs::path old_unlocked = sibling_folder(neighbours.path(), "old");
    make_old(old_unlocked);
    const fs::path fresh_unlocked = sibling_folder(neighbours.path(), "fresh");
    // Left by a killed owner together with the converter still working in it
    // (its profile there), and an unrelated process of the user that names
    // the folder too: only the converter goes, then the folder.
    const fs::path orphaned = sibling_folder(neighbours.path(), "orphaned");
    std::ofstream(orphaned / "profile") << "x";
    const fs::path program = process_temp_folder().parent_path() /
                             ("orvik-test-program-" + process_temp_folder().filename().string());
    fs::create_directories(program);
    fs::copy_file("/usr/bin/tail", program / "soffice.bin", fs::copy_options::overwrite_existing);
    auto converter = platform::ChildProcess::start(
        {(program / "soffice.bin").string(), "-f", (orphaned / "profile").string()});
    auto unrelated =
        platform::ChildProcess::start({"/usr/bin/tail", "-f", (orphaned / "profile").string()});
    // Both running with the folder on their command line.
    const auto names_folder = [&](long id) {
        std::ifstream in("/proc/" + std::to_string(id) + "/cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        return line.find(orphaned.string()) != std::string::npos;
    };
    for (int i = 0; i < 1000 && !(names_folder(converter.id()) && names_folder(unrelated.id()));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    make_old(orphaned);

    std::vector<platform::EndedProcess> ended;
    remove_abandoned_temp_folders(
        [&](const platform::EndedProcess& process, const fs::path& folder) {
            EXPECT_EQ(folder, orphaned);
            ended.push_back(process);
        },
        neighbours.path());

    EXPECT_TRUE(fs::exists(live / "orvik-leftover.pdf"));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(old_unlocked));
    EXPECT_TRUE(fs::exists(fresh_unlocked));
    EXPECT_FALSE(fs::exists(orphaned));
    const auto converter_exit = converter.wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(converter_exit.has_value()) << "the converter left in the folder was ended";
    EXPECT_EQ(converter_exit->signal, SIGKILL);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, converter.id());
    EXPECT_EQ(ended[0].executable, program / "soffice.bin");
    EXPECT_FALSE(unrelated.wait_for(std::chrono::milliseconds(200)).has_value())
        << "a process that is not the converter was ended";
    unrelated.kill_tree();
    fs::remove_all(program);

    live_owner.reset();
    make_old(fresh_unlocked);
    remove_abandoned_temp_folders({}, neighbours.path());
    EXPECT_FALSE(fs::exists(live)) << "removed once its owner has ended";
    EXPECT_FALSE(fs::exists(fresh_unlocked));
}

TEST(TemporaryFiles, TheCleanUpNeverRemovesItsOwnProcessFolder) {
    const fs::path own = process_temp_folder();
    make_old(own);
    remove_abandoned_temp_folders();
    EXPECT_TRUE(fs::exists(own));
}

// Another process looks at a folder while its owner is taking it: whenever
// the lock file is there it is held, and looking never makes taking fail.
TEST(TemporaryFiles, AFolderBeingTakenNeverLooksAbandoned) {
    const testing::TempDir neighbours("orvik-test-neighbours-");
    const fs::path base = sibling_folder(neighbours.path(), "taking");
    constexpr int FOLDERS = 2000;
    std::atomic<int> taking{0};
    std::atomic<bool> done{false};
    int take_failures = 0;
    std::vector<std::unique_ptr<platform::FolderOwnership>> held;
    std::thread taker([&] {
        for (int i = 0; i < FOLDERS; ++i) {
            const fs::path folder = base / std::to_string(i);
            fs::create_directory(folder);
            taking = i;
            try {
                held.push_back(std::make_unique<platform::FolderOwnership>(folder));
            } catch (const std::exception&) {
                ++take_failures;
            }
        }
        done = true;
    });
    int seen_unlocked = 0;
    while (!done) {
        // Once taken, a folder stays held until the end of the test.
        const fs::path folder = base / std::to_string(taking.load());
        std::error_code ignored;
        if (fs::exists(folder / ".owner", ignored) && !platform::folder_is_owned(folder)) {
            ++seen_unlocked;
        }
    }
    taker.join();
    held.clear();
    fs::remove_all(base);
    EXPECT_EQ(take_failures, 0);
    EXPECT_EQ(seen_unlocked, 0);
}

} // namespace
} // namespace orvik
