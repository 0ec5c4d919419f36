// POST /api/preparations/combine, /api/documents/combine and
// /api/preparations/merge over real HTTP: refusal orders, limits, results
// and what remains afterwards.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_reader.hpp"
#include "documents/store_rows.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Drives the two combine endpoints and the merge endpoint through a live agent session and checks
// status, message, resulting settings and page or sheet counts. Most tests build documents and
// preparations over HTTP; the limit tests write rows and sparse files straight into the store and
// the documents folder instead. Refusal tests send a table of raw bodies and then check that
// nothing was added, by comparing counts taken before and after or by looking for leftover
// exports. The limit is 250 × 1024 × 1024 bytes, which the messages call 250MB.
constexpr std::int64_t LIMIT = 262144000;

// A folder for stored files made by hand, inside the documents folder.
class StoredFiles {
  public:
    // Creating the folder adds an entry to the documents folder, so a test has to construct this
    // before it takes its first footprint.
    explicit StoredFiles(AgentSession& session) : path_(session.documents_dir() / "by-hand") {
        fs::create_directories(path_);
    }
    const fs::path& path() const noexcept { return path_; }

  private:
    fs::path path_;
};

class CombineTest : public ::testing::Test {
  protected:
    // Uploads a new document on each call, so two calls with equal settings still give two
    // different preparations. The default page size, 595 by 842 points, is A4.
    std::string preparation(const Json& settings, int pages = 2) {
        const std::string document =
            session.ready_document("a.pdf", {pages, 595, 842, std::nullopt})["id"];
        return session.ready_preparation(document, settings)["id"];
    }

    // Documents, preparations and folders, to compare before and after a refusal.
    std::pair<std::size_t, std::size_t> footprint() {
        // Holds counts and not names, so it must be taken after all set-up of the test and
        // directly before the requests it guards.
        return {session.all_documents().size(), entries_of(session.documents_dir()).size()};
    }

    AgentSession session;
    const Json two_sided = {{"sides_mode", "two_sides_long"}};
};

// The body is raw text and not a Json value, so that malformed input can be sent too.
struct BodyCase {
    const char* name;
    std::string body;
    int status;
    std::string detail;
};

void expect_refusals(AgentSession& session, const std::string& path,
                     const std::vector<BodyCase>& cases) {
    for (const BodyCase& refusal : cases) {
        // Names the case in a failure message; without it, a mismatch inside the loop would not
        // tell which body caused it.
        SCOPED_TRACE(refusal.name);
        const Reply reply = session.post_raw(path, refusal.body);
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        // A detail ending in ": " is a prefix followed by an engine's own message.
        if (refusal.detail.ends_with(": ")) {
            // A match at position 0 means the reply starts with the expected text. The next check
            // demands that something follows the prefix, so an empty engine message fails.
            EXPECT_EQ(reply.detail().rfind(refusal.detail, 0), 0u) << reply.detail();
            EXPECT_GT(reply.detail().size(), refusal.detail.size());
        } else {
            EXPECT_EQ(reply.detail(), refusal.detail);
        }
    }
}

TEST_F(CombineTest, PreparationCombineRefusalsInOrder) {
    // The valid base that the other preparations are held against: one_sided differs in its sides,
    // letter only in its paper, and booklet is a booklet of four pages.
    const std::string first = preparation(two_sided);
    const std::string one_sided = preparation(Json::object());
    const std::string letter =
        preparation({{"sides_mode", "two_sides_long"}, {"paper_size", "Letter"}});
    const std::string booklet = preparation({{"booklet", true}}, 4);
    const auto ids = [](std::initializer_list<std::string> list) {
        return Json{{"preparation_ids", Json(list)}}.dump();
    };
    const std::string pick_two = "اختر ملفين على الأقل للتجميع";
    const std::string incompatible =
        "تجميع الوجهين يتطلب نفس الورق والاتجاه واللون والنسخ، بدون كتيب";
    const auto before = footprint();
    // The table follows the order of the checks: parsing, number and type of ids, readiness,
    // duplicates, settings, compatibility. Several bodies break more than one rule to pin that
    // order. For example, {first, first, "missing"} repeats an id and names an unknown one, and
    // must get the 409 for readiness and not the 422 for duplicates.
    expect_refusals(
        session, "/api/preparations/combine",
        {
            {"not_json", "[", 422, "بيانات تجميع الملفات غير صالحة"},
            {"not_an_object", "[1, 2]", 422, pick_two},
            {"one_id", ids({first}), 422, pick_two},
            {"member_not_text", R"({"preparation_ids": ["a", 2]})", 422, pick_two},
            // Readiness is tested before duplicates.
            {"duplicate_and_missing", ids({first, first, "missing"}), 409,
             "انتظر اكتمال تجهيز كل الملفات"},
            {"duplicate", ids({first, first}), 422, "لا يمكن تكرار الملف نفسه في التجميع"},
            {"base_settings_refused",
             Json{{"preparation_ids", {first, one_sided}}, {"settings", {{"print_type", "x"}}}}
                 .dump(),
             422, "قيمة إعداد الطباعة غير صالحة: print_type"},
            {"one_sided_base", ids({one_sided, first}), 422, incompatible},
            {"other_paper", ids({first, letter}), 422, incompatible},
            {"booklet_member", ids({first, booklet}), 422, incompatible},
        });
    // Taken once after the whole table, so a single refused request that left a document or folder
    // behind fails here.
    EXPECT_EQ(footprint(), before);
}

TEST_F(CombineTest, PreparationCombineTakesTheBaseOfTheFirstOrOfTheBody) {
    const std::string colour = preparation({{"sides_mode", "two_sides_long"}, {"copies", 2}}, 3);
    // Differs from the first in binding edge and print type and sets no copies, yet the two
    // combine: the settings of the result come from the first alone.
    const std::string grey =
        preparation({{"sides_mode", "two_sides_short"}, {"print_type", "bw"}}, 2);
    const Reply reply =
        session.post_json("/api/preparations/combine", Json{{"preparation_ids", {colour, grey}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json body = reply.json();
    EXPECT_EQ(body["document"]["filename"], "ملفات مجمعة للوجهين.pdf");
    // Three pages of the first and two of the second.
    EXPECT_EQ(body["document"]["page_count"], 5);
    EXPECT_EQ(body["settings"]["print_type"], "color");
    EXPECT_EQ(body["settings"]["copies"], 2);
    EXPECT_EQ(body["settings"]["sides_mode"], "two_sides_long");
    EXPECT_EQ(body["preparation"]["settings"], body["settings"]);
    EXPECT_EQ(body["preparation"]["output_sides"], 5);
    // Five sides printed on both faces need three sheets, and two copies make six.
    EXPECT_EQ(body["preparation"]["physical_sheets"], 6);

    // One-sided preparations combine under a two-sided body setting.
    const std::string plain_a = preparation(Json::object());
    const std::string plain_b = preparation(Json::object());
    const Reply forced = session.post_json("/api/preparations/combine",
                                           Json{{"preparation_ids", {plain_a, plain_b}},
                                                {"settings", {{"sides_mode", "two_sides_long"}}}});
    EXPECT_EQ(forced.status, 200) << forced.body;
}

TEST_F(CombineTest, PreparationCombineResetsTheLayoutOfTheBaseAndComparesOnlyItsSides) {
    const Json layout = {{"sides_mode", "two_sides_short"},
                         {"copies", 3},
                         {"print_type", "bw"},
                         {"slides_per_page", 2},
                         {"scale", 80},
                         {"page_range", "1-3"},
                         {"numbering_mode", "per_file"},
                         {"numbering_start", 5}};
    // The range 1-3 picks three of the four pages, and two slides per page turn them into two
    // sides.
    const std::string n_up = preparation(layout, 4);
    // One-sided, but it stands second, and the sides are required of the base only.
    const std::string one_sided = preparation(Json::object(), 3);
    const Reply reply = session.post_json("/api/preparations/combine",
                                          Json{{"preparation_ids", {n_up, one_sided}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json body = reply.json();
    // The first contributes two 2-up sheets, the second three pages.
    EXPECT_EQ(body["document"]["page_count"], 5);
    const Json& settings = body["settings"];
    // The first entries are layout settings that must fall back to neutral values, because the
    // prepared pages already carry their effect. The later ones, from sides_mode on, are kept from
    // the base. Had slides_per_page stayed at 2, the five combined pages would be arranged two-up
    // a second time and give three sides where five are expected.
    const Json expected = {{"page_range", ""},
                           {"numbering_mode", "off"},
                           {"numbering_start", 1},
                           {"scale", 100},
                           {"slides_per_page", 1},
                           {"booklet", false},
                           {"layout_mode", "normal"},
                           {"sides_mode", "two_sides_short"},
                           {"copies", 3},
                           {"print_type", "bw"},
                           {"paper_size", "A4"}};
    for (const auto& [key, value] : expected.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(settings[key], value);
    }
    EXPECT_EQ(body["preparation"]["output_sides"], 5);
    // Five sides make three two-sided sheets, times three copies.
    EXPECT_EQ(body["preparation"]["physical_sheets"], 9);
    // Billing counts printed sides and not sheets: five sides times three copies.
    EXPECT_EQ(body["preparation"]["billable_sides"], 15);
}

TEST_F(CombineTest, PreparationCombineOverTheLimitLeavesNothing) {
    JobStore& store = session.store();
    // Stored files are read only inside the documents folder.
    const StoredFiles files(session);
    // Rows are written directly, which marks the files as ready without uploading or preparing
    // anything of this size. The document's own file is not created; the request is answered from
    // the two prepared files.
    insert_ready_document(store, "doc", files.path() / "doc.pdf");
    insert_ready_preparation(store, "big-a", "doc", files.path() / "a.pdf", two_sided);
    insert_ready_preparation(store, "big-b", "doc", files.path() / "b.pdf", two_sided);
    // The two halves add up to 131072000 + 131072001 = 262144001 bytes, one more than the limit.
    // Sparse files have that length without taking up the disk space.
    make_sparse_file(files.path() / "a.pdf", LIMIT / 2);
    make_sparse_file(files.path() / "b.pdf", LIMIT / 2 + 1);
    // Taken after the rows and the folder made by hand, which would otherwise count as leftovers
    // of the request.
    const auto before = footprint();
    const Reply reply = session.post_json("/api/preparations/combine",
                                          Json{{"preparation_ids", {"big-a", "big-b"}}});
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.detail(), "تعذر تجميع الملفات: إجمالي ملفات الدمج يتجاوز 250MB");
    EXPECT_EQ(footprint(), before);
}

TEST_F(CombineTest, DocumentCombineRefusalsInOrder) {
    const std::string ready = session.ready_document("a.pdf")["id"];
    // Only the row is created and nothing marks it as analyzed, so it stays in the state that the
    // "not_analyzed" case needs.
    session.store().create_document("still-analyzing", "b.pdf", ".pdf", "/nowhere/b.pdf", 1);
    const auto entry = [](const std::string& id, const Json& settings = nullptr) {
        Json value{{"document_id", id}};
        // A null default leaves the "settings" key out altogether, which is a different body from
        // one with empty settings.
        if (!settings.is_null()) {
            value["settings"] = settings;
        }
        return value;
    };
    const std::string pick_two = "اختر ملفين على الأقل للتجميع";
    const auto before = footprint();
    // Ids such as "x" and ready + "x" name no document. That those cases still get a settings
    // message shows that the settings of the batch, and then of each entry, are checked before
    // documents are looked up. The last case ends in ": ", so only the prefix of its reply is
    // compared.
    expect_refusals(
        session, "/api/documents/combine",
        {
            {"not_json", "{", 422, "بيانات تجميع الملفات غير صالحة"},
            {"one_entry", Json{{"documents", {entry(ready)}}}.dump(), 422, pick_two},
            {"entry_not_object", R"({"documents": [{"document_id": "a"}, "b"]})", 422, pick_two},
            {"id_not_text", R"({"documents": [{"document_id": "a"}, {"document_id": 7}]})", 422,
             pick_two},
            {"duplicate", Json{{"documents", {entry(ready), entry(ready)}}}.dump(), 422,
             "لا يمكن تكرار المستند نفسه"},
            {"batch_settings_refused",
             Json{{"documents", {entry(ready), entry("x")}}, {"settings", {{"slides_per_page", 3}}}}
                 .dump(),
             422, "عدد الشرائح في الورقة غير صالح"},
            {"entry_settings_refused",
             Json{{"documents", {entry(ready), entry(ready + "x", {{"numbering_start", 0}})}}}
                 .dump(),
             422, "تعذر تجميع الملفات: رقم بداية الترقيم غير صالح"},
            {"not_analyzed", Json{{"documents", {entry(ready), entry("still-analyzing")}}}.dump(),
             422, "تعذر تجميع الملفات: انتظر تحليل كل الملفات أولًا"},
            {"page_outside",
             Json{{"documents", {entry(ready, {{"page_range", "9"}}), entry(ready + "-no")}}}
                 .dump(),
             422, "تعذر تجميع الملفات: "},
        });
    EXPECT_EQ(footprint(), before);
}

TEST_F(CombineTest, DocumentCombineSelectsAndNumbersEachDocument) {
    const std::string first = session.ready_document("a.pdf", {4, 595, 842, std::nullopt})["id"];
    const std::string second = session.ready_document("b.pdf", {1, 595, 842, std::nullopt})["id"];
    // The inner settings belong to one document and choose its pages and numbering; the outer ones
    // belong to the combined result. The outer page_range "1" is there to be dropped.
    const Reply reply = session.post_json(
        "/api/documents/combine",
        Json{{"documents",
              {{{"document_id", first},
                {"settings",
                 {{"page_range", "2-3"}, {"numbering_mode", "per_file"}, {"numbering_start", 10}}}},
               {{"document_id", second}}}},
             {"settings", {{"slides_per_page", 4}, {"page_range", "1"}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json body = reply.json();
    EXPECT_EQ(body["document"]["filename"], "ملفات مجمعة.pdf");
    // Pages 2 and 3 of the first document plus the single page of the second. A batch range that
    // was still applied would leave one.
    EXPECT_EQ(body["document"]["page_count"], 3);
    EXPECT_EQ(body["settings"]["page_range"], "");
    // Numbering is asked for per document, so the combined result must not number its pages again.
    EXPECT_EQ(body["settings"]["numbering_mode"], "off");
    EXPECT_EQ(body["settings"]["layout_mode"], "n_up");
    // With four slides per page, the three pages fit on one side.
    EXPECT_EQ(body["preparation"]["output_sides"], 1);
    const std::string id = body["document"]["id"];
    EXPECT_TRUE(fs::is_regular_file(session.documents_dir() / id / "source.pdf"));
}

// Two pages: the first with a filled, printable text field whose appearance
// is blue, a link to the second page and a link to a web address.
const std::string FORM_PDF = R"(%PDF-1.7
1 0 obj <</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R]>>>> endobj
2 0 obj <</Type/Pages/Kids[3 0 R 8 0 R]/Count 2>> endobj
3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Annots[5 0 R 7 0 R 9 0 R]>> endobj
4 0 obj <</Length 29>> stream
0.9 0.9 0.9 rg 0 0 595 842 re f
endstream endobj
5 0 obj <</Type/Annot/Subtype/Widget/FT/Tx/T(name)/V(Ada)/F 4/Rect[100 700 300 740]/AP<</N 6 0 R>>>> endobj
6 0 obj <</Type/XObject/Subtype/Form/BBox[0 0 200 40]/Length 25>> stream
0 0 1 rg 0 0 200 40 re f
endstream endobj
7 0 obj <</Type/Annot/Subtype/Link/Rect[100 100 300 140]/Dest[8 0 R/Fit]>> endobj
8 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>> endobj
9 0 obj <</Type/Annot/Subtype/Link/Rect[100 200 300 240]/A<</S/URI/URI(https://example.com/)>>>> endobj
trailer <</Root 1 0 R>>
%%EOF
)";

// Links of a page: internal ones as the page number they lead to, others as
// their address.
std::vector<std::string> links_of(const fs::path& pdf, int page_index) {
    using FzLink = MupdfHandle<fz_link, fz_drop_link>;
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    // MuPDF reports errors with a long jump, so calls that can fail are made inside mupdf_guard
    // and their results go straight into owning handles. Links, page and document are released in
    // the reverse order of their creation.
    FzDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_open_document(c, name.c_str()); }));
    FzPage page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                    return fz_load_page(c, doc.get(), page_index);
                }));
    FzLink links(ctx,
                 mupdf_guard(ctx, [&](fz_context* c) { return fz_load_links(c, page.get()); }));
    std::vector<std::string> found;
    // Walks the list with plain pointers; the handle owns the head, and dropping the head releases
    // the whole list.
    for (fz_link* link = links.get(); link != nullptr; link = link->next) {
        // An external link yields -1 without being resolved, since it has no page in the document.
        const int target = mupdf_guard(ctx, [&](fz_context* c) {
            return fz_is_external_link(c, link->uri)
                       ? -1
                       : fz_page_number_from_location(
                             c, doc.get(),
                             fz_resolve_link(c, doc.get(), link->uri, nullptr, nullptr));
        });
        // Any negative target is listed by its raw address, so an internal link that leads nowhere
        // shows up as an unexpected string in the comparison.
        found.push_back(target < 0 ? std::string(link->uri) : "page " + std::to_string(target));
    }
    return found;
}

TEST_F(CombineTest, DocumentCombinePrintsFormValuesAndKeepsLinks) {
    const Reply upload = session.upload_pdf("form.pdf", FORM_PDF);
    ASSERT_EQ(upload.status, 201) << upload.body;
    const std::string form = upload.json()["document"]["id"];
    // Goes first in the request, so its one page takes the first cell and the form's two pages
    // take the second and third.
    const std::string plain = session.ready_document("b.pdf", {1, 595, 842, std::nullopt})["id"];
    const Reply reply =
        session.post_json("/api/documents/combine",
                          Json{{"documents",
                                {{{"document_id", plain}},
                                 {{"document_id", form}, {"settings", {{"page_range", "1-2"}}}}}},
                               {"settings", {{"slides_per_page", 4}, {"slide_direction", "ltr"}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string preparation = reply.json()["preparation"]["id"];
    const Reply prepared = session.get("/api/preparations/" + preparation + "/document");
    ASSERT_EQ(prepared.status, 200);
    const TempDir files;
    const fs::path pdf = files.path() / "prepared.pdf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it.
    std::ofstream(pdf, std::ios::binary) << prepared.body;

    // The field's blue appearance lands in the second cell, where the form's
    // first page went.
    const RgbBitmap sheet = PdfReader(pdf).render_rgb(0, 0.5);
    int blue = 0;
    int blue_in_second_cell = 0;
    for (int y = 0; y < sheet.height; ++y) {
        for (int x = 0; x < sheet.width; ++x) {
            // Pixels are three bytes each in rows without padding: at width 300, pixel (2, 1)
            // starts at byte (300 + 2) × 3 = 906. The cast keeps the product out of int
            // arithmetic.
            const std::uint8_t* p =
                sheet.samples.data() + (static_cast<std::size_t>(y) * sheet.width + x) * 3;
            // The thresholds tolerate smoothed edges, while the form page's light grey background
            // fails the test on red and green.
            if (p[0] < 60 && p[1] < 60 && p[2] > 200) {
                ++blue;
                // With four cells filled left to right, the second is the upper right quarter of
                // the sheet.
                blue_in_second_cell += x > sheet.width / 2 && y < sheet.height / 2 ? 1 : 0;
            }
        }
    }
    // The field is 200 by 40 points. Shrunk by about half in the four-up layout and by half again
    // in rendering, it covers roughly 50 by 10 pixels, or 500, so 200 leaves room for margins.
    EXPECT_GT(blue, 200);
    // Equal counts mean that no blue lies outside the second cell, so the field was neither drawn
    // twice nor left at its old position.
    EXPECT_EQ(blue_in_second_cell, blue);
    // The link to the form's second page leads to the sheet that carries it.
    EXPECT_EQ(links_of(pdf, 0), (std::vector<std::string>{"page 0", "https://example.com/"}));
}

TEST_F(CombineTest, DocumentCombineOverTheLimitLeavesNothing) {
    JobStore& store = session.store();
    // Stored files are read only inside the documents folder.
    const StoredFiles files(session);
    // This file alone reaches the limit exactly, and the single byte of the second takes the total
    // over it.
    make_sparse_file(files.path() / "a.pdf", LIMIT);
    make_sparse_file(files.path() / "b.pdf", 1);
    insert_ready_document(store, "a", files.path() / "a.pdf");
    insert_ready_document(store, "b", files.path() / "b.pdf");
    const auto before = footprint();
    const Reply reply =
        session.post_json("/api/documents/combine",
                          Json{{"documents", {{{"document_id", "a"}}, {{"document_id", "b"}}}}});
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.detail(), "تعذر تجميع الملفات: إجمالي الملفات يتجاوز 250MB");
    EXPECT_EQ(footprint(), before);
}

TEST_F(CombineTest, MergeRefusalsInOrderLeaveNoOutput) {
    const std::string ready = preparation(Json::object());
    JobStore& store = session.store();
    // Attached to a real document but never completed, so it exists in the store without being
    // ready. The table pairs it with an unknown id in both orders.
    store.create_preparation("preparing",
                             session.get("/api/preparations/" + ready)
                                 .json()["preparation"]["document_id"]
                                 .get<std::string>(),
                             Json::object());
    // Stored files are read only inside the documents folder.
    const StoredFiles files(session);
    insert_ready_document(store, "big", files.path() / "doc.pdf");
    insert_ready_preparation(store, "big-a", "big", files.path() / "a.pdf");
    insert_ready_preparation(store, "big-b", "big", files.path() / "b.pdf");
    insert_ready_preparation(store, "image", "big", files.path() / "image.png");
    // 262143990 + 11 bytes is one more than the limit.
    make_sparse_file(files.path() / "a.pdf", LIMIT - 10);
    make_sparse_file(files.path() / "b.pdf", 11);
    // Its row says ready like the others, so only the content of the file can give it away as no
    // PDF.
    write_file(files.path() / "image.png", png_bytes());
    const std::string pick_one = "اختر ملفاً واحداً على الأقل للدمج";
    const std::string bad_list = "قائمة ملفات الدمج غير صالحة";
    // Every id in the list is valid, and merging accepts repeats, so the length of the list is the
    // only thing left to refuse.
    std::vector<std::string> too_many(501, ready);
    expect_refusals(
        session, "/api/preparations/merge",
        {
            {"not_json", "nope", 422, "بيانات دمج PDF غير صالحة"},
            {"missing_member", "{}", 422, pick_one},
            {"empty", R"({"preparation_ids": []})", 422, pick_one},
            {"too_many", Json{{"preparation_ids", too_many}}.dump(), 422, bad_list},
            {"empty_text", Json{{"preparation_ids", {ready, ""}}}.dump(), 422, bad_list},
            {"not_text", Json{{"preparation_ids", {ready, 5}}}.dump(), 422, bad_list},
            // The first failing id decides.
            {"not_ready_then_missing", Json{{"preparation_ids", {"preparing", "gone"}}}.dump(), 422,
             "إحدى نسخ PDF لم يكتمل تجهيزها"},
            {"missing_then_not_ready", Json{{"preparation_ids", {"gone", "preparing"}}}.dump(), 404,
             "نسخة PDF المجهزة غير موجودة: gone"},
            {"over_the_limit", Json{{"preparation_ids", {"big-a", "big-b"}}}.dump(), 422,
             "إجمالي ملفات الدمج يتجاوز 250MB"},
            {"not_a_pdf", Json{{"preparation_ids", {ready, "image"}}}.dump(), 422,
             "ملف PDF غير صالح للدمج: image.png"},
        });
    // Also covers the last case, where the first member is a valid PDF and the second fails: no
    // partly merged file may stay behind.
    EXPECT_TRUE(entries_of(session.exports_dir()).empty());
}

TEST_F(CombineTest, MergeRepeatsIdsAndRemovesTheDownloadOnceSent) {
    const std::string prepared = preparation(Json::object(), 3);
    // The same id twice is allowed here, unlike in the combine endpoints, which refuse duplicates.
    const Reply reply = session.post_json("/api/preparations/merge",
                                          Json{{"preparation_ids", {prepared, prepared}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    EXPECT_NE(reply.header("Content-Disposition").find("orvik-merged.pdf"), std::string::npos);
    const TempDir dir;
    write_file(dir.path() / "merged.pdf", reply.body);
    // Three pages, taken twice.
    EXPECT_EQ(PdfReader(dir.path() / "merged.pdf").page_count(), 6);
    // The deletion runs once the reply is out; give it a moment without timing anything.
    for (int attempt = 0; attempt < 200 && !entries_of(session.exports_dir()).empty(); ++attempt) {
        // Up to 200 rounds of 10 ms allow about two seconds, and the loop ends as soon as the
        // folder is empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The verdict lies here and not in the loop, which also ends when its attempts run out.
    EXPECT_TRUE(entries_of(session.exports_dir()).empty());
}

} // namespace
} // namespace orvik::testing
