// The job endpoints against hostile requests: a deeply nested manifest, file
// names that are not text, floods of file parts, and a prepared PDF replaced
// by a symbolic link.
#include "jobs/job_session.hpp"
#include "services/store/job_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

class HostileJobRequests : public ::testing::Test {
  protected:
    JobSession jobs;
};

TEST_F(HostileJobRequests, ADeepManifestIsNotJson) {
    // Within the form's text budget, and far deeper than any manifest.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    const Reply reply = jobs.submit_files({manifest_text_part(deep), file_part("a.pdf", "x")});
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.detail(), "بيانات مهمة الطباعة غير صالحة");
    EXPECT_TRUE(jobs.spool_entries().empty());
    // A deep JSON form is its own "not JSON" refusal too.
    const Reply json_form = jobs.submit_typed(deep, "application/json");
    EXPECT_EQ(json_form.status, 422);
    EXPECT_EQ(json_form.detail(), "بيانات مهمة الطباعة غير صالحة");
}

TEST_F(HostileJobRequests, FileNamesAreStoredAsValidText) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::optional<std::string> part_filename;
        Json item;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"nul_in_part", std::string("report\0.exe.pdf", 15), Json::object(),
         "report" + fffd + ".exe.pdf"},
        {"invalid_utf8_in_part", "r\xE9sum\xE9.pdf", Json::object(),
         "r" + fffd + "sum" + fffd + ".pdf"},
        {"nul_in_manifest",
         std::nullopt,
         {{"filename", std::string("a\0b.pdf", 7)}},
         "a" + fffd + "b.pdf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Reply reply = jobs.submit_files(
            {manifest_part({test.item}), file_part(test.part_filename, pdf_bytes())});
        ASSERT_EQ(reply.status, 202) << reply.body;
        const std::string id = reply.json()["jobs"][0]["id"];
        EXPECT_EQ(jobs.store().get_job(id).value()["filename"], test.stored);
        EXPECT_EQ(jobs.get("/api/jobs/" + id).json()["job"]["filename"], test.stored);
    }
}

TEST_F(HostileJobRequests, FilePartHeadersCountAsFormText) {
    // One item, then thousands of file parts with long names: refused as too
    // much form text before any of them is remembered or written.
    std::vector<FormItem> parts{manifest_part({Json::object()}), file_part("a.pdf", pdf_bytes())};
    for (int index = 0; index < 2000; ++index) {
        parts.push_back(file_part(std::string(4000, 'n') + ".pdf", "x"));
    }
    const Reply reply = jobs.submit_files(parts);
    EXPECT_EQ(reply.status, 422);
    const Json issue = reply.json()["detail"][0];
    EXPECT_EQ(issue["loc"], Json::parse(R"(["body","files"])"));
    EXPECT_EQ(issue["type"], "string_too_long");
    EXPECT_EQ(issue["msg"],
              "الطلب يحمل ملفات أكثر مما يمكن استقباله دفعة واحدة؛ أرسلها على دفعات أصغر");
    EXPECT_TRUE(jobs.spool_entries().empty());
    EXPECT_TRUE(jobs.stored_jobs().empty());
}

TEST_F(HostileJobRequests, APreparedPdfReplacedByALinkIsNotServed) {
    const Json preparation = jobs.ready_preparation();
    const Reply submitted = jobs.submit(
        {{"jobs", {{{"preparation_id", preparation["id"]}, {"printer_name", "Office"}}}}});
    ASSERT_EQ(submitted.status, 202) << submitted.body;
    const std::string id = submitted.json()["jobs"][0]["id"];
    const fs::path prepared = jobs.store().get_job(id).value()["prepared_path"].get<std::string>();
    ASSERT_EQ(jobs.get("/api/jobs/" + id + "/document").status, 200);

    fs::remove(prepared);
    fs::create_symlink("/etc/passwd", prepared);
    const Reply download = jobs.get("/api/jobs/" + id + "/document");
    EXPECT_EQ(download.status, 404);
    EXPECT_EQ(download.body.find("root:"), std::string::npos);
}

} // namespace
} // namespace orvik::testing
