// Preparations over real HTTP: settings forms, sheet counts, refusals, the
// public form, downloads under any file name and PNG previews.
#include "core/pdf_reader.hpp"
#include "documents/store_rows.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// The tests mostly go through HTTP as a client would: take a ready document, prepare it, then
// judge the reply. Where a state is hard to reach that way, they write to the store or to the
// documents folder behind the agent. GoogleTest builds a new fixture object for each test, so
// every test starts with a session of its own.
class PreparationTest : public ::testing::Test {
  protected:
    std::string document_id(const PdfShape& shape = {}, const std::string& name = "a.pdf") {
        return session.ready_document(name, shape)["id"].get<std::string>();
    }

    AgentSession session;
};

TEST_F(PreparationTest, SettingsAtTopLevelAndNestedGiveTheSameRecord) {
    // Four pages of 595 by 842 points, which is A4.
    const std::string id = document_id({4, 595, 842, std::nullopt});
    const Json settings = {{"copies", 2}, {"slides_per_page", 2}, {"page_range", "1-3"}};
    const Json top = session.ready_preparation(id, settings);
    const Json nested = session.ready_preparation(id, Json{{"settings", settings}});
    EXPECT_EQ(top["settings"], nested["settings"]);
    EXPECT_EQ(top["settings"]["layout_mode"], "n_up");
    // Pages 1-3 at two per side fill 2 sides, the second one half empty. Two copies make 2 x 2 = 4
    // billable sides, while source_pages still counts the whole document and not the chosen range.
    EXPECT_EQ(top["output_sides"], 2);
    EXPECT_EQ(top["source_pages"], 4);
    EXPECT_EQ(top["billable_sides"], 4);

    const Json defaults = session.ready_preparation(id, Json::object());
    // A null "settings" must read as no settings at all, with the same result as an empty body.
    EXPECT_EQ(defaults["settings"],
              session.ready_preparation(id, Json{{"settings", nullptr}})["settings"]);
    EXPECT_EQ(defaults["settings"]["paper_size"], "A4");
    EXPECT_EQ(defaults["settings"]["layout_mode"], "normal");
    EXPECT_EQ(defaults["document_available"], true);
    // The path on the server's disk is left out of the form that clients see.
    EXPECT_FALSE(defaults.contains("prepared_path"));
}

// One settings object and the counts it must give; the name only labels a failure.
struct SheetCase {
    const char* name;
    Json settings;
    int output_sides;
    int physical_sheets;
};

TEST_F(PreparationTest, SheetsFollowSidesCopiesAndBooklet) {
    const std::string id = document_id({5, 595, 842, std::nullopt});
    // Five pages on both sides need 3 sheets per copy, so three copies take 9. Printing the 15
    // sides in one run would take only 8, so the 9 shows that every copy starts on a new sheet. On
    // one side it is 5 x 3 = 15. The booklet also asks for one side, which would need 4 sheets,
    // yet must come out as 2: booklet wins over sides_mode.
    const std::vector<SheetCase> cases = {
        {"two_sided_three_copies", {{"sides_mode", "two_sides_long"}, {"copies", 3}}, 5, 9},
        {"one_sided_three_copies", {{"sides_mode", "one_side"}, {"copies", 3}}, 5, 15},
        // A booklet of 5 pages pads to 8 and folds into 4 sides: 2 sheets.
        {"booklet_is_two_sided", {{"booklet", true}, {"sides_mode", "one_side"}}, 4, 2},
    };
    for (const SheetCase& sheet : cases) {
        SCOPED_TRACE(sheet.name);
        const Json preparation = session.ready_preparation(id, sheet.settings);
        EXPECT_EQ(preparation["status"], "ready");
        EXPECT_EQ(preparation["output_sides"], sheet.output_sides);
        EXPECT_EQ(preparation["physical_sheets"], sheet.physical_sheets);
    }
}

TEST_F(PreparationTest, RefusalsAndTheFailedRecordThatStays) {
    const std::string id = document_id({2, 595, 842, std::nullopt});
    // The body is text and not Json, so that a case can send something that does not parse.
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        int status;
        std::string detail;
    };
    // Bad bodies and bad values give 422, an unknown document 404. Values are matched by case:
    // "a4" is refused although "A4" is the default, and the detail ends with the name of the
    // setting at fault.
    const std::vector<Case> cases = {
        {"body_not_json", "/api/documents/" + id + "/prepare", "{nope", 422,
         "إعدادات تجهيز المستند غير صالحة"},
        {"settings_not_an_object", "/api/documents/" + id + "/prepare", R"({"settings": "x"})", 422,
         "إعدادات تجهيز المستند غير صالحة"},
        {"settings_refused", "/api/documents/" + id + "/prepare", R"({"paper_size": "a4"})", 422,
         "قيمة إعداد الطباعة غير صالحة: paper_size"},
        {"unknown_document", "/api/documents/missing/prepare", "{}", 404,
         "المستند غير موجود أو انتهت صلاحيته"},
    };
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const Reply reply = session.post_raw(refusal.path, refusal.body);
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        EXPECT_EQ(reply.detail(), refusal.detail);
    }

    // The range "3" is well formed and only fails against this document of 2 pages, hence 409 and
    // not the 422 of a bad setting.
    const Reply beyond =
        session.post_json("/api/documents/" + id + "/prepare", Json{{"page_range", "3"}});
    EXPECT_EQ(beyond.status, 409) << beyond.body;
    EXPECT_FALSE(beyond.detail().empty());
    // The failed preparation keeps no folder.
    EXPECT_TRUE(entries_of(session.documents_dir() / id / "preparations").empty());
}

TEST_F(PreparationTest, DocumentThatIsNotReadyIsRefusedWithItsState) {
    JobStore& store = session.store();
    // Rows put straight into the store start no analysis, so this document stays unfinished for as
    // long as the test needs. The source path does not exist, so the answers below have to come
    // from the record and not from the file.
    store.create_document("analyzing-doc", "a.pdf", ".pdf", "/nowhere/source.pdf", 10);
    store.create_document("failed-doc", "b.pdf", ".pdf", "/nowhere/source.pdf", 10);
    store.update_document("failed-doc", Json{{"status", "failed"}, {"error", "تالف"}});
    const Reply analyzing = session.post_raw("/api/documents/analyzing-doc/prepare", "{}");
    EXPECT_EQ(analyzing.status, 409);
    EXPECT_EQ(analyzing.detail(), "المستند لم يكتمل تحليله بعد");
    const Reply failed = session.post_raw("/api/documents/failed-doc/prepare", "{}");
    EXPECT_EQ(failed.status, 409);
    // The error text stored with the document comes back unchanged as the detail.
    EXPECT_EQ(failed.detail(), "تالف");
    EXPECT_EQ(session.get("/api/documents/failed-doc").json()["document"]["preview_available"],
              false);
}

TEST_F(PreparationTest, GetPreparationAnswersWhateverItsStatusOr404) {
    const std::string id = document_id();
    const Json preparation = session.ready_preparation(id);
    const Reply found = session.get("/api/preparations/" + preparation["id"].get<std::string>());
    // Comparing the whole reply makes sure this route gives the same fields as the record that
    // ready_preparation returned.
    EXPECT_EQ(found.json(), (Json{{"success", true}, {"preparation", preparation}}));
    const Reply missing = session.get("/api/preparations/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.detail(), "نسخة الطباعة المجهزة غير موجودة");
}

// Turns each %XX into one byte and copies everything else. An escape cut short at the end of the
// text, such as "%D", is copied as it stands; a pair without hex digits makes std::stoi throw,
// which fails the test.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step then passes the percent sign.
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

// The UTF-8 name carried by filename*=UTF-8''... of a Content-Disposition.
std::string extended_filename(const std::string& disposition) {
    const std::string marker = "filename*=UTF-8''";
    const auto at = disposition.find(marker);
    // No expected name is empty, so a header without the marker fails the comparison in the
    // caller.
    if (at == std::string::npos) {
        return {};
    }
    // The name runs to the next semicolon, so a semicolon inside it has to arrive as %3B. Without
    // a closing one, end is npos and the count below is huge; substr then simply stops at the end
    // of the header.
    const auto end = disposition.find(';', at);
    return percent_decode(disposition.substr(at + marker.size(), end - at - marker.size()));
}

TEST_F(PreparationTest, DownloadNamesSurviveAnyFileName) {
    struct Case {
        const char* name;
        std::string filename;
        std::string download;
    };
    // "-prepared" goes before the last extension only, so a dot inside the name stays where it
    // was.
    const std::vector<Case> cases = {
        {"arabic_with_inner_dot", "تقرير.نهائي.pdf", "تقرير.نهائي-prepared.pdf"},
        {"quotes_and_semicolons", "a\";b=c.pdf", "a\";b=c-prepared.pdf"},
        {"line_breaks", "x\r\nSet-Cookie: y.pdf", "x\r\nSet-Cookie: y-prepared.pdf"},
    };
    JobStore& store = session.store();
    for (const Case& name : cases) {
        SCOPED_TRACE(name.name);
        // The record is written directly so that names no multipart header can carry are tried too.
        const std::string id = "named-" + std::string(name.name);
        // The folder and the URLs use the id, made from the plain case name; the odd file name
        // lives only in the record.
        const fs::path folder = session.documents_dir() / id;
        fs::create_directories(folder);
        write_file(folder / "source.pdf", pdf_bytes());
        store.create_document(id, name.filename, ".pdf", (folder / "source.pdf").string(), 100);
        // These are the fields the preparation relies on, filled in by hand because no analysis
        // runs here. Without "ready" the agent would answer 409.
        store.update_document(id, Json{{"status", "ready"},
                                       {"pdf_path", (folder / "source.pdf").string()},
                                       {"page_count", 1}});
        const std::string preparation = session.ready_preparation(id)["id"];
        const Reply reply = session.get("/api/preparations/" + preparation + "/document");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
        EXPECT_EQ(reply.body.compare(0, 5, "%PDF-"), 0);
        // Read off the socket: the client library would decode the header.
        const std::string raw = session.raw_get("/api/preparations/" + preparation + "/document");
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u);
        // If the line break in the third name got through, the rest of the name would become a
        // header of its own and be found here.
        EXPECT_EQ(raw_header(raw, "Set-Cookie"), "");
        const std::string disposition = raw_header(raw, "Content-Disposition");
        // Only printable ASCII may appear, so Arabic letters and line breaks must both travel
        // percent-encoded.
        for (const unsigned char c : disposition) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << disposition;
        }
        EXPECT_EQ(disposition.rfind("attachment;", 0), 0u) << disposition;
        // Decoding must give back the exact name, so dropping or replacing awkward characters
        // would not pass.
        EXPECT_EQ(extended_filename(disposition), name.download);
        EXPECT_TRUE(session.get("/api/documents/" + id).status == 200);
    }
}

TEST_F(PreparationTest, VanishedPreparedFileIs404ForDownloadAndPreview) {
    const Json preparation = session.ready_preparation(document_id());
    const std::string id = preparation["id"];
    const std::string document = preparation["document_id"];
    // Only the PDF goes. The record and its folder stay, so both 404 answers below must come from
    // looking for the file.
    fs::remove(session.documents_dir() / document / "preparations" / id / "prepared.pdf");
    const Reply download = session.get("/api/preparations/" + id + "/document");
    EXPECT_EQ(download.status, 404);
    EXPECT_EQ(download.detail(), "نسخة PDF المجهزة غير موجودة");
    const Reply preview = session.get("/api/preparations/" + id + "/pages/1");
    EXPECT_EQ(preview.status, 404);
    EXPECT_EQ(preview.detail(), "نسخة المعاينة المجهزة غير موجودة");
    // The record still answers, and document_available does not follow the prepared file.
    EXPECT_EQ(session.get("/api/preparations/" + id).json()["preparation"]["document_available"],
              true);
}

TEST_F(PreparationTest, PreviewWidthsAndThePixelCap) {
    const std::string id =
        session.ready_preparation(document_id({2, 595, 842, std::nullopt}))["id"];
    const std::string base = "/api/preparations/" + id + "/pages/";
    // The width bounds are read only for status 200; refused cases leave them at 0.
    struct Case {
        const char* name;
        std::string query;
        int status;
        int min_width;
        int max_width;
    };
    // Widths from 200 to 2400 are accepted, with the values just outside refused, and 1200 is used
    // when none is given.
    const std::vector<Case> cases = {
        {"default_width", "1", 200, 1200, 1200},
        {"narrowest", "2?width=200", 200, 200, 200},
        // 2400 px wide would be 3.4 Mpx more than the cap allows: about 2378 px.
        {"capped_by_pixels", "1?width=2400", 200, 2376, 2380},
        {"too_narrow", "1?width=199", 422, 0, 0},
        {"too_wide", "1?width=2401", 422, 0, 0},
        {"not_an_integer", "one", 422, 0, 0},
    };
    for (const Case& preview : cases) {
        SCOPED_TRACE(preview.name);
        const Reply reply = session.get(base + preview.query);
        ASSERT_EQ(reply.status, preview.status) << reply.body;
        if (preview.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), "image/png");
            const PngSize size = png_size(reply.body);
            EXPECT_GE(size.width, preview.min_width);
            EXPECT_LE(size.width, preview.max_width);
            // At 2378 px wide an A4 page is about 3365 px high, roughly 8,002,000 pixels. Rounding
            // a side up can add a row or so, which the extra 4000 allows for. The cast makes the
            // product a long.
            EXPECT_LE(static_cast<long>(size.width) * size.height, 8000000L + 4000L);
        }
    }
    // Pages count from 1, so 0 and 3 are the nearest numbers outside a document of two pages.
    for (const char* page : {"0", "3"}) {
        const Reply outside = session.get(base + page);
        EXPECT_EQ(outside.status, 422);
        EXPECT_EQ(outside.detail(), "رقم الصفحة خارج المستند");
    }
}

TEST_F(PreparationTest, DeleteRemovesEverythingUnlessAJobIsActive) {
    const std::string busy = document_id();
    const std::string idle = document_id();
    const std::string preparation = session.ready_preparation(busy)["id"];
    session.ready_preparation(idle);
    // The job points at the preparation and, through it, at the document. "spooling" must count as
    // active, and the row has to be there before the delete is tried.
    insert_job(session.store().db_path(), preparation, "spooling");

    const Reply refused = session.del("/api/documents/" + busy);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.detail(), "لا يمكن حذف المستند أثناء وجود مهمة طباعة نشطة مرتبطة به");
    // A refused delete must leave both the records and the folder untouched.
    EXPECT_EQ(session.get("/api/preparations/" + preparation).status, 200);
    EXPECT_TRUE(fs::exists(session.documents_dir() / busy));

    const Reply deleted = session.del("/api/documents/" + idle);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.json(), (Json{{"success", true}}));
    EXPECT_FALSE(fs::exists(session.documents_dir() / idle));
    // Once deleted, a document answers exactly like one that never existed.
    const Reply again = session.del("/api/documents/" + idle);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.detail(), "المستند غير موجود أو انتهت صلاحيته");
}

} // namespace
} // namespace orvik::testing
