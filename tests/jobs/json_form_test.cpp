// POST /api/jobs with a JSON body naming ready preparations: the refusals in
// their order, item after item, and the jobs that are written.
#include "jobs/job_session.hpp"
#include "services/store/job_store.hpp"
#include "services/store/sqlite/connection.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each one has its own session, and the tests
// count stored jobs from zero.
class JsonFormTest : public ::testing::Test {
  protected:
    // Uploads and prepares a new "report.pdf" on each call, so two calls give two preparations
    // with the same file name.
    std::string ready_id(const Json& settings = Json::object()) {
        return jobs.ready_preparation("report.pdf", settings).value("id", std::string());
    }

    JobSession jobs;
};

// The body may be the array of items itself or an object holding that array under "jobs"; both
// must lead to the same answer.
TEST_F(JsonFormTest, ArrayAndObjectWithJobsGiveTheSameJob) {
    const std::string preparation = ready_id();
    // The inner braces become an object because they hold a pair that starts with a string;
    // Json::array keeps the outer level an array even with one item.
    const Json items = Json::array({{{"preparation_id", preparation}}});
    for (const Json& body : {items, Json{{"jobs", items}}}) {
        SCOPED_TRACE(body.dump());
        const Reply reply = jobs.submit(body);
        ASSERT_EQ(reply.status, 202) << reply.body;
        const Json answer = reply.json();
        ASSERT_EQ(answer["jobs"].size(), 1u);
        const Json& job = answer["jobs"][0];
        EXPECT_EQ(job["batch_id"], answer["batch_id"]);
        EXPECT_EQ(job["filename"], "report.pdf");
        EXPECT_EQ(job["printer_name"], "Office");
        EXPECT_EQ(job["status"], "queued");
        EXPECT_EQ(job["preparation_id"], preparation);
        EXPECT_EQ(job["source_available"], true);
        EXPECT_EQ(job["document_available"], true);
    }
    // Both rounds name the same preparation and each writes a job, so submitting a preparation
    // does not use it up.
    EXPECT_EQ(jobs.stored_jobs().size(), 2u);
}

TEST_F(JsonFormTest, JobPointsAtThePreparationsPdfAndKeepsItsSettings) {
    const Json preparation = jobs.ready_preparation("report.pdf", {{"copies", 2}});
    const Reply reply = jobs.submit(Json::array({{{"preparation_id", preparation["id"]}}}));
    ASSERT_EQ(reply.status, 202) << reply.body;
    const Json job = reply.json()["jobs"][0];
    // The item carries no settings, so the job takes over the preparation's settings as a whole.
    EXPECT_EQ(job["settings"], preparation["settings"]);
    // The comparison above would also hold if both sides had lost the setting; the explicit 2
    // rules that out.
    EXPECT_EQ(job["settings"]["copies"], 2);

    // The paths are compared in the store's own records. Dereferencing the result requires that
    // the record exists, which the 202 and the ready preparation imply.
    const Json stored = *jobs.store().get_job(job["id"].get<std::string>());
    const Json prepared = *jobs.store().get_preparation(preparation["id"].get<std::string>());
    EXPECT_EQ(stored["prepared_path"], prepared["prepared_path"]);
    // A job made this way has no source copy of its own: its source is the prepared PDF, so both
    // paths name the same file.
    EXPECT_EQ(stored["source_path"], prepared["prepared_path"]);
}

// One row of the refusal table. The name goes into the trace, so a failing check tells which row
// it belongs to.
struct RefusalCase {
    const char* name;
    // The body; "$ready" stands for a ready preparation's id, "$preparing"
    // for one that is still being prepared.
    std::string body;
    int status;
    std::string detail; // empty: no detail text (a 500)
};

// Puts real ids in place of the marks: with the ready id "abc", ["$ready"] becomes ["abc"]. Each
// search starts again at the front, so the loop ends only because an id does not contain its own
// mark. Neither mark is a prefix of the other, so the order of the two replacements does not
// matter.
std::string with_ids(std::string body, const std::string& ready, const std::string& preparing) {
    for (const auto& [mark, id] : {std::pair{std::string("$ready"), ready},
                                   std::pair{std::string("$preparing"), preparing}}) {
        for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark)) {
            body.replace(at, mark.size(), id);
        }
    }
    return body;
}

TEST_F(JsonFormTest, RefusalsComeInOrderAndWriteNothing) {
    const std::string ready = ready_id();
    const Json document = jobs.session().ready_document("other.pdf");
    const std::string preparing = "11111111-2222-4333-8444-555555555555";
    // Written straight into the store instead of through the endpoint, because the cases need a
    // preparation that exists but is not ready.
    jobs.store().create_preparation(preparing, document["id"].get<std::string>(), Json::object());
    // Office is the default and accepts every setting, so items without a printer name get past
    // the printer checks. Mono is there to be named by the two capability cases.
    jobs.use_printers({printer_row("Office", true), mono_printer_row("Mono")});

    // The texts are compared exactly. The first is for a body that does not parse, the second for
    // one that parses but yields no list of jobs, the third for an item without a usable id.
    const std::string invalid_json = "بيانات مهمة الطباعة غير صالحة";
    const std::string none = "يجب إرسال مهمة طباعة واحدة على الأقل";
    const std::string no_id = "رقم نسخة الطباعة المجهزة مطلوب";
    const std::string not_ready = "نسخة الطباعة المجهزة غير جاهزة أو انتهت صلاحيتها";
    const std::string layout = "إعدادات تخطيط المهمة تغيرت؛ جهّز المستند مرة أخرى قبل الطباعة";
    // Many rows carry two faults, and the expected answer shows which check runs first. With
    // paper_size "B5" and scale 50 the answer is 422 for the value, not 409 for the changed
    // layout. An id of "", 0 or null counts as missing (422), while 12 is looked up as text and
    // not found (409). Mono is refused for colour when no print_type is given, so the two-sided
    // case asks for "bw" to get past that check.
    const std::vector<RefusalCase> cases = {
        {"not_json", "{\"jobs\": [", 422, invalid_json},
        {"empty_body", "", 422, invalid_json},
        {"object_without_jobs", R"({"preparation_id": "$ready"})", 422, none},
        {"empty_jobs", R"({"jobs": []})", 422, none},
        {"empty_array", "[]", 422, none},
        {"jobs_not_an_array", R"({"jobs": {"preparation_id": "$ready"}})", 422, none},
        {"text_body", R"("$ready")", 422, none},
        {"item_not_an_object", R"(["$ready"])", 422, no_id},
        {"item_without_id", R"([{"printer_name": "Office"}])", 422, no_id},
        {"empty_id", R"([{"preparation_id": ""}])", 422, no_id},
        {"zero_id", R"([{"preparation_id": 0}])", 422, no_id},
        {"null_id", R"([{"preparation_id": null}])", 422, no_id},
        {"unknown_preparation", R"([{"preparation_id": "no-such-preparation"}])", 409, not_ready},
        {"numeric_id_is_read_as_text", R"([{"preparation_id": 12}])", 409, not_ready},
        // The preparation is looked at before the settings and the printer.
        {"not_ready_before_settings",
         R"([{"preparation_id": "$preparing", "settings": {"paper_size": "B5"},
              "printer_name": "Nope"}])",
         409, not_ready},
        {"settings_refused_before_layout",
         R"([{"preparation_id": "$ready", "settings": {"paper_size": "B5", "scale": 50}}])", 422,
         "قيمة إعداد الطباعة غير صالحة: paper_size"},
        {"settings_that_cannot_be_converted",
         R"([{"preparation_id": "$ready", "settings": {"copies": "many"}}])", 500, ""},
        {"layout_changed_before_printer",
         R"([{"preparation_id": "$ready", "settings": {"scale": 50}, "printer_name": "Nope"}])",
         409, layout},
        {"unknown_printer", R"([{"preparation_id": "$ready", "printer_name": "Nope"}])", 422,
         "الطابعة غير متاحة: Nope"},
        {"printer_name_case_matters", R"([{"preparation_id": "$ready", "printer_name": "office"}])",
         422, "الطابعة غير متاحة: office"},
        {"printer_cannot_print_colour", R"([{"preparation_id": "$ready", "printer_name": "Mono"}])",
         422, "الطابعة لا تدعم الألوان: Mono"},
        {"printer_cannot_print_two_sided",
         R"([{"preparation_id": "$ready", "printer_name": " Mono ",
              "settings": {"print_type": "bw", "sides_mode": "two_sides_long"}}])",
         422, "الطابعة لا تدعم الطباعة على الوجهين: Mono"},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // The body is sent as raw text because some rows are not valid JSON and could not be held
        // in a Json value.
        const Reply reply =
            jobs.submit_typed(with_ids(refusal.body, ready, preparing), "application/json");
        EXPECT_EQ(reply.status, refusal.status) << reply.body;
        // An empty detail skips the text comparison, so for the 500 row only the status is
        // checked.
        if (!refusal.detail.empty()) {
            EXPECT_EQ(reply.detail(), refusal.detail);
        }
        // Checked after each row, so a job written by mistake is reported in the round that wrote
        // it.
        EXPECT_TRUE(jobs.stored_jobs().empty());
    }
}

// The type is matched without regard to case or parameters. That "application/json-patch+json" is
// accepted too shows that it need not be exactly application/json.
TEST_F(JsonFormTest, MixedCaseContentTypeWithCharsetSelectsTheJsonForm) {
    const std::string body = Json::array({{{"preparation_id", ready_id()}}}).dump();
    for (const char* type :
         {"Application/JSON; charset=utf-8", "APPLICATION/JSON", "application/json-patch+json"}) {
        SCOPED_TRACE(type);
        const Reply reply = jobs.submit_typed(body, type);
        EXPECT_EQ(reply.status, 202) << reply.body;
    }
    // Anything else is read as the multipart form, which finds no manifest.
    const Reply other = jobs.submit_typed(body, "text/json");
    // The body is the same one that was accepted above; only the content type decides how it is
    // read.
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(other.detail(), "بيانات مهمة الطباعة مطلوبة");
}

TEST_F(JsonFormTest, PrinterNameIsTrimmedAndDefaultsToTheDefaultRow) {
    // The default sits in the middle, so code that took the first or the last row would fail.
    jobs.use_printers({printer_row("First"), printer_row("Second", true), printer_row("Third")});
    const std::string preparation = ready_id();
    struct Case {
        Json item;
        const char* printer;
    };
    // A missing, empty or null name selects the default row. Blanks and tabs around a name are
    // removed before the lookup, so "  Third\t" finds "Third".
    const std::vector<Case> cases = {
        {{{"preparation_id", preparation}}, "Second"},
        {{{"preparation_id", preparation}, {"printer_name", ""}}, "Second"},
        {{{"preparation_id", preparation}, {"printer_name", nullptr}}, "Second"},
        {{{"preparation_id", preparation}, {"printer_name", "  Third\t"}}, "Third"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.item.dump());
        const Reply reply = jobs.submit(Json::array({test.item}));
        ASSERT_EQ(reply.status, 202) << reply.body;
        EXPECT_EQ(reply.json()["jobs"][0]["printer_name"], test.printer);
    }
}

TEST_F(JsonFormTest, WithoutPrintersTheDefaultIsAnEmptyName) {
    const std::string preparation = ready_id();
    // The list is emptied only after the preparation is ready, so the submission is the one step
    // that runs without printers.
    jobs.use_printers(Json::array());
    const Reply reply = jobs.submit(Json::array({{{"preparation_id", preparation}}}));
    EXPECT_EQ(reply.status, 422);
    // No name was given and there is no default row to supply one, so the text ends right after
    // the colon and its space.
    EXPECT_EQ(reply.detail(), "الطابعة غير متاحة: ");
    EXPECT_TRUE(jobs.stored_jobs().empty());
}

// Copies, colour and sides can be chosen anew for each job. Scale and page range belong to the
// layout the PDF was prepared with, so changing them calls for a new preparation.
TEST_F(JsonFormTest, OnlyHowThePreparationIsPrintedMayChange) {
    const std::string preparation = ready_id();
    struct Case {
        Json settings;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"copies", 3}}, 202},
        {{{"print_type", "bw"}}, 202},
        {{{"sides_mode", "two_sides_long"}}, 202},
        {{{"copies", 2}, {"print_type", "bw"}, {"sides_mode", "two_sides_short"}}, 202},
        {{{"scale", 50}}, 409},
        {{{"page_range", "1"}}, 409},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings.dump());
        const Reply reply = jobs.submit(
            Json::array({{{"preparation_id", preparation}, {"settings", test.settings}}}));
        // Must stop the test on a mismatch, because the code below reads the first job of the
        // answer.
        ASSERT_EQ(reply.status, test.status) << reply.body;
        if (test.status == 202) {
            const Json settings = reply.json()["jobs"][0]["settings"];
            // Only the overridden keys are compared; the job's other settings are not looked at
            // here.
            for (const auto& [key, value] : test.settings.items()) {
                EXPECT_EQ(settings[key], value) << key;
            }
        } else {
            EXPECT_EQ(reply.detail(),
                      "إعدادات تخطيط المهمة تغيرت؛ جهّز المستند مرة أخرى قبل الطباعة");
        }
    }
}

// A JSON batch is not undone as a whole. Item one is ready and its job is written, item two is not
// ready and ends the request with 409, and item three is never reached. The client sees a refusal
// although one job is queued.
TEST_F(JsonFormTest, LaterRefusalKeepsTheEarlierJobsOfTheBatch) {
    const std::string first = ready_id();
    const Json document = jobs.session().ready_document("second.pdf");
    const std::string preparing = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    jobs.store().create_preparation(preparing, document["id"].get<std::string>(), Json::object());

    // The third item would be refused with 422 if it were examined.
    const Reply reply = jobs.submit(Json::array(
        {{{"preparation_id", first}}, {{"preparation_id", preparing}}, {{"preparation_id", ""}}}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.detail(), "نسخة الطباعة المجهزة غير جاهزة أو انتهت صلاحيتها");

    const Json stored = jobs.stored_jobs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["preparation_id"], first);
    EXPECT_EQ(stored[0]["status"], "queued");
}

// The items name the preparations in the reverse of the order they were made in, so the answer can
// only match if it follows the items.
TEST_F(JsonFormTest, BatchJobsComeInItemOrderUnderOneBatch) {
    const std::string first = ready_id();
    const std::string second = jobs.ready_preparation("second.pdf").value("id", std::string());
    const Reply reply =
        jobs.submit(Json::array({{{"preparation_id", second}}, {{"preparation_id", first}}}));
    ASSERT_EQ(reply.status, 202) << reply.body;
    const Json answer = reply.json();
    ASSERT_EQ(answer["jobs"].size(), 2u);
    EXPECT_EQ(answer["jobs"][0]["filename"], "second.pdf");
    EXPECT_EQ(answer["jobs"][1]["filename"], "report.pdf");
    for (const Json& job : answer["jobs"]) {
        EXPECT_EQ(job["batch_id"], answer["batch_id"]);
        // The batch id is also checked in the store, so an id that appears only in the answer
        // would be noticed.
        EXPECT_EQ(jobs.store().get_job(job["id"].get<std::string>())->at("batch_id"),
                  answer["batch_id"]);
    }
}

// The job's file name is taken from the document record. When that record is gone the job is still
// accepted under the fixed name "document.pdf".
TEST_F(JsonFormTest, PreparationWhoseDocumentIsGoneGivesDocumentPdf) {
    const Json preparation = jobs.ready_preparation("report.pdf");
    {
        // Only the document row goes: the preparation record stays.
        sqlite::Connection connection(jobs.store().db_path(), std::chrono::seconds(30));
        // SQLite keeps this switch per connection, so the store's own connections are unaffected.
        // With enforcement on, the delete could be refused or take the preparation with it.
        connection.execute("PRAGMA foreign_keys = OFF");
        connection.prepare("DELETE FROM documents WHERE id = ?")
            .bind(1, preparation["document_id"].get<std::string>())
            .step();
    }
    // Confirms the starting point: the document is gone and the preparation is not. Otherwise the
    // 202 below would prove nothing about the fallback name.
    ASSERT_FALSE(jobs.store().get_document(preparation["document_id"].get<std::string>()));
    ASSERT_TRUE(jobs.store().get_preparation(preparation["id"].get<std::string>()));

    const Reply reply = jobs.submit(Json::array({{{"preparation_id", preparation["id"]}}}));
    ASSERT_EQ(reply.status, 202) << reply.body;
    EXPECT_EQ(reply.json()["jobs"][0]["filename"], "document.pdf");
}

// Submitting relies on the preparation's record and does not demand that its PDF is on disk. The
// job is written, and the missing file shows only in the two availability flags.
TEST_F(JsonFormTest, JobOfAPreparationWhosePdfIsGoneIsStillWritten) {
    const Json preparation = jobs.ready_preparation("report.pdf");
    const Json record = *jobs.store().get_preparation(preparation["id"].get<std::string>());
    fs::remove(record["prepared_path"].get<std::string>());

    const Reply reply = jobs.submit(Json::array({{{"preparation_id", preparation["id"]}}}));
    ASSERT_EQ(reply.status, 202) << reply.body;
    // Both flags turn false together because source and prepared PDF are the same file for such a
    // job.
    EXPECT_EQ(reply.json()["jobs"][0]["source_available"], false);
    EXPECT_EQ(reply.json()["jobs"][0]["document_available"], false);
}

} // namespace
} // namespace orvik::testing
