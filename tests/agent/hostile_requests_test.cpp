// The HTTP layer against hostile requests: deep JSON, ambiguous lengths,
// floods of file parts, file names that are not text, and reply files
// replaced by symbolic links.
#include "agent/http/http_error.hpp"
#include "agent/http/request.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Adds small routes that expose how the HTTP layer reads a body, takes file parts and sends a
// file. opened_ records the name of each part whose callback ran, and download_ is read when the
// request arrives, so a test sets it beforehand.
class HostileRequests : public ::testing::Test {
  protected:
    HostileRequests() {
        auto& router = served_.app().router();
        router.post("/test/json", [](http::Request& request) {
            // A body that cannot be read as JSON gives an empty result, not an exception, so the
            // handler turns it into the 422 itself.
            if (!request.read_json()) {
                throw http::HttpError(422, "not json");
            }
            return http::success(200);
        });
        // Keeps one file part, as the document upload does.
        router.post("/test/upload", [this](http::Request& request) {
            // The callback runs when a file part is opened and returns the sink for its bytes,
            // which here discards them. The final 1 is the number of file parts kept.
            const http::FormFields fields = request.read_form(
                {"file"},
                [this](const http::FormPart& part) {
                    opened_.push_back(part.filename);
                    return [](std::string_view) {};
                },
                http::DEFAULT_PIECE_SIZE, 1);
            return http::success(201, {{"files", fields.files.size()}});
        });
        router.get("/test/download", [this](http::Request&) {
            return http::Response::file_download(download_, "application/pdf", "x.pdf");
        });
    }

    httplib::Result upload(const httplib::MultipartFormDataItems& items) {
        auto client = served_.client();
        return client.Post("/test/upload", items);
    }

    ServedApp served_;
    std::vector<std::string> opened_;
    fs::path download_;
};

TEST_F(HostileRequests, DeeplyNestedJsonIsRefusedAndTheAgentKeepsServing) {
    auto client = served_.client();
    // The brackets balance, so this is well-formed JSON 100,000 levels deep and only its depth can
    // be the reason for the refusal. A parser that recursed without a limit could exhaust the
    // stack and take the agent down.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto refused = client.Post("/test/json", deep, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(refused->body, R"({"detail":"not json"})");
    // A second request shows that the process survived, and its small nested array that nesting as
    // such is accepted.
    auto next = client.Post("/test/json", "[[1]]", "application/json");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HostileRequests, TwoDifferentContentLengthsAreABadRequest) {
    struct Case {
        const char* name;
        std::string lengths;
        const char* status_line;
    };
    // The bytes sent are "[]" followed by more text. With a length of 2 the body is "[]", which is
    // valid JSON, so the repeated equal length gives 200. Differing lengths leave the end of the
    // body open and are refused, also when the header names differ only in case.
    const std::vector<Case> cases = {
        {"different", "Content-Length: 2\r\nContent-Length: 12\r\n", "HTTP/1.1 400 "},
        {"different_case", "Content-Length: 2\r\ncontent-length: 3\r\n", "HTTP/1.1 400 "},
        {"repeated_same", "Content-Length: 2\r\nContent-Length: 2\r\n", "HTTP/1.1 200 "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string reply =
            served_.send_raw("POST /test/json HTTP/1.1\r\nHost: " + served_.host() +
                             "\r\nConnection: close\r\n"
                             "Content-Type: application/json\r\n" +
                             test.lengths + "\r\n[]{\"more\": 1}");
        EXPECT_EQ(reply.rfind(test.status_line, 0), 0u) << reply.substr(0, 200);
    }
}

TEST_F(HostileRequests, OnlyTheFirstFilePartIsKept) {
    // The surplus part is no error: the upload still succeeds, and the callback is not run for the
    // second file.
    auto reply = upload({{"file", "first", "a.pdf", "application/pdf"},
                         {"file", "second", "b.pdf", "application/pdf"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(Json::parse(reply->body)["files"], 1);
    EXPECT_EQ(opened_, std::vector<std::string>{"a.pdf"});
}

TEST_F(HostileRequests, AFloodOfFilePartsRunsIntoTheTextBudget) {
    // Each further part's header counts as form text: 2,000 parts with
    // 4,000-character names are refused long before they could add up.
    httplib::MultipartFormDataItems items;
    // The names alone come to 2,000 times 4,004 characters, about 8 million, while each file holds
    // a single byte, so the file contents cannot be what exceeds a limit.
    for (int index = 0; index < 2000; ++index) {
        items.push_back({"file", "x", std::string(4000, 'n') + ".pdf", "application/pdf"});
    }
    auto reply = upload(items);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    const Json issue = Json::parse(reply->body)["detail"][0];
    EXPECT_EQ(issue["loc"], Json::parse(R"(["body","file"])"));
    EXPECT_EQ(issue["type"], "string_too_long");
    EXPECT_EQ(issue["msg"],
              "الطلب يحمل ملفات أكثر مما يمكن استقباله دفعة واحدة؛ أرسلها على دفعات أصغر");
    // The first part had been opened before the budget ran out; the parts after it were counted
    // but never opened.
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(HostileRequests, FileNamesReachHandlersAsValidText) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string filename;
        std::string seen;
    };
    // The explicit length 15 keeps the NUL inside the string: 6 for "report", 1 for the NUL and 8
    // for ".exe.pdf". Without it the string would end at "report". Each bad byte becomes one
    // replacement character, and valid Arabic passes unchanged.
    const std::vector<Case> cases = {
        {"nul", std::string("report\0.exe.pdf", 15), "report" + fffd + ".exe.pdf"},
        {"invalid_utf8", "r\xE9sum\xE9.pdf", "r" + fffd + "sum" + fffd + ".pdf"},
        {"arabic", "تقرير.pdf", "تقرير.pdf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture's list grows with every upload, so it is emptied to let each case find
        // exactly one name.
        opened_.clear();
        auto reply = upload({{"file", "x", test.filename, "application/pdf"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 201);
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], test.seen);
    }
}

TEST_F(HostileRequests, AReplyFileReplacedByALinkIsNotFollowed) {
    const TempDir outside;
    const fs::path secret = outside.path() / "secret.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // request is made.
    std::ofstream(secret) << "the secret";
    download_ = served_.data_dir() / "prepared.pdf";
    // The link itself lies in the data directory and only its target is outside, so a check of the
    // path's text alone would not notice it.
    fs::create_symlink(secret, download_);
    const std::string reply = served_.send_raw(
        "GET /test/download HTTP/1.1\r\nHost: " + served_.host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply.substr(0, 200);
    // The status alone would not prove that nothing leaked, so the whole raw reply is searched for
    // the target's text.
    EXPECT_EQ(reply.find("the secret"), std::string::npos);
}

} // namespace
} // namespace orvik::testing
