// Routing, validation replies, request bodies and replies of the HTTP layer.
#include "agent/http/http_error.hpp"
#include "agent/http/response.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace orvik::testing {
namespace {

// Runs a server with small probe routes and checks how requests are matched, parsed and answered,
// often byte for byte. Handlers and tests share the fixture's fields: a test sets expected_,
// limit_ or file_ before its request, and the upload handler leaves pieces_ and file_name_ behind
// for it to inspect. The download route signals through sent_ once its cleanup has run, because
// that happens after the reply has been sent. The end of the code checks the Content-Disposition
// builder directly, with no server.
class HttpLayer : public ::testing::Test {
  protected:
    HttpLayer() {
        auto& router = served_.app().router();
        router.get("/test/items/{item_id}", [](http::Request& request) {
            return http::success(200, {{"route", "item"}, {"id", request.path_param("item_id")}});
        });
        router.post("/test/items/special", [](http::Request&) {
            return http::success(200, {{"route", "special"}});
        });
        router.post("/test/items/{item_id}", [](http::Request& request) {
            return http::success(200,
                                 {{"route", "post-item"}, {"id", request.path_param("item_id")}});
        });
        router.get("/test/pages/{page_number}", [](http::Request& request) {
            auto page = request.path_int("page_number");
            // The arguments are the default, 1200, and the inclusive bounds, 200 and 2400.
            auto width = request.query_int("width", 1200, 200, 2400);
            return http::success(200, {{"page", page}, {"width", width}});
        });
        router.post("/test/json", [](http::Request& request) {
            auto body = request.read_json();
            if (!body) {
                throw http::HttpError(422, "bad json");
            }
            return http::success(200, {{"echo", *body}});
        });
        router.post("/test/upload", [this](http::Request& request) {
            std::string received;
            // The outer callback runs when a file part starts and returns the receiver for that
            // part's bytes. Both refer to received, which therefore has to outlive the read_form
            // call.
            auto fields = request.read_form({"file"}, [&](const http::FormPart& part) {
                file_name_ = part.filename;
                return [&](std::string_view piece) {
                    // Recorded before the limit check, so the piece that is refused is counted
                    // too.
                    pieces_.push_back(piece.size());
                    // With the default limit_, the largest size_t, this comparison cannot be true.
                    if (received.size() + piece.size() > limit_) {
                        throw http::HttpError(413, "too big");
                    }
                    received.append(piece);
                };
            });
            // A form without the file part is still a readable form, so the handler itself has to
            // report the missing part.
            if (!fields.has_file("file")) {
                throw http::RequestValidationError({"body", "file"}, "Field required", "missing");
            }
            const std::string* note = fields.field("note");
            return http::success(201, {{"bytes", received.size()},
                                       {"same", received == expected_},
                                       {"note", note ? *note : ""}});
        });
        router.get("/test/download", [this](http::Request&) {
            // The name mixes Arabic letters, quotes, a semicolon and a line break, which could
            // each upset a header if copied in unchanged.
            auto reply = http::Response::file_download(file_, "application/pdf",
                                                       "تقرير \"1\"; final\r\n.pdf");
            reply.after_send = [this] {
                // Removal comes before the signal, so whoever waits on the future finds the file
                // already gone.
                std::filesystem::remove(file_);
                // A promise can be fulfilled only once, so a test may fetch this route once per
                // fixture.
                sent_.set_value();
            };
            return reply;
        });
    }

    httplib::Result upload(httplib::Client& client, const std::string& content,
                           const std::string& note = "hello") {
        // An item with an empty file name is sent as a text field; the note goes ahead of the
        // file.
        httplib::MultipartFormDataItems items{{"note", note, "", ""},
                                              {"file", content, "report.pdf", "application/pdf"}};
        return client.Post("/test/upload", items);
    }

    ServedApp served_;
    std::vector<std::size_t> pieces_;
    std::string file_name_;
    std::string expected_;
    // The largest size_t, meaning no limit until a test sets one.
    std::size_t limit_ = std::size_t(-1);
    std::filesystem::path file_;
    std::promise<void> sent_;
};

TEST_F(HttpLayer, UnknownPathAndWrongMethod) {
    auto client = served_.client();
    auto missing = client.Get("/api/nothing/here");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"detail":"Not Found"})");
    // The path matches a route but the method does not, so the reply is 405 and names the method
    // that would work.
    auto wrong = client.Delete("/test/pages/1");
    EXPECT_EQ(wrong->status, 405);
    EXPECT_EQ(wrong->body, R"({"detail":"Method Not Allowed"})");
    EXPECT_EQ(wrong->get_header_value("Allow"), "GET");
    // A trailing slash is another path.
    EXPECT_EQ(client.Get("/test/items/a/")->status, 404);
}

TEST_F(HttpLayer, LiteralSegmentsWinOverParameters) {
    auto client = served_.client();
    // The parameter route for POST matches this path as well, so the answer shows which of the two
    // is preferred.
    auto special = client.Post("/test/items/special", "", "application/json");
    EXPECT_EQ(Json::parse(special->body)["route"], "special");
    auto other = client.Post("/test/items/x1", "", "application/json");
    EXPECT_EQ(Json::parse(other->body)["id"], "x1");
    // GET has no literal route: "special" is an identifier there.
    auto lookup = client.Get("/test/items/special");
    EXPECT_EQ(Json::parse(lookup->body),
              Json::parse(R"({"success":true,"route":"item","id":"special"})"));
}

TEST_F(HttpLayer, IntegerParametersAndTheirValidationReplies) {
    struct Case {
        std::string target;
        int status;
        std::string reply;
    };
    // The bounds themselves, 200 and 2400, pass, while 199 and 2401 fail with different types. The
    // path number has no range, so -2 is fine. A fraction is refused rather than cut to 1, and
    // twenty digits, too many for a 64-bit integer, are reported as a parsing error. Replies are
    // compared as text, so the order of keys counts.
    const std::vector<Case> cases{
        {"/test/pages/3", 200, R"({"success":true,"page":3,"width":1200})"},
        {"/test/pages/-2?width=200", 200, R"({"success":true,"page":-2,"width":200})"},
        {"/test/pages/7?width=2400", 200, R"({"success":true,"page":7,"width":2400})"},
        {"/test/pages/abc", 422,
         R"({"detail":[{"loc":["path","page_number"],"msg":"Input should be a valid integer","type":"int_parsing"}]})"},
        {"/test/pages/1.5", 422,
         R"({"detail":[{"loc":["path","page_number"],"msg":"Input should be a valid integer","type":"int_parsing"}]})"},
        {"/test/pages/1?width=wide", 422,
         R"({"detail":[{"loc":["query","width"],"msg":"Input should be a valid integer","type":"int_parsing"}]})"},
        {"/test/pages/1?width=199", 422,
         R"({"detail":[{"loc":["query","width"],"msg":"Input should be greater than or equal to 200","type":"greater_than_equal"}]})"},
        {"/test/pages/1?width=2401", 422,
         R"({"detail":[{"loc":["query","width"],"msg":"Input should be less than or equal to 2400","type":"less_than_equal"}]})"},
        {"/test/pages/99999999999999999999", 422,
         R"({"detail":[{"loc":["path","page_number"],"msg":"Input should be a valid integer","type":"int_parsing"}]})"},
    };
    auto client = served_.client();
    for (const auto& c : cases) {
        auto reply = client.Get(c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(reply->body, c.reply) << c.target;
    }
}

TEST_F(HttpLayer, JsonBodies) {
    auto client = served_.client();
    // The key "b" stands before "a" on purpose: the echo must keep the sender's order and leave
    // the Arabic unescaped.
    auto good = client.Post("/test/json", R"({"b":1,"a":"سلام"})", "application/json");
    EXPECT_EQ(good->body, R"({"success":true,"echo":{"b":1,"a":"سلام"}})");
    // An empty body is no JSON value either and gets the same 422.
    for (const char* bad : {"", "{", "not json"}) {
        EXPECT_EQ(client.Post("/test/json", bad, "application/json")->status, 422) << bad;
    }
}

TEST_F(HttpLayer, OversizedBodiesAreRefusedWithoutBeingKept) {
    auto client = served_.client();
    client.set_keep_alive(true);
    // A JSON body one byte over the cap reads as "not JSON"; one at the cap is kept.
    std::string at_cap = "[" + std::string(http::MAX_JSON_BODY_BYTES - 2, ' ') + "]";
    EXPECT_EQ(client.Post("/test/json", at_cap, "application/json")->status, 200);
    EXPECT_EQ(client.Post("/test/json", at_cap + " ", "application/json")->status, 422);

    // Text fields of a form are capped in total; the file part is not.
    const std::string half(http::MAX_FORM_TEXT_BYTES / 2, 'n');
    httplib::MultipartFormDataItems too_much{{"note", half, "", ""},
                                             {"other", half, "", ""},
                                             {"file", "content", "report.pdf", "application/pdf"}};
    auto refused = client.Post("/test/upload", too_much);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    auto issue = Json::parse(refused->body)["detail"][0];
    EXPECT_EQ(issue["loc"], Json::parse(R"(["body","other"])"));
    EXPECT_EQ(issue["type"], "string_too_long");
    EXPECT_EQ(issue["msg"], "بيانات النموذج النصية أطول من 64KB");
    // The connection is still usable after both refusals.
    expected_ = "small";
    EXPECT_EQ(upload(client, expected_)->status, 201);
}

TEST_F(HttpLayer, MultipartFilePartArrivesInWholePieces) {
    // Two full pieces and a remainder, so the last piece is shorter than the rest.
    expected_.assign(2 * http::DEFAULT_PIECE_SIZE + 12345, '\0');
    for (std::size_t i = 0; i < expected_.size(); ++i) {
        // The values run 0, 131, 11 and so on and repeat only after 251 bytes, so a lost or
        // shifted run shows up unless its length is a multiple of 251.
        expected_[i] = static_cast<char>((i * 131) % 251);
    }
    auto client = served_.client();
    auto reply = upload(client, expected_, "ملاحظة");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
    auto body = Json::parse(reply->body);
    EXPECT_EQ(body["bytes"], expected_.size());
    EXPECT_EQ(body["same"], true);
    EXPECT_EQ(body["note"], "ملاحظة");
    EXPECT_EQ(file_name_, "report.pdf");
    // The sizes must not depend on how the network split the body: bytes are gathered until a
    // piece is full, and only the last may be short.
    EXPECT_EQ(pieces_, (std::vector<std::size_t>{http::DEFAULT_PIECE_SIZE, http::DEFAULT_PIECE_SIZE,
                                                 12345}));
}

TEST_F(HttpLayer, RefusalWhileStreamingKeepsTheConnectionUsable) {
    // The first piece fits with 10 bytes to spare; the second brings the total to two pieces and
    // is refused, with a third still to come.
    limit_ = http::DEFAULT_PIECE_SIZE + 10;
    expected_.assign(3 * http::DEFAULT_PIECE_SIZE, 'x');
    auto client = served_.client();
    client.set_keep_alive(true);
    auto refused = upload(client, expected_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, R"({"detail":"too big"})");
    // The second piece crossed the limit; nothing after it was offered.
    EXPECT_EQ(pieces_.size(), 2u);
    // The handler reads both fields during the request, so they are reset before the next upload
    // goes out.
    expected_ = "small";
    limit_ = std::size_t(-1);
    auto next = upload(client, expected_);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 201);
}

TEST_F(HttpLayer, MissingFilePartAndNonMultipartBodies) {
    auto client = served_.client();
    // This form is well formed, so the error comes from the handler's own check for the file.
    httplib::MultipartFormDataItems only_text{{"note", "x", "", ""}};
    auto missing = client.Post("/test/upload", only_text);
    EXPECT_EQ(missing->status, 422);
    EXPECT_EQ(missing->body,
              R"({"detail":[{"loc":["body","file"],"msg":"Field required","type":"missing"}]})");
    // Here the body is not a form at all, and the issue type "multipart" differs from the
    // handler's "missing".
    auto not_form = client.Post("/test/upload", "{}", "application/json");
    EXPECT_EQ(not_form->status, 422);
    EXPECT_EQ(Json::parse(not_form->body)["detail"][0]["type"], "multipart");
}

TEST_F(HttpLayer, FileDownloadRunsItsActionAfterSending) {
    file_ = served_.data_dir() / "merged.pdf";
    const std::string content(300000, 'p');
    std::ofstream(file_, std::ios::binary) << content;
    auto sent = sent_.get_future();
    // httplib's client percent-decodes header values; read the reply raw.
    const std::string reply = served_.send_raw(
        "GET /test/download HTTP/1.1\r\nHost: " + served_.host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(reply.find("\r\nContent-Type: application/pdf\r\n"), std::string::npos);
    EXPECT_NE(
        reply.find("\r\nContent-Disposition: attachment; filename=\"_____ _1__ final__.pdf\"; "
                   "filename*=UTF-8''%D8%AA%D9%82%D8%B1%D9%8A%D8%B1%20%221%22%3B%20final%0D%"
                   "0A.pdf\r\n"),
        std::string::npos)
        << reply.substr(0, 600);
    auto body_start = reply.find("\r\n\r\n");
    ASSERT_NE(body_start, std::string::npos);
    EXPECT_EQ(reply.substr(body_start + 4), content);
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(std::filesystem::exists(file_));
}

struct DispositionCase {
    const char* name;
    std::string filename;
    std::string expected;
};

class ContentDisposition : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(ContentDisposition, SurvivesAnyName) {
    // Calls the builder directly, so exact header text can be compared without a client decoding
    // it.
    EXPECT_EQ(http::content_disposition_attachment(GetParam().filename), GetParam().expected);
}

// Characters replaced in the plain form survive encoded in the other: the backslash as %5C, the
// percent sign as %25. An empty name falls back to "download" in the plain form only, and the
// encoded form stays empty.
INSTANTIATE_TEST_SUITE_P(
    Names, ContentDisposition,
    ::testing::Values(
        DispositionCase{"plain", "orvik-merged.pdf",
                        "attachment; filename=\"orvik-merged.pdf\"; "
                        "filename*=UTF-8''orvik-merged.pdf"},
        DispositionCase{"arabic", "ملف.pdf",
                        "attachment; filename=\"___.pdf\"; "
                        "filename*=UTF-8''%D9%85%D9%84%D9%81.pdf"},
        DispositionCase{"backslash_and_percent", "a\\b%c.pdf",
                        "attachment; filename=\"a_b_c.pdf\"; filename*=UTF-8''a%5Cb%25c.pdf"},
        DispositionCase{"empty", "", "attachment; filename=\"download\"; filename*=UTF-8''"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

} // namespace
} // namespace orvik::testing
