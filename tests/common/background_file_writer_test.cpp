// The background writer keeps the order of the pieces, reports a failed
// write to the producer, and closes its file whether or not it finished.
#include "common/background_file_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvik::testing {
namespace {

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BackgroundFileWriter, WritesEveryPieceInOrder) {
    const TempDir dir;
    const auto path = dir.path() / "out.bin";
    std::string expected;
    {
        BackgroundFileWriter writer(std::fopen(path.c_str(), "wb"), 2);
        // One string reused for every piece, as a producer does with what it
        // gets back; the sizes change, so that reused buffers must shrink too.
        std::string piece;
        for (int index = 0; index < 200; ++index) {
            piece.append(static_cast<std::size_t>((index * 7919) % 70000 + 1),
                         static_cast<char>('a' + index % 26));
            expected += piece;
            writer.write(piece);
            EXPECT_TRUE(piece.empty()) << index;
        }
        writer.finish();
    }
    EXPECT_EQ(contents_of(path), expected);
}

TEST(BackgroundFileWriter, AFailedWriteReachesTheProducer) {
    // /dev/full refuses every write that reaches it with ENOSPC.
    BackgroundFileWriter writer(std::fopen("/dev/full", "wb"), 1);
    try {
        for (int index = 0; index < 64; ++index) {
            std::string piece(1 << 20, 'x');
            writer.write(piece);
        }
        writer.finish();
        FAIL() << "no failure reported";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
    }
}

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
            ++count;
        }
    }
    return count;
}

TEST(BackgroundFileWriter, GivenUpWithoutFinishingItClosesTheFile) {
    const TempDir dir;
    const auto path = dir.path() / "dropped.bin";
    {
        BackgroundFileWriter writer(std::fopen(path.c_str(), "wb"));
        std::string piece(1 << 20, 'y');
        writer.write(piece);
        EXPECT_EQ(descriptors_on(path), 1);
    }
    EXPECT_EQ(descriptors_on(path), 0);
}

} // namespace
} // namespace orvik::testing
