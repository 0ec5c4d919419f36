// Document, combine and merge endpoints against hostile requests and broken
// files: deep bodies, failures whose texts name server paths, files readable
// by others, and prepared PDFs replaced by symbolic links.
#include "services/store/job_store.hpp"
#include "services/store/sqlite/connection.hpp"
#include "services/store/sqlite/statement.hpp"
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// The general text that takes the place of an internal error's own words, which could name server
// paths. Endpoints put their own prefix before it.
constexpr const char* UNEXPECTED = "حدث خطأ غير متوقع أثناء المعالجة";

// Builds well-formed JSON, so a refusal is due to its depth and not to a syntax error. Each of the
// 100000 levels opens with 12 characters and closes with one brace around a final empty object:
// 1200000 + 2 + 100000 = 1300002 bytes.
std::string deep_settings() {
    std::string text;
    for (int level = 0; level < 100000; ++level) {
        text += R"({"settings":)";
    }
    text += "{}";
    text.append(100000, '}');
    return text;
}

// Each test gets its own running agent. The tests reach past its endpoints into the store and the
// data directory, to damage files between one request and the next.
class HostileDocumentRequests : public ::testing::Test {
  protected:
    // Takes the path from the record, so a test damages the very file the agent will look for. An
    // id without a record throws here.
    std::string prepared_path(const std::string& preparation_id) {
        return session.store().get_preparation(preparation_id).value()["prepared_path"];
    }

    // A file of the data directory replaced by bytes no PDF library reads.
    static void spoil(const fs::path& file) { std::ofstream(file, std::ios::trunc) << "garbage"; }

    void expect_no_server_path(const Reply& reply) {
        EXPECT_EQ(reply.body.find(session.data_dir().string()), std::string::npos) << reply.body;
        // Stricter than the line before: a single slash fails the reply, which also catches paths
        // outside the data directory. It suits only replies that have no reason to contain one.
        EXPECT_EQ(reply.body.find("/"), std::string::npos) << reply.body;
    }

    // The store's only preparation of a document, failed ones included.
    Json only_preparation(const std::string& document_id) {
        sqlite::Connection db(session.data_dir() / "jobs.db", std::chrono::seconds(30));
        sqlite::Statement query =
            db.prepare("SELECT status, error FROM preparations WHERE document_id = ?");
        query.bind(1, document_id);
        const Json rows = query.all_rows();
        // Zero rows or several give a null value, so a caller's check fails instead of quietly
        // reading the wrong row.
        return rows.size() == 1 ? rows[0] : Json();
    }

    AgentSession session;
};

TEST_F(HostileDocumentRequests, DeepBodiesAreEachEndpointsNotJsonRefusal) {
    const std::string document = session.ready_document("a.pdf")["id"];
    struct Case {
        std::string path;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"/api/documents/" + document + "/prepare", "إعدادات تجهيز المستند غير صالحة"},
        {"/api/preparations/combine", "بيانات تجميع الملفات غير صالحة"},
        {"/api/documents/combine", "بيانات تجميع الملفات غير صالحة"},
        {"/api/preparations/merge", "بيانات دمج PDF غير صالحة"},
    };
    const std::string body = deep_settings();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        const Reply reply = session.post_raw(test.path, body);
        EXPECT_EQ(reply.status, 422);
        EXPECT_EQ(reply.detail(), test.detail);
    }
    // Still serving, and the document is untouched.
    EXPECT_EQ(session.get("/api/documents/" + document).status, 200);
    // Preparing the same document now succeeds, so the refused bodies left it usable.
    EXPECT_EQ(session.ready_preparation(document)["status"], "ready");
}

TEST_F(HostileDocumentRequests, PrepareFailureNamesNoPath) {
    const std::vector<std::pair<const char*, void (*)(const fs::path&)>> breakages = {
        {"unreadable", &spoil},
        {"gone", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const auto& [name, breakage] : breakages) {
        SCOPED_TRACE(name);
        // A new document for each breakage keeps the damage separate and leaves one preparation
        // per document, as only_preparation requires.
        const std::string id = session.ready_document("a.pdf")["id"];
        breakage(session.store().get_document(id).value()["pdf_path"].get<std::string>());

        const Reply reply = session.post_json("/api/documents/" + id + "/prepare", Json::object());
        EXPECT_EQ(reply.status, 422);
        EXPECT_EQ(reply.detail(), std::string("تعذر تجهيز المستند: ") + UNEXPECTED);
        expect_no_server_path(reply);
        // The failed preparation's record, which clients read, says the same.
        const Json failed = only_preparation(id);
        EXPECT_EQ(failed["status"], "failed");
        EXPECT_EQ(failed["error"], std::string("تعذر تجهيز المستند: ") + UNEXPECTED);
    }
}

TEST_F(HostileDocumentRequests, CombineAndMergeFailuresNameNoPath) {
    // Both preparations share one layout, so combining them is not refused for differing settings
    // and gets as far as the damaged file.
    const Json two_sided = {{"sides_mode", "two_sides_long"}};
    const std::string first =
        session.ready_preparation(session.ready_document("a.pdf")["id"], two_sided)["id"];
    const std::string second =
        session.ready_preparation(session.ready_document("b.pdf")["id"], two_sided)["id"];
    // Only the second file is damaged, and only after its preparation was recorded as ready, so
    // the failure appears while the files are being read.
    spoil(prepared_path(second));

    const Reply combined =
        session.post_json("/api/preparations/combine", {{"preparation_ids", {first, second}}});
    EXPECT_EQ(combined.status, 422);
    EXPECT_EQ(combined.detail(), std::string("تعذر تجميع الملفات: ") + UNEXPECTED);
    expect_no_server_path(combined);

    // The failed combine leaves both preparations in place, so the same pair can be sent to merge,
    // which differs only in its prefix.
    const Reply merged =
        session.post_json("/api/preparations/merge", {{"preparation_ids", {first, second}}});
    EXPECT_EQ(merged.status, 422);
    EXPECT_EQ(merged.detail(), std::string("تعذر دمج ملفات PDF: ") + UNEXPECTED);
    expect_no_server_path(merged);
}

TEST_F(HostileDocumentRequests, APreparedPdfReplacedByALinkIsNotServed) {
    const TempDir outside;
    const fs::path secret = outside.path() / "secret.pdf";
    std::ofstream(secret) << "%PDF-1.4 the secret";
    const std::string id = session.ready_preparation(session.ready_document("a.pdf")["id"])["id"];
    const fs::path prepared = prepared_path(id);
    // One target begins like a PDF and the other is a plain system file. Both must give the same
    // 404, so the refusal cannot depend on what the target contains.
    for (const fs::path& target : {secret, fs::path("/etc/passwd")}) {
        SCOPED_TRACE(target.string());
        // A link cannot be created over an existing name. In the second round this removes the
        // first link, not the file it points to.
        fs::remove(prepared);
        fs::create_symlink(target, prepared);
        const Reply download = session.get("/api/preparations/" + id + "/document");
        EXPECT_EQ(download.status, 404);
        EXPECT_EQ(download.detail(), "نسخة PDF المجهزة غير موجودة");
        const Reply preview = session.get("/api/preparations/" + id + "/pages/1");
        EXPECT_EQ(preview.status, 404);
    }
}

// How a stored file is swapped for another's content: the file itself, or a
// folder on its way, replaced by a symbolic link to a copy outside the data
// directory whose PDF has seven pages.
enum class Swap { file, folder };

// The name becomes the suffix of the generated test name, so it may hold only letters, digits and
// underscores.
struct LinkCase {
    const char* name;
    Swap swap;
};

// Runs each of its tests once per swap. The records stay as the agent wrote them and only the
// files on disk change, so a refusal has to come from looking at the path and not at the stored
// status.
class StoredFilesBehindLinks : public HostileDocumentRequests,
                               public ::testing::WithParamInterface<LinkCase> {
  protected:
    // Serves as a marker: a page count of 7 in a reply means that the outside file was read. The
    // texts searched for in expect_nothing_from_outside must change with it.
    static constexpr int OUTSIDE_PAGES = 7;

    // Replaces `file` (or its folder) by a link to outside content.
    void swap_for_outside(const fs::path& file) {
        const fs::path folder = file.parent_path();
        // Each swap gets a numbered folder of its own, so two swaps in one test cannot overwrite
        // each other's copy.
        const fs::path copy = outside_.path() / std::to_string(swapped_++);
        fs::create_directories(copy);
        // Here only the last component of the path becomes a link, and the folder around it stays
        // real.
        if (GetParam().swap == Swap::file) {
            write_file(copy / file.filename(), pdf_bytes({.pages = OUTSIDE_PAGES}));
            fs::remove(file);
            fs::create_symlink(copy / file.filename(), file);
            return;
        }
        // The whole folder is copied before it is removed, so its other files can still be found
        // through the link. The PDF at the end of the path is then a regular file, and a check of
        // the last component alone would miss the swap.
        fs::copy(folder, copy, fs::copy_options::recursive);
        write_file(copy / file.filename(), pdf_bytes({.pages = OUTSIDE_PAGES}));
        fs::remove_all(folder);
        fs::create_directory_symlink(copy, folder);
    }

    // The document's source PDF swapped for outside content.
    std::string swapped_document() {
        const std::string id = session.ready_document("a.pdf")["id"];
        swap_for_outside(session.store().get_document(id).value()["pdf_path"].get<std::string>());
        return id;
    }

    // A preparation whose prepared PDF is swapped for outside content.
    std::string swapped_preparation(const Json& settings) {
        // The preparation has to finish on the real file first; swapping earlier would test the
        // prepare step instead.
        const std::string id =
            session.ready_preparation(session.ready_document("a.pdf")["id"], settings)["id"];
        swap_for_outside(prepared_path(id));
        return id;
    }

    // A reply that is a refusal, and no PDF of the outside page count.
    void expect_nothing_from_outside(const Reply& reply) {
        EXPECT_GE(reply.status, 400) << reply.body;
        // Matches the compact form of the JSON, with no space after the colon; a reply formatted
        // otherwise would slip past this search.
        EXPECT_EQ(reply.body.find("\"page_count\":7"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.body.find("\"source_pages\":7"), std::string::npos) << reply.body;
    }

    TempDir outside_;
    int swapped_ = 0;
};

TEST_P(StoredFilesBehindLinks, PreparationRefusesTheDocumentsPdf) {
    const std::string document = swapped_document();
    const Reply reply =
        session.post_json("/api/documents/" + document + "/prepare", Json::object());
    expect_nothing_from_outside(reply);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.detail(), std::string("تعذر تجهيز المستند: ") + UNEXPECTED);
}

// One sound document goes with the swapped one, so a single bad file must refuse the whole
// request. The reply is worded as if the analysis were unfinished and says nothing of a link.
TEST_P(StoredFilesBehindLinks, CombiningDocumentsRefusesThem) {
    const std::string good = session.ready_document("b.pdf")["id"];
    const std::string swapped = swapped_document();
    const Reply reply =
        session.post_json("/api/documents/combine",
                          {{"documents", {{{"document_id", good}}, {{"document_id", swapped}}}}});
    expect_nothing_from_outside(reply);
    EXPECT_EQ(reply.detail(), "تعذر تجميع الملفات: انتظر تحليل كل الملفات أولًا");
}

TEST_P(StoredFilesBehindLinks, CombiningAndMergingPreparationsRefusesThem) {
    // Combinable: the same layout on both.
    const Json two_sided = {{"sides_mode", "two_sides_long"}};
    const std::string good =
        session.ready_preparation(session.ready_document("b.pdf")["id"], two_sided)["id"];
    const std::string swapped = swapped_preparation(two_sided);
    const Reply combined =
        session.post_json("/api/preparations/combine", {{"preparation_ids", {good, swapped}}});
    expect_nothing_from_outside(combined);
    EXPECT_EQ(combined.detail(), "تعذر تجميع الملفات: إحدى نسخ PDF لم يكتمل تجهيزها");

    const Reply merged =
        session.post_json("/api/preparations/merge", {{"preparation_ids", {good, swapped}}});
    // Merging answers with 422 and, unlike combining, without a prefix. Only the first 200 bytes
    // are printed, since the body of an unexpected success could be long.
    EXPECT_EQ(merged.status, 422) << merged.body.substr(0, 200);
    EXPECT_EQ(merged.detail(), "إحدى نسخ PDF لم يكتمل تجهيزها");
}

INSTANTIATE_TEST_SUITE_P(Swaps, StoredFilesBehindLinks,
                         ::testing::Values(LinkCase{"file", Swap::file},
                                           LinkCase{"folder", Swap::folder}),
                         [](const auto& test) { return std::string(test.param.name); });

// Every file under `folder` and `folder` itself, with what others may do.
std::vector<std::pair<fs::path, fs::perms>> shared_permissions(const fs::path& folder) {
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    std::vector<std::pair<fs::path, fs::perms>> shared;
    const auto note = [&](const fs::path& path) {
        // The mask drops the owner's bits: 0644 leaves 0044 and is listed, while 0600 leaves
        // nothing. The status is that of a link itself, not its target, and on Linux a link shows
        // full permissions, so it would be listed too.
        const fs::perms allowed = fs::symlink_status(path).permissions() & others;
        if (allowed != fs::perms::none) {
            shared.emplace_back(path, allowed);
        }
    };
    // The recursive iterator yields only what lies below its starting folder, so the folder itself
    // is noted separately.
    note(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        note(entry.path());
    }
    return shared;
}

TEST(PrivateFiles, AnExistingOpenDataDirectoryIsClosed) {
    const TempDir base;
    const fs::path data = base.path() / "data";
    fs::create_directories(data);
    // Permissions are set explicitly because the umask may already have narrowed those of a new
    // directory. The database file below gets 0666 in the same way.
    fs::permissions(data, fs::perms::all);
    std::ofstream(data / "jobs.db").flush(); // an empty file is a new database
    fs::permissions(data / "jobs.db", fs::perms::all & ~fs::perms::owner_exec &
                                          ~fs::perms::group_exec & ~fs::perms::others_exec);

    // Creating the app is enough to tighten both: the directory goes from 0777 to 0700 and the
    // database from 0666 to 0600, with no request sent.
    const auto app = create_app(
        data, [](const std::string&) { return true; }, false);
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(data / "jobs.db").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PrivateFiles, EverythingTheAgentWritesIsTheUsersOnly) {
    // Upload, preparation and merge all run first, so that the files they write are there to be
    // inspected.
    AgentSession session;
    const std::string document = session.ready_document("a.pdf")["id"];
    session.ready_preparation(document);
    const Reply merged =
        session.post_json("/api/preparations/merge",
                          {{"preparation_ids", {session.ready_preparation(document)["id"]}}});
    EXPECT_EQ(merged.status, 200);
    // Expected to run zero times. Otherwise each open path is reported as a failure of its own,
    // with its excess bits as a decimal number.
    for (const auto& [path, allowed] : shared_permissions(session.data_dir())) {
        ADD_FAILURE() << path << " is open to others: " << static_cast<int>(allowed);
    }
    // The loop above would also pass on an empty directory; these checks show that there were
    // files to inspect.
    EXPECT_TRUE(fs::exists(session.data_dir() / "jobs.db"));
    EXPECT_FALSE(entries_of(session.documents_dir() / document).empty());
}

} // namespace
} // namespace orvik::testing
