// POST /api/documents over real HTTP: every refusal in the order the checks
// run, with nothing left behind, and the stored forms of accepted uploads.
#include "common/sha256.hpp"
#include "core/pdf_reader.hpp"
#include "services/documents/auto_converter.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "transfer/gzip_streams.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Builds the form's "file" part with its content held in memory. A nullopt filename stands for a
// part sent without a file name, which the "no_file_name" case needs.
FormItem file_item(std::optional<std::string> filename, std::string content) {
    return {"file", std::move(filename), std::move(content), std::nullopt, {}, std::nullopt};
}

// The missing filename is what makes this a plain form field and not a file part.
FormItem text_item(std::string name, std::string value) {
    return {std::move(name), std::nullopt, std::move(value), std::nullopt, {}, std::nullopt};
}

class UploadTest : public ::testing::Test {
  protected:
    // Checks the disk and the store together, so both a folder without a record and a record
    // without a folder fail the test.
    void expect_nothing_left() {
        EXPECT_TRUE(entries_of(session.documents_dir()).empty());
        EXPECT_TRUE(session.all_documents().empty());
    }

    AgentSession session;
};

// One upload with the answer it must get. The items are sent in the order listed, which matters to
// the cases that move a field before or after the file.
struct RefusalCase {
    const char* name;
    std::vector<FormItem> items;
    int status;
    // Empty: the body is the HTTP layer's own validation form.
    std::string detail;
};

std::string good_pdf() {
    return pdf_bytes();
}

// Each gzip case starts from the true size and digest of the same good PDF and spoils or omits one
// thing, so the expected message can be tied to that one check.
std::vector<RefusalCase> refusal_cases() {
    const std::string pdf = good_pdf();
    const std::string compressed = gzip_member(pdf);
    const std::string digest = sha256_hex(pdf);
    std::string upper_digest = digest;
    // Changes only the letters a to f; the value is still the same digest, so a refusal is about
    // its written form. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    for (char& c : upper_digest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string wrong_digest = digest;
    // Swaps a single hex digit for another, so the length and lower case stay valid and the
    // mismatch shows only once the decoded bytes have been hashed.
    wrong_digest[0] = wrong_digest[0] == 'a' ? 'b' : 'a';
    // The size before compression, which is what "original_size" declares, not the length of the
    // gzip data.
    const std::string size = std::to_string(pdf.size());
    return {
        {"no_file_part", {text_item("transfer_encoding", "identity")}, 422, ""},
        {"original_size_not_integer",
         {file_item("a.pdf", pdf), text_item("original_size", "12abc")},
         422,
         ""},
        {"original_size_with_two_signs",
         {file_item("a.pdf", pdf), text_item("original_size", "+-5")},
         422,
         ""},
        // The encoding is read before the extension, wherever it stands in the form.
        {"unsupported_encoding_after_bad_extension",
         {file_item("a.exe", "MZ"), text_item("transfer_encoding", "br")},
         422,
         "نوع ضغط النقل غير مدعوم"},
        {"unsupported_encoding_with_good_file",
         {text_item("transfer_encoding", "deflate"), file_item("a.pdf", pdf)},
         422,
         "نوع ضغط النقل غير مدعوم"},
        {"unsupported_extension", {file_item("setup.EXE", "MZ")}, 415, "نوع الملف غير مدعوم: .exe"},
        {"no_extension", {file_item("README", "text")}, 415, "نوع الملف غير مدعوم: README"},
        {"leading_dot_only", {file_item(".pdf", pdf)}, 415, "نوع الملف غير مدعوم: .pdf"},
        {"no_file_name", {file_item(std::nullopt, pdf)}, 415, "نوع الملف غير مدعوم: document"},
        {"empty_file", {file_item("empty.pdf", "")}, 422, "الملف فارغ: empty.pdf"},
        {"pdf_with_leading_byte", {file_item("a.pdf", " " + pdf)}, 422, "ملف PDF غير صالح"},
        {"docx_holding_a_pdf", {file_item("a.docx", pdf)}, 422, "ملف Office غير صالح"},
        {"old_office_without_compound_magic",
         {file_item("a.xls", "PK\x03\x04")},
         422,
         "ملف Office قديم غير صالح"},
        {"image_that_does_not_decode",
         {file_item("a.png", "\x89PNG\r\n\x1a\nbroken")},
         422,
         "ملف الصورة غير صالح"},
        {"gzip_without_declared_size",
         {text_item("transfer_encoding", "gzip"), file_item("a.pdf", compressed),
          text_item("original_sha256", digest)},
         422,
         "حجم الملف الأصلي غير صالح أو أكبر من 100MB"},
        {"gzip_upper_case_digest",
         {text_item("transfer_encoding", "gzip"), text_item("original_size", size),
          text_item("original_sha256", upper_digest), file_item("a.pdf", compressed)},
         422,
         "بصمة الملف الأصلي غير صالحة"},
        {"gzip_wrong_digest",
         {text_item("transfer_encoding", "gzip"), text_item("original_size", size),
          text_item("original_sha256", wrong_digest), file_item("a.pdf", compressed)},
         422,
         "الملف بعد فك الضغط غير مطابق للأصل؛ أعد إرسال الملف"},
        {"gzip_two_members",
         {text_item("transfer_encoding", "gzip"), text_item("original_size", size),
          text_item("original_sha256", digest), file_item("a.pdf", compressed + compressed)},
         422,
         "بيانات إضافية بعد الملف المضغوط"},
        {"pdf_that_cannot_be_opened", {file_item("a.pdf", "%PDF-1.4\nnot a pdf at all")}, 500, ""},
    };
}

TEST_F(UploadTest, RefusalsComeInOrderAndLeaveNothingBehind) {
    // All cases run against one session, so an upload that disturbed the agent would also show up
    // in the cases after it.
    for (const RefusalCase& refusal : refusal_cases()) {
        SCOPED_TRACE(refusal.name);
        const Reply reply = session.upload(MultipartBody(refusal.items));
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        // Cases without a detail are checked by status alone. For a PDF that cannot be read, the
        // exact words are checked in AFileThatCannotBeReadIsA500ThePageCanRead.
        if (!refusal.detail.empty()) {
            EXPECT_EQ(reply.detail(), refusal.detail);
        }
        // Checked inside the loop so that debris is reported under the case that left it.
        expect_nothing_left();
    }
}

// The declared size and digest are those of the intact PDF, so nothing in the form fields is wrong
// and only the compressed data can cause the refusal.
TEST_F(UploadTest, CorruptGzipIsRefusedWithTheDecoderText) {
    const std::string pdf = good_pdf();
    std::string corrupt = gzip_member(pdf);
    // Flips bits in two neighbouring bytes in the middle, away from the gzip header at the start
    // and the checksum at the end. XOR with a nonzero value always changes a byte, whatever it
    // held.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
    corrupt[corrupt.size() / 2 + 1] = static_cast<char>(corrupt[corrupt.size() / 2 + 1] ^ 0x5a);
    const Reply reply = session.upload(MultipartBody(
        {text_item("transfer_encoding", "gzip"),
         text_item("original_size", std::to_string(pdf.size())),
         text_item("original_sha256", sha256_hex(pdf)), file_item("a.pdf", corrupt)}));
    EXPECT_EQ(reply.status, 422) << reply.body;
    // Only asks for some text, since the wording comes from the decoder and depends on where it
    // notices the damage.
    EXPECT_FALSE(reply.detail().empty());
    expect_nothing_left();
}

TEST_F(UploadTest, FileOneByteOverTheLimitIsRefusedAndItsFolderRemoved) {
    // The limit is 100 * 1024 * 1024 = 104857600 bytes, and this part is one byte longer. It is
    // described by a size and its opening bytes, so the test holds no 100 MB string.
    const Reply reply = session.upload(
        MultipartBody({{"file", "big.pdf", {}, 104857601, "%PDF-1.4\n", std::nullopt}}));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.detail(), "الملف أكبر من 100MB: big.pdf");
    expect_nothing_left();
}

// The other side of the boundary: 104857600 bytes must pass, so the size check has to refuse only
// what is greater than the limit.
TEST_F(UploadTest, FileOfExactlyTheLimitIsAccepted) {
    const TempDir dir;
    const fs::path big = dir.path() / "big.pdf";
    write_file(big, pdf_bytes({2, 595, 842, 104857600}));
    // Guards the test itself: if the generated PDF were a byte off, the upload would no longer
    // exercise the boundary.
    ASSERT_EQ(fs::file_size(big), 104857600u);
    // The part names the file on disk as its source instead of carrying the content in memory.
    const Reply reply =
        session.upload(MultipartBody({{"file", "big.pdf", {}, std::nullopt, {}, big}}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.json()["document"]["size_bytes"], 104857600);
    EXPECT_EQ(reply.json()["document"]["page_count"], 2);
}

TEST_F(UploadTest, IdentityUploadKeepsTheClientNameAndStoresTheSourceByExtension) {
    const std::string pdf = pdf_bytes({3, 595, 842, std::nullopt});
    // The client sends a full Windows path with an upper-case extension. The reply keeps only
    // "Report.PDF" with its case, while the extension becomes ".pdf" and the stored name
    // "source.pdf".
    const Reply reply =
        session.upload(MultipartBody({file_item("C:\\Users\\me\\Report.PDF", pdf)}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    const Json body = reply.json();
    const Json& document = body["document"];
    EXPECT_EQ(document["filename"], "Report.PDF");
    EXPECT_EQ(document["extension"], ".pdf");
    EXPECT_EQ(document["status"], "ready");
    EXPECT_EQ(document["page_count"], 3);
    EXPECT_EQ(document["preview_available"], true);
    // Server paths are kept in the record but must not appear in the public form.
    EXPECT_FALSE(document.contains("source_path"));
    EXPECT_FALSE(document.contains("pdf_path"));
    // With no compression both byte counts are equal, and "verified" is false because the client
    // sent no digest to compare with.
    EXPECT_EQ(body["transfer"], (Json{{"encoding", "identity"},
                                      {"original_bytes", pdf.size()},
                                      {"transferred_bytes", pdf.size()},
                                      {"verified", false}}));
    const fs::path folder = session.documents_dir() / document["id"].get<std::string>();
    EXPECT_EQ(read_file(folder / "source.pdf"), pdf);
}

TEST_F(UploadTest, GzipUploadIsDecodedVerifiedAndTheTransferFileRemoved) {
    const std::string pdf = pdf_bytes({2, 595, 842, std::nullopt});
    const std::string compressed = gzip_member(pdf);
    // The file part comes before the fields that describe it, so the upload must not rely on
    // learning the encoding before the file arrives.
    const Reply reply = session.upload(
        MultipartBody({file_item("تقرير.pdf", compressed), text_item("transfer_encoding", "gzip"),
                       text_item("original_size", std::to_string(pdf.size())),
                       text_item("original_sha256", sha256_hex(pdf))}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    const Json body = reply.json();
    EXPECT_EQ(body["document"]["filename"], "تقرير.pdf");
    EXPECT_EQ(body["document"]["size_bytes"], pdf.size());
    // "transferred_bytes" counts the compressed data and "original_bytes" the decoded file;
    // "verified" is true because the declared digest matched.
    EXPECT_EQ(body["transfer"], (Json{{"encoding", "gzip"},
                                      {"original_bytes", pdf.size()},
                                      {"transferred_bytes", compressed.size()},
                                      {"verified", true}}));
    const fs::path folder = session.documents_dir() / body["document"]["id"].get<std::string>();
    EXPECT_EQ(read_file(folder / "source.pdf"), pdf);
    // The compressed copy is only needed until decoding is done, so the folder must not keep it
    // beside the source.
    EXPECT_FALSE(fs::exists(folder / "transfer.gz"));
}

TEST_F(UploadTest, ImageBecomesOneA4PortraitPage) {
    // The image is three times as wide as it is high, so a portrait result shows that the page
    // shape does not follow the image.
    const Reply reply = session.upload(MultipartBody({file_item("scan.png", png_bytes(300, 100))}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    const std::string id = reply.json()["document"]["id"];
    const fs::path analyzed = session.documents_dir() / id / "analyzed.pdf";
    const PdfReader reader(analyzed);
    EXPECT_EQ(reader.page_count(), 1);
    // A4 is 210 by 297 mm; at 72 points to 25.4 mm that is 595.28 by 841.89 points. The tolerance
    // of half a point allows for rounding in the writer.
    EXPECT_NEAR(reader.page_size(0).width, 595.28, 0.5);
    EXPECT_NEAR(reader.page_size(0).height, 841.89, 0.5);
}

// Uses the agent's real converter, so the machine that runs the test needs a working office suite.
TEST_F(UploadTest, WordDocumentIsConvertedByLibreOffice) {
    const std::string docx =
        read_file(fs::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "office" / "letter.docx");
    ASSERT_FALSE(docx.empty());
    const Reply reply = session.upload(MultipartBody({file_item("letter.docx", docx)}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    const Json document = reply.json()["document"];
    EXPECT_EQ(document["status"], "ready");
    // Only a lower bound, because the number of pages can change with the fonts and the converter
    // installed.
    EXPECT_GE(document["page_count"].get<int>(), 1);
    const fs::path folder = session.documents_dir() / document["id"].get<std::string>();
    // After conversion the folder holds both: the uploaded file under its own extension and the
    // PDF made from it.
    EXPECT_TRUE(fs::is_regular_file(folder / "source.pdf"));
    EXPECT_TRUE(fs::is_regular_file(folder / "source.docx"));
}

TEST_F(UploadTest, OfficeUploadWithoutAnyConverterIsA500WithNothingLeft) {
    AppState& state = session.state();
    const AutoConverter no_converter{AutoConverterOptions{}};
    // Replaces the manager before the upload, so conversion goes to a converter built with default
    // options. The lambda holds it by reference, so it must stay alive while uploads run.
    state.document_manager = std::make_unique<DocumentManager>(
        *state.store, session.documents_dir(),
        [&no_converter](const fs::path& input, const fs::path& output_dir) {
            return no_converter.convert_to_pdf(input, output_dir);
        });
    const std::string docx =
        read_file(fs::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "office" / "letter.docx");
    const Reply reply = session.upload(MultipartBody({file_item("letter.docx", docx)}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.detail(),
              "تعذر تحويل الملف إلى PDF: قد يكون تالفاً أو ليس من النوع الذي يدل "
              "عليه اسمه، أو لا يوجد LibreOffice أو Microsoft Office على هذا الجهاز");
    // Without this header a browser hides a cross-origin reply from the page, which could then not
    // show the message even though the server sent it.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), TEST_ORIGIN);
    expect_nothing_left();
}

// Files whose signature passes but that the engine cannot read: a 500 with
// our own words that the page can read, never the library's text.
TEST_F(UploadTest, AFileThatCannotBeReadIsA500ThePageCanRead) {
    struct Case {
        const char* name;
        std::string filename;
        std::string content;
    };
    // Both contents begin with "%PDF-", which is enough for the signature check, but neither has a
    // page tree, so the failure comes later, when the engine reads the file.
    const std::vector<Case> cases = {
        {"pdf_without_objects", "empty.pdf", "%PDF-"},
        {"pdf_cut_short", "cut.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Reply reply = session.upload(MultipartBody({file_item(test.filename, test.content)}));
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_EQ(reply.detail(),
                  "تعذر قراءة الملف: قد يكون تالفاً أو ليس من النوع الذي يدل عليه اسمه");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), TEST_ORIGIN);
        // The allowed origin differs by request, so caches have to keep replies apart by Origin;
        // error replies need this as much as successful ones.
        EXPECT_EQ(reply.header("Vary"), "Origin");
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        expect_nothing_left();
    }
}

TEST_F(UploadTest, GetDocumentAnswersThePublicFormOr404) {
    const Json document = session.ready_document("a.pdf");
    const Reply found = session.get("/api/documents/" + document["id"].get<std::string>());
    ASSERT_EQ(found.status, 200);
    // Compares the whole body, so an extra field, such as an internal path, would fail here as
    // well as a missing one.
    EXPECT_EQ(found.json(), (Json{{"success", true}, {"document", document}}));
    // "combine" is not the id of a document, and the GET treats it like any unknown id: a 404 with
    // the usual text for a missing document.
    const Reply missing = session.get("/api/documents/combine");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.detail(), "المستند غير موجود أو انتهت صلاحيته");
}

} // namespace
} // namespace orvik::testing
