// Opening stored files: only regular files inside their folder, reached
// without links, and what is read stays what was opened.
#include "platform/stored_file.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Builds two separate trees for each test: the root with readable files, and an outside folder
// holding files that say "secret". The differing contents let a test tell from the bytes which
// tree was reached.
class StoredFileTest : public ::testing::Test {
  protected:
    StoredFileTest() {
        fs::create_directories(root() / "doc" / "preparations" / "p");
        write_file(root() / "doc" / "source.pdf", "inside");
        write_file(root() / "doc" / "preparations" / "p" / "prepared.pdf", "prepared");
        write_file(outside_.path() / "secret.pdf", "secret");
        // Mirrors the "p/prepared.pdf" layout under the root, so a link that replaces
        // "preparations" still leads to a real file and a refusal cannot be put down to a missing
        // one.
        fs::create_directories(outside_.path() / "folder" / "p");
        write_file(outside_.path() / "folder" / "p" / "prepared.pdf", "secret");
    }
    // A child of the temporary directory and not the directory itself, so the root has a parent
    // that belongs to the test.
    fs::path root() const { return base_.path() / "documents"; }

    TempDir base_;
    TempDir outside_;
};

TEST_F(StoredFileTest, OpensRegularFilesInsideTheRoot) {
    // The third path shows that dots are allowed while the result stays inside:
    // "doc/./preparations/../source.pdf" comes down to "doc/source.pdf".
    for (const fs::path& file :
         {root() / "doc" / "source.pdf", root() / "doc" / "preparations" / "p" / "prepared.pdf",
          root() / "doc" / "." / "preparations" / ".." / "source.pdf"}) {
        SCOPED_TRACE(file.string());
        const auto opened = platform::StoredFile::open(root(), file);
        ASSERT_TRUE(opened);
        // The content is read through the path the opened object offers, and compared with a plain
        // read of the normalized name.
        EXPECT_EQ(read_file(opened->readable_path()), read_file(file.lexically_normal()));
        EXPECT_EQ(opened->size(), fs::file_size(file));
    }
}

// One path that must not open. The arrange function may first change the tree, then returns the
// path to try, so each case keeps its setup beside its name.
struct Refusal {
    const char* name;
    std::function<fs::path(const fs::path& root, const fs::path& outside)> arrange;
};

// Taking the fixture as a base gives each case its own fresh trees, so links and removals made by
// one case do not reach the next.
class StoredFileRefusals : public StoredFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StoredFileRefusals, AreNotOpened) {
    // Arranging has to come before the open, because several cases only create the link or pipe
    // they return at this point.
    const fs::path file = GetParam().arrange(root(), outside_.path());
    EXPECT_FALSE(platform::StoredFile::open(root(), file));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredFileRefusals,
                         ::testing::Values(Refusal{"outside_the_root",
                                                   [](const fs::path&, const fs::path& outside) {
                                                       return outside / "secret.pdf";
                                                   }},
                                           Refusal{"climbing_out",
                                                   [](const fs::path& root, const fs::path&) {
                                                       // Two steps up from "documents" pass the temporary
                                                       // directory as well, so the normalized path is
                                                       // "etc/passwd" beside that directory, outside the
                                                       // root.
                                                       return root / ".." / ".." / "etc" / "passwd";
                                                   }},
                                           Refusal{"the_root_itself",
                                                   [](const fs::path& root, const fs::path&) {
                                                       return root;
                                                   }},
                                           Refusal{"missing",
                                                   [](const fs::path& root, const fs::path&) {
                                                       return root / "doc" / "none.pdf";
                                                   }},
                                           Refusal{"a_folder",
                                                   [](const fs::path& root, const fs::path&) {
                                                       return root / "doc";
                                                   }},
                                           Refusal{
                                               "a_file_link",
                                               [](const fs::path& root, const fs::path& outside) {
                                                   // The regular file has to go first, since
                                                   // create_symlink fails when the name is already
                                                   // taken.
                                                   fs::remove(root / "doc" / "source.pdf");
                                                   fs::create_symlink(outside / "secret.pdf",
                                                                      root / "doc" / "source.pdf");
                                                   return root / "doc" / "source.pdf";
                                               }},
                                           Refusal{"a_link_inside_the_root",
                                                   [](const fs::path& root, const fs::path&) {
                                                       // The target is a valid file in the same folder, so
                                                       // the link itself is the only ground for refusal,
                                                       // not where it leads.
                                                       fs::create_symlink(
                                                           root / "doc" / "source.pdf",
                                                           root / "doc" / "alias.pdf");
                                                       return root / "doc" / "alias.pdf";
                                                   }},
                                           Refusal{
                                               "a_folder_link_on_the_way",
                                               [](const fs::path& root, const fs::path& outside) {
                                                   // Here the last component is a regular file and only
                                                   // a folder in the middle of the path is a link, so
                                                   // checking the final name alone would not catch it.
                                                   fs::remove_all(root / "doc" / "preparations");
                                                   fs::create_directory_symlink(outside / "folder",
                                                                                root / "doc" /
                                                                                    "preparations");
                                                   return root / "doc" / "preparations" / "p" /
                                                          "prepared.pdf";
                                               }},
                                           Refusal{"a_fifo",
                                                   [](const fs::path& root, const fs::path&) {
                                                       ::mkfifo((root / "doc" / "pipe.pdf").c_str(),
                                                                0600);
                                                       // A blocking open of a FIFO for reading waits until
                                                       // a writer appears, and none does here, so the case
                                                       // also shows that the call returns.
                                                       return root / "doc" / "pipe.pdf";
                                                   }}),
                         [](const auto& test) { return std::string(test.param.name); });

// The ban on links applies below the root, not to the way the root itself is reached.
TEST_F(StoredFileTest, TheRootMayBeReachedThroughALink) {
    const fs::path linked = outside_.path() / "linked-root";
    fs::create_directory_symlink(root(), linked);
    EXPECT_TRUE(platform::StoredFile::open(linked, linked / "doc" / "source.pdf"));
    // The root is given through the link and the file by its real location, so the two share no
    // textual prefix and the match depends on resolving the root.
    EXPECT_TRUE(platform::StoredFile::open(linked, root() / "doc" / "source.pdf"));
}

// Opens first and swaps the folder afterwards, so it shows whether reading depends on the opened
// file or on looking its name up again.
TEST_F(StoredFileTest, SwappingAFolderAfterTheOpenChangesNothingThatIsRead) {
    const fs::path file = root() / "doc" / "preparations" / "p" / "prepared.pdf";
    const auto opened = platform::StoredFile::open(root(), file);
    ASSERT_TRUE(opened);
    // The rename keeps the opened file alive under another name, which frees "preparations" for a
    // link to the outside tree.
    fs::rename(root() / "doc" / "preparations", root() / "doc" / "moved");
    fs::create_directory_symlink(outside_.path() / "folder", root() / "doc" / "preparations");
    // Proves that the swap took effect; without it the next check could pass although nothing had
    // changed.
    EXPECT_EQ(read_file(file), "secret"); // what the path names now
    EXPECT_EQ(read_file(opened->readable_path()), "prepared");
}

} // namespace
} // namespace orvik::testing
