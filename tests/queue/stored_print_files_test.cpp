// A print job reads its prepared PDF, and an uploaded file, only as a regular
// file inside the data directory: one swapped for a link to a file elsewhere,
// or behind a folder swapped for such a link, is never printed.
#include "queue/queue_session.hpp"

#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// With whole_folder false the file itself becomes a link. With it true the file is a regular one
// and only its parent folder is a link, which a check of the last path component alone would miss.
struct SwapCase {
    const char* name;
    bool whole_folder;
};

class StoredPrintFiles : public ::testing::TestWithParam<SwapCase> {};

TEST_P(StoredPrintFiles, APreparedPdfBehindALinkFailsTheJobAndPrintsNothing) {
    QueueSession session;
    const TempDir outside;
    const std::string preparation = session.ready_preparation(2);
    const fs::path prepared =
        session.store().get_preparation(preparation).value()["prepared_path"].get<std::string>();
    const fs::path folder = prepared.parent_path();
    if (GetParam().whole_folder) {
        // The whole folder is copied first, so that whatever else the preparation holds can still
        // be reached through the link.
        fs::copy(folder, outside.path() / "copy", fs::copy_options::recursive);
        write_file(outside.path() / "copy" / prepared.filename(), pdf_bytes({.pages = 7}));
        // The folder has to go before the link is made, since a symlink cannot be created under a
        // name that is taken.
        fs::remove_all(folder);
        fs::create_directory_symlink(outside.path() / "copy", folder);
    } else {
        write_file(outside.path() / "other.pdf", pdf_bytes({.pages = 7}));
        fs::remove(prepared);
        fs::create_symlink(outside.path() / "other.pdf", prepared);
    }

    const std::string job_id = session.submit(preparation, OFFICE_PRINTER);
    const Json job = session.wait_for_status(
        job_id, {"printed", "failed", "cancelled", "submitted", "attention"});
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"], "ملف الطباعة المجهز غير موجود");
    // A loop instead of a check for emptiness lets a failure tell which file was printed: 7 sides
    // point to the one outside, 2 to the original.
    for (const SpoolDocument& document : session.printing().documents()) {
        ADD_FAILURE() << "printed a document of " << document.sides.size() << " sides";
    }
}

TEST_P(StoredPrintFiles, AnUploadedFileBehindALinkFailsTheJobAndPrintsNothing) {
    QueueSession session;
    const TempDir outside;
    // The test picks the id itself because the folder named after it, link included, must be in
    // place before the job exists.
    const std::string job_id = "9d1c58f4-0f5e-4c51-9a57-3c4f1f2a7b10";
    const fs::path folder = session.spool_dir() / job_id;
    if (GetParam().whole_folder) {
        fs::create_directories(outside.path() / "copy");
        write_file(outside.path() / "copy" / "source.pdf", pdf_bytes({.pages = 7}));
        fs::create_directory_symlink(outside.path() / "copy", folder);
    } else {
        fs::create_directories(folder);
        write_file(outside.path() / "other.pdf", pdf_bytes({.pages = 7}));
        fs::create_symlink(outside.path() / "other.pdf", folder / "source.pdf");
    }
    // Written straight to the store, as an upload through the session would bring its own source
    // file. It comes last because the job may be taken up as soon as it is there.
    session.store().create_job({.job_id = job_id,
                                .batch_id = "batch",
                                .filename = "upload.pdf",
                                .printer_name = OFFICE_PRINTER,
                                .settings = Json::object(),
                                .source_path = (folder / "source.pdf").string()});

    const Json job = session.wait_for_status(
        job_id, {"printed", "failed", "cancelled", "submitted", "attention"});
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"], "الملف الأصلي للمهمة غير موجود");
    EXPECT_TRUE(session.printing().documents().empty());
}

// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Swaps, StoredPrintFiles,
                         ::testing::Values(SwapCase{"file", false}, SwapCase{"folder", true}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace orvik::testing
