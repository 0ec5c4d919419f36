// Memory bombs sent to a running agent: each is refused by its endpoint, in
// its own words, and leaves no record and no file.
#include "core/hostile_files.hpp"
#include "services/documents/document_manager.hpp"
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvik::testing {
namespace {

struct HostileUpload {
    const char* name;
    const char* filename;
    std::function<std::string()> bytes;
    int status;
    const char* detail; // null: the reply's body is the server's own
};

const HostileUpload HOSTILE_UPLOADS[] = {
    // Refused by the image verification before any record exists.
    {"gif_frame_over_its_screen", "screen.gif", orvik::test::gif_frame_over_screen, 422,
     "ملف الصورة غير صالح"},
    // A file the engine cannot read fails its analysis: 500, nothing kept.
    {"page_tree_claiming_954436342_pages", "claim.pdf", orvik::test::pdf_claiming_pages, 500,
     nullptr},
};

TEST(HostileUploads, AreRefusedAndLeaveNothing) {
    AgentSession session;
    for (const HostileUpload& hostile : HOSTILE_UPLOADS) {
        SCOPED_TRACE(hostile.name);
        const Reply reply = session.upload(MultipartBody(
            {FormItem{"file", std::string(hostile.filename), hostile.bytes(), {}, {}, {}}}));
        EXPECT_EQ(reply.status, hostile.status) << reply.body;
        if (hostile.detail != nullptr) {
            EXPECT_EQ(reply.detail(), hostile.detail);
        }
        EXPECT_TRUE(session.all_documents().empty());
        EXPECT_TRUE(entries_of(session.documents_dir()).empty());
    }
}

TEST(HostileUploads, InflatingStreamIsRefusedByThePrepareWithinTheMemoryBudget) {
    AgentSession session;
    const Reply upload = session.upload_pdf("bomb.pdf", orvik::test::pdf_inflating_stream());
    ASSERT_EQ(upload.status, 201) << upload.body;
    const std::string id = upload.json()["document"]["id"];

    const Reply prepare =
        session.post_json("/api/documents/" + id + "/prepare", Json{{"page_range", "1"}});
    EXPECT_EQ(prepare.status, 422);
    EXPECT_EQ(prepare.detail(),
              "تعذر تجهيز المستند: تعذرت المعالجة لأن الملف يحتاج ذاكرة أكبر من المسموح");
    EXPECT_TRUE(entries_of(session.documents_dir() / id / "preparations").empty());
    EXPECT_EQ(session.state().document_manager->heavy_work().busy(), 0u);
}

} // namespace
} // namespace orvik::testing
