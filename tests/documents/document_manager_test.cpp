// DocumentManager on a real store: deletion that never leaves the root,
// the in-use rule, expiry, failure records and the merge limit boundary.
#include "common/errors.hpp"
#include "core/pdf_reader.hpp"
#include "documents/store_rows.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Each false case defeats a simpler check than the one needed: "documents2" starts with the same
// characters as "documents", the dotted paths only leave the root once normalized, and the link
// leaves it only once followed. A path that does not exist yet still counts as inside, while the
// root itself does not.
TEST(FolderRules, OnlyPathsStrictlyInsideTheRootCount) {
    const TempDir dir;
    const fs::path root = dir.path() / "documents";
    fs::create_directories(root / "doc");
    fs::create_directories(dir.path() / "documents2");
    // The link sits inside the root but points at the root's parent, so comparing path components
    // without resolving links would accept it.
    fs::create_symlink(dir.path(), root / "escape");
    struct Case {
        const char* name;
        fs::path candidate;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"child", root / "doc", true},
        {"missing_child", root / "not-yet", true},
        {"root_itself", root, false},
        {"root_with_dot", root / ".", false},
        {"parent", root / "..", false},
        {"sibling_sharing_a_prefix", dir.path() / "documents2", false},
        {"dot_dot_out", root / "doc" / ".." / ".." / "documents2", false},
        {"symlink_out", root / "escape", false},
        {"relative_elsewhere", fs::path("documents"), false},
    };
    for (const Case& rule : cases) {
        SCOPED_TRACE(rule.name);
        EXPECT_EQ(is_strictly_inside(root, rule.candidate), rule.inside);
    }
}

// Members are built in declaration order: the store and the root take their paths from dir, and
// the manager takes the store and the root. Keep dir first, so that the directory also outlives
// everything that uses it.
class DocumentManagerTest : public ::testing::Test {
  protected:
    DocumentManagerTest()
        : store(dir.path() / "jobs.db"), root(dir.path() / "documents"), manager(store, root) {}

    // The id also names the folder under the root, which is why tests can look for files at root /
    // id. The record is created before analyze, which finds the document by its id.
    std::string ready_document(const std::string& id, int pages = 1) {
        const fs::path folder = root / id;
        fs::create_directories(folder);
        write_file(folder / "source.pdf", pdf_bytes({pages, 595, 842, std::nullopt}));
        store.create_document(id, id + ".pdf", ".pdf", (folder / "source.pdf").string(), 10);
        return manager.analyze(id)["id"];
    }

    TempDir dir;
    JobStore store;
    fs::path root;
    DocumentManager manager;
};

TEST_F(DocumentManagerTest, DeletingARecordNamedOutsideTheRootRemovesOnlyTheRecord) {
    const fs::path victim = dir.path() / "victim";
    fs::create_directories(victim);
    write_file(victim / "keep.txt", "keep");
    // The record's id is itself the escaping path: joined to the root, "../victim" is the existing
    // sibling folder, so a deletion that trusted the join would remove keep.txt.
    store.create_document("../victim", "x.pdf", ".pdf", (victim / "keep.txt").string(), 4);
    // The result reports that a record was removed, not a folder: it is true here although the
    // folder stays, and false for an id with no record.
    EXPECT_TRUE(manager.delete_document("../victim"));
    EXPECT_FALSE(store.get_document("../victim"));
    EXPECT_TRUE(fs::exists(victim / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(root));

    store.create_document("", "x.pdf", ".pdf", (victim / "keep.txt").string(), 4);
    EXPECT_TRUE(manager.delete_document(""));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(manager.delete_document("never-existed"));
}

TEST_F(DocumentManagerTest, DocumentInUseIsNeitherDeletedNorExpired) {
    const std::string busy = ready_document("busy");
    const std::string idle = ready_document("idle");
    const std::string preparation = manager.prepare(busy, Json::object())["id"];
    // Only busy gets a queued job. Idle has a preparation too, which shows that a preparation
    // without a job does not keep a document.
    insert_job(store.db_path(), preparation, "queued");
    manager.prepare(idle, Json::object());

    EXPECT_THROW(manager.delete_document(busy), InvalidValueError);
    // The refusal has to come before any file is removed, or a queued job would lose the PDF it is
    // to print.
    EXPECT_TRUE(fs::exists(root / busy / "preparations" / preparation / "prepared.pdf"));

    manager.cleanup(-1); // every document is older than a cutoff in the future
    EXPECT_TRUE(store.get_document(busy));
    EXPECT_FALSE(store.get_document(idle));
    EXPECT_FALSE(fs::exists(root / idle));

    insert_job(store.db_path(), preparation, "printed");
    manager.cleanup(24);
    EXPECT_TRUE(store.get_document(busy)); // recent, and still one active job
}

TEST_F(DocumentManagerTest, CleanupRemovesFailedAndReadyDocumentsAlike) {
    ready_document("ready");
    fs::create_directories(root / "broken");
    write_file(root / "broken" / "source.pdf", "%PDF-1.4 broken");
    store.create_document("broken", "b.pdf", ".pdf", (root / "broken" / "source.pdf").string(), 1);
    // A failed analysis both throws to its caller and stores the failed status, so the record
    // remains for cleanup to find.
    EXPECT_ANY_THROW(manager.analyze("broken"));
    EXPECT_EQ(store.get_document("broken")->at("status"), "failed");
    manager.cleanup(-1);
    EXPECT_TRUE(entries_of(root).empty());
    // With the same cutoff as the cleanup, a record left behind would be listed here, so this
    // checks the rows as the line before checks the folders.
    EXPECT_TRUE(store.expired_documents(-1).empty());
}

TEST_F(DocumentManagerTest, FailuresAreRecordedWithTheirText) {
    fs::create_directories(root / "odd");
    // The source file is never written. The stored error still speaks of the file type, so an
    // unsupported type is refused whether or not its file exists.
    store.create_document("odd", "a.txt", ".txt", (root / "odd" / "source.txt").string(), 1);
    EXPECT_THROW(manager.analyze("odd"), std::runtime_error);
    const Json failed = *store.get_document("odd");
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["error"], "نوع الملف غير مدعوم للتحليل");
    // An unknown id has no record that could hold a failure, so it gets its own error type.
    EXPECT_THROW(manager.analyze("nobody"), NotFoundError);

    const std::string two_pages = ready_document("two", 2);
    try {
        // Page 5 of a two-page document. Another exception type would pass the catch below and
        // fail the test.
        manager.prepare(two_pages, Json{{"page_range", "5"}});
        FAIL() << "a page outside the document was accepted";
    } catch (const InvalidValueError&) {
    }
    EXPECT_TRUE(entries_of(root / two_pages / "preparations").empty());
}

TEST_F(DocumentManagerTest, PdfWithoutPagesIsRecordedWithOnePage) {
    const fs::path folder = root / "empty";
    fs::create_directories(folder);
    write_file(folder / "source.pdf",
               "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
               "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
               "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    // Guards the premise: if the reader counted anything but zero pages, the count of 1 expected
    // below would prove nothing about empty documents.
    ASSERT_EQ(pdf_page_count(folder / "source.pdf"), 0);
    store.create_document("empty", "e.pdf", ".pdf", (folder / "source.pdf").string(), 1);
    const Json analyzed = manager.analyze("empty");
    EXPECT_EQ(analyzed["status"], "ready");
    EXPECT_EQ(analyzed["page_count"], 1);
}

// The limit counts characters, not bytes. 1500 one-byte characters are cut to 1000 bytes, while
// 1200 two-byte letters (2400 bytes) are cut to 1000 letters, or 2000 bytes. Shorter text comes
// back unchanged.
TEST_F(DocumentManagerTest, ErrorTextIsCutAtWholeCharacters) {
    const std::string arabic(1500, 'x');
    EXPECT_EQ(truncate_error_text(arabic).size(), 1000u);
    std::string letters;
    for (int index = 0; index < 1200; ++index) {
        letters += "ب"; // two bytes each
    }
    const std::string cut = truncate_error_text(letters);
    EXPECT_EQ(cut.size(), 2000u);
    EXPECT_EQ(truncate_error_text("short"), "short");
}

TEST_F(DocumentManagerTest, MergeLimitIsInclusiveAndTestedBeforeOpening) {
    const std::string document = ready_document("doc");
    // Stored files are read only inside the documents folder.
    const fs::path files = root / document;
    // The rows name files that do not exist yet; the sparse files made next give them their sizes
    // without filling the disk.
    insert_ready_preparation(store, "a", document, files / "a.bin");
    insert_ready_preparation(store, "b", document, files / "b.bin");
    make_sparse_file(files / "a.bin", 262144000 - 100);
    make_sparse_file(files / "b.bin", 100);
    const fs::path output = dir.path() / "out" / "merged.pdf";
    // Exactly at the limit the sizes pass and the PDF library refuses the zeros.
    try {
        // (262144000 - 100) + 100 is exactly the limit, so whatever error comes must not be the
        // size refusal.
        manager.merge_preparations({"a", "b"}, output, 262144000);
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()), "إجمالي ملفات الدمج يتجاوز 250MB");
    }
    // One more byte makes the sum 262144001. The files are still unreadable zeros, so getting the
    // size message shows that sizes are added up before a file is opened.
    make_sparse_file(files / "b.bin", 101);
    try {
        manager.merge_preparations({"a", "b"}, output, 262144000);
        FAIL();
    } catch (const InvalidValueError& error) {
        EXPECT_EQ(std::string(error.what()), "إجمالي ملفات الدمج يتجاوز 250MB");
    }
    EXPECT_FALSE(fs::exists(output));
    // An empty list is refused even when no limit is given.
    EXPECT_THROW(manager.merge_preparations({}, output, std::nullopt), InvalidValueError);
}

} // namespace
} // namespace orvik::testing
