// POST /api/jobs with a multipart form (manifest and files): every refusal
// in its order with no folder and no job left behind, the limits checked
// while copying, and the jobs and files of an accepted batch.
#include "config/settings.hpp"
#include "jobs/job_session.hpp"
#include "services/store/job_store.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Typed as 64-bit so that products such as 90 * MiB (94371840) have the type generated_file_part
// takes for its size.
constexpr std::int64_t MiB = 1048576;

class UploadFormTest : public ::testing::Test {
  protected:
    // Looks at both places an upload can leave traces, the spool folder and the job records, since
    // either could be cleaned up without the other.
    void expect_nothing_left() {
        EXPECT_TRUE(jobs.spool_entries().empty());
        EXPECT_TRUE(jobs.stored_jobs().empty());
    }

    JobSession jobs;
};

// The JSON form's tests have a different struct of this name; the unnamed namespace in each file
// keeps the two apart.
struct RefusalCase {
    const char* name;
    std::vector<FormItem> parts;
    int status;
    // Empty means that the text is not compared, as for the 500 row.
    std::string detail;
};

TEST_F(UploadFormTest, RefusalsComeInOrderAndLeaveNothingBehind) {
    jobs.use_printers({printer_row("Office", true), mono_printer_row("Mono")});
    const std::string pdf = pdf_bytes();
    // An empty item is valid: it leaves the printer, the settings and the file name to their
    // defaults or to the file part.
    const Json item = Json::object();
    const std::string one_per_file = "يجب إرسال إعداد واحد لكل ملف";
    const std::string bad_item = "إعدادات أحد الملفات غير صالحة";
    // The manifest must be an array with one item per file and at least one file, so three files
    // with two items are refused, and so is "[]" alone. For each file the extension comes first,
    // then the printer, the settings and what the printer can do, and only then the bytes; several
    // rows send an empty file to show that its emptiness is not reported yet. The extension is
    // reported in lower case (setup.EXE gives .exe). A name without one is shown whole, and
    // "document" stands in when there is no name.
    const std::vector<RefusalCase> cases = {
        {"no_manifest", {file_part("a.pdf", pdf)}, 422, "بيانات مهمة الطباعة مطلوبة"},
        {"manifest_not_json",
         {manifest_text_part("[{"), file_part("a.pdf", pdf)},
         422,
         "بيانات مهمة الطباعة غير صالحة"},
        {"manifest_not_an_array",
         {manifest_text_part("{}"), file_part("a.pdf", pdf)},
         422,
         one_per_file},
        {"empty_manifest_without_files", {manifest_text_part("[]")}, 422, one_per_file},
        {"three_files_two_items",
         {manifest_part({item, item}), file_part("a.pdf", pdf), file_part("b.pdf", pdf),
          file_part("c.pdf", pdf)},
         422,
         one_per_file},
        {"one_item_without_file", {manifest_part({item})}, 422, one_per_file},
        // A part of another name is no file.
        {"file_under_another_field",
         {manifest_part({item}), {"file", "a.pdf", pdf, std::nullopt, {}, std::nullopt}},
         422,
         one_per_file},
        {"item_not_an_object", {manifest_part({"a.pdf"}), file_part("a.pdf", pdf)}, 422, bad_item},
        {"unsupported_extension",
         {manifest_part({item}), file_part("setup.EXE", "MZ")},
         415,
         "نوع الملف غير مدعوم: .exe"},
        {"no_extension",
         {manifest_part({item}), file_part("README", "text")},
         415,
         "نوع الملف غير مدعوم: README"},
        {"neither_part_nor_item_names_the_file",
         {manifest_part({item}), file_part(std::nullopt, pdf)},
         415,
         "نوع الملف غير مدعوم: document"},
        {"empty_part_file_name_counts_as_none",
         {manifest_part({item}), file_part("", pdf)},
         415,
         "نوع الملف غير مدعوم: document"},
        // The extension is checked before the printer, the settings and the bytes.
        {"extension_before_printer",
         {manifest_part({{{"printer_name", "Nope"}, {"settings", {{"copies", "many"}}}}}),
          file_part("a.exe", "")},
         415,
         "نوع الملف غير مدعوم: .exe"},
        {"unknown_printer",
         {manifest_part({{{"printer_name", "Nope"}, {"settings", {{"paper_size", "B5"}}}}}),
          file_part("a.pdf", "")},
         422,
         "الطابعة غير متاحة: Nope"},
        {"settings_refused",
         {manifest_part({{{"settings", {{"paper_size", "B5"}}}}}), file_part("a.pdf", "")},
         422,
         "قيمة إعداد الطباعة غير صالحة: paper_size"},
        {"settings_that_cannot_be_converted",
         {manifest_part({{{"settings", {{"copies", "many"}}}}}), file_part("a.pdf", pdf)},
         500,
         ""},
        {"printer_cannot_print_colour",
         {manifest_part({{{"printer_name", "Mono"}}}), file_part("a.pdf", "")},
         422,
         "الطابعة لا تدعم الألوان: Mono"},
        {"empty_file",
         {manifest_part({item}), file_part("empty.pdf", "")},
         422,
         "الملف فارغ: empty.pdf"},
        {"signature_refused",
         {manifest_part({item}), file_part("a.pdf", "not a pdf")},
         422,
         "ملف PDF غير صالح"},
        {"second_file_refused",
         {manifest_part({item, item}), file_part("a.pdf", pdf), file_part("b.docx", pdf)},
         422,
         "ملف Office غير صالح"},
        // Files are examined one after the other: the first file's refusal wins.
        {"first_file_refused_before_second",
         {manifest_part({item, item}), file_part("empty.pdf", ""), file_part("b.exe", "MZ")},
         422,
         "الملف فارغ: empty.pdf"},
        // The manifest may follow the files.
        {"manifest_after_the_files",
         {file_part("a.pdf", pdf), file_part("b.exe", "MZ"), manifest_part({item, item})},
         415,
         "نوع الملف غير مدعوم: .exe"},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // The parts are passed by value, so the table's row is copied and stays intact.
        const Reply reply = jobs.submit_files(refusal.parts);
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        if (!refusal.detail.empty()) {
            EXPECT_EQ(reply.detail(), refusal.detail);
        }
        // This matters most for the rows whose second file is refused: the first file was fine,
        // and still neither its folder nor its job may remain.
        expect_nothing_left();
    }
}

TEST_F(UploadFormTest, RequestThatIsNeitherJsonNorMultipartHasNoManifest) {
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
        SCOPED_TRACE(type);
        // The body looks like a form field named manifest, but it is not read as one under either
        // type, so the answer is the same as for a form without a manifest.
        const Reply reply = jobs.submit_typed("manifest=[{}]", type);
        EXPECT_EQ(reply.status, 422);
        EXPECT_EQ(reply.detail(), "بيانات مهمة الطباعة مطلوبة");
    }
}

// Here an empty printer list has its own answer, 409, even though the item names a printer. The
// JSON form answers 422 for an unavailable printer in the same situation.
TEST_F(UploadFormTest, WithoutPrintersTheBatchIsRefused) {
    jobs.use_printers(Json::array());
    const Reply reply = jobs.submit_files(
        {manifest_part({{{"printer_name", "Office"}}}), file_part("a.pdf", pdf_bytes())});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.detail(), "لا توجد طابعات متاحة على هذا الجهاز");
    expect_nothing_left();
}

TEST_F(UploadFormTest, AcceptedBatchStoresEachFileInItsJobFolder) {
    jobs.use_printers({printer_row("First"), printer_row("Office", true)});
    PdfShape two_pages;
    two_pages.pages = 2;
    const std::string pdf = pdf_bytes(two_pages);
    const std::string jpeg = jpeg_bytes();
    // The first item picks its printer with blanks around the name and asks for three copies. The
    // second gives neither, so it gets the default printer and one copy. Its "ignored.pdf" loses
    // to the name in the file part, which is cut down from a full Windows path to "report.pdf".
    const Reply reply = jobs.submit_files(
        {manifest_part({{{"printer_name", " First "}, {"settings", {{"copies", 3}}}},
                        {{"filename", "ignored.pdf"}}}),
         file_part("scan.JPG", jpeg), file_part("C:\\Users\\me\\report.pdf", pdf)});
    ASSERT_EQ(reply.status, 202) << reply.body;
    const Json answer = reply.json();
    ASSERT_EQ(answer["jobs"].size(), 2u);

    const Json& scan = answer["jobs"][0];
    EXPECT_EQ(scan["filename"], "scan.JPG");
    EXPECT_EQ(scan["printer_name"], "First");
    EXPECT_EQ(scan["settings"]["copies"], 3);
    const Json& report = answer["jobs"][1];
    EXPECT_EQ(report["filename"], "report.pdf");
    EXPECT_EQ(report["printer_name"], "Office");
    EXPECT_EQ(report["settings"]["copies"], 1);

    // Pairs each job with the file it should have on disk. The entries are pointers to the locals
    // above, so the contents are not copied. The stored name is "source" plus the extension in
    // lower case, so scan.JPG becomes source.jpg.
    const std::vector<std::pair<const Json*, std::pair<const char*, const std::string*>>> files = {
        {&scan, {"source.jpg", &jpeg}}, {&report, {"source.pdf", &pdf}}};
    for (const auto& [job, expected] : files) {
        const std::string id = (*job)["id"].get<std::string>();
        SCOPED_TRACE(id);
        EXPECT_EQ((*job)["batch_id"], answer["batch_id"]);
        EXPECT_EQ((*job)["status"], "queued");
        // An uploaded file becomes a job without a preparation. Only the source exists at this
        // point, so there is no document to offer and prepared_path is null.
        EXPECT_EQ((*job)["preparation_id"], nullptr);
        EXPECT_EQ((*job)["source_available"], true);
        EXPECT_EQ((*job)["document_available"], false);
        const fs::path folder = jobs.spool_dir() / id;
        // Comparing the whole listing, not just looking for the file, also catches a leftover
        // temporary file in the job's folder.
        EXPECT_EQ(entries_of(folder), std::vector<fs::path>{folder / expected.first});
        EXPECT_EQ(read_file(folder / expected.first), *expected.second);
        const Json stored = *jobs.store().get_job(id);
        EXPECT_EQ(stored["source_path"], (folder / expected.first).string());
        EXPECT_EQ(stored["prepared_path"], nullptr);
    }
    // One folder per job and nothing beside them.
    EXPECT_EQ(jobs.spool_entries().size(), 2u);
}

// The part's own name wins; the item's name is used only when the part has none or an empty one.
// In both cases just the last component is kept.
TEST_F(UploadFormTest, FileNameComesFromThePartThenTheItem) {
    const std::string pdf = pdf_bytes();
    struct Case {
        std::optional<std::string> part_name;
        Json item;
        const char* filename;
    };
    // Slash, backslash and a drive colon all end a folder part: "dir\sub/a.pdf" gives a.pdf and
    // "C:report.pdf" gives report.pdf. Dots inside the name survive, as in notes.v2.pdf, and so do
    // non-Latin letters.
    const std::vector<Case> cases = {
        {std::nullopt, {{"filename", "a.pdf"}}, "a.pdf"},
        {"", {{"filename", "dir\\sub/a.pdf"}}, "a.pdf"},
        {"C:report.pdf", Json::object(), "report.pdf"},
        {"D:\\scans\\week 1\\تقرير.pdf", Json::object(), "تقرير.pdf"},
        {"/home/me/notes.v2.pdf", {{"filename", "other.pdf"}}, "notes.v2.pdf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.filename);
        const Reply reply =
            jobs.submit_files({manifest_part({test.item}), file_part(test.part_name, pdf)});
        ASSERT_EQ(reply.status, 202) << reply.body;
        const Json job = reply.json()["jobs"][0];
        EXPECT_EQ(job["filename"], test.filename);
        // The file on disk is called source.pdf in each case, whatever name the client sent; that
        // name lives only in the job record.
        EXPECT_TRUE(
            fs::is_regular_file(jobs.spool_dir() / job["id"].get<std::string>() / "source.pdf"));
    }
}

// Large bodies are produced while they are sent; nothing holds them whole.
TEST_F(UploadFormTest, FileOfExactlyTheLimitIsAcceptedOneByteMoreIsNot) {
    // The limit itself is still allowed, so the check has to be "greater than", not "greater or
    // equal".
    const Reply exact =
        jobs.submit_files({manifest_part({Json::object()}),
                           generated_file_part("big.pdf", config::MAX_FILE_BYTES, "%PDF-1.7\n")});
    ASSERT_EQ(exact.status, 202) << exact.body;
    const std::string id = exact.json()["jobs"][0]["id"].get<std::string>();
    // The size on disk shows that the whole body was stored and not cut off at the limit.
    EXPECT_EQ(fs::file_size(jobs.spool_dir() / id / "source.pdf"),
              static_cast<std::uintmax_t>(config::MAX_FILE_BYTES));
    // Taken before the refused upload, so the comparison below shows both that its folder is gone
    // and that the accepted job's folder is untouched.
    const std::vector<fs::path> before = jobs.spool_entries();

    const Reply over = jobs.submit_files(
        {manifest_part({Json::object()}),
         generated_file_part("big.pdf", config::MAX_FILE_BYTES + 1, "%PDF-1.7\n")});
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.detail(), "الملف أكبر من 100MB: big.pdf");
    EXPECT_EQ(jobs.spool_entries(), before);
    EXPECT_EQ(jobs.stored_jobs().size(), 1u);
}

// Each file stays below the 100MB limit for one file, so only the total can refuse the batch. Two
// files make 180 MiB, which fits, and the third brings it to 270 MiB, past 250. The two files
// already copied have to be removed again.
TEST_F(UploadFormTest, BatchLimitIsCrossedByTheThirdFile) {
    const Reply reply =
        jobs.submit_files({manifest_part({Json::object(), Json::object(), Json::object()}),
                           generated_file_part("one.pdf", 90 * MiB, "%PDF-1.7\n"),
                           generated_file_part("two.pdf", 90 * MiB, "%PDF-1.7\n"),
                           generated_file_part("three.pdf", 90 * MiB, "%PDF-1.7\n")});
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.detail(), "إجمالي الدفعة أكبر من 250MB");
    expect_nothing_left();
}

// A file's size is noticed only while it is copied, so whatever is checked before the copy, or on
// an earlier file, decides the answer first.
TEST_F(UploadFormTest, OversizedFileIsRefusedOnlyAfterItsEarlierChecks) {
    // The file crosses the limit, but its extension is refused first; the
    // first file's emptiness comes before both.
    const Reply unsupported = jobs.submit_files(
        {manifest_part({Json::object()}), generated_file_part("big.exe", 101 * MiB, "MZ")});
    // At 101 MiB the file would also be too large, but the answer is 415 and not 413 because the
    // extension is looked at before the bytes.
    EXPECT_EQ(unsupported.status, 415);
    EXPECT_EQ(unsupported.detail(), "نوع الملف غير مدعوم: .exe");
    expect_nothing_left();

    const Reply empty_first = jobs.submit_files(
        {manifest_part({Json::object(), Json::object()}), file_part("empty.pdf", ""),
         generated_file_part("big.pdf", 101 * MiB, "%PDF-1.7\n")});
    // The second file is over the limit, yet the empty first one is reported, as files are handled
    // in the order they were sent.
    EXPECT_EQ(empty_first.status, 422);
    EXPECT_EQ(empty_first.detail(), "الملف فارغ: empty.pdf");
    expect_nothing_left();
}

} // namespace
} // namespace orvik::testing
