// GET /status: the page the tray's status command opens in the browser.
#include "agent/status_page.hpp"
#include "common/random.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "platform/process.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvik::testing {
namespace {

// A browser navigation: no Origin, HTML first in Accept.
const std::string BROWSER_ACCEPT =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8";

// Runs an agent whose printers are fixed by the test, so the page does not depend on the machine.
// Tests add jobs straight to the store, then fetch /status over HTTP and search the HTML. One
// printer name holds markup to test escaping, and the other has two status bits set, which the
// page must show as two joined phrases.
class StatusPage : public ::testing::Test {
  protected:
    StatusPage() {
        session_.state().printer_provider = [] {
            return std::vector<Json>{
                Json{{"name", "Office <Laser>"}, {"is_default", true}, {"status", 0}, {"jobs", 2}},
                Json{{"name", "Basement"},
                     {"is_default", false},
                     {"status", 0x10 | 0x80},
                     {"jobs", 0}}};
        };
    }

    // The status is set by a second call because the new job does not take one. The source path
    // lies in the data directory and has a distinctive name, so a page that leaks it is caught by
    // a text search; no such file is created.
    std::string add_job(const std::string& filename, const std::string& status) {
        const std::string id = new_uuid4();
        session_.store().create_job(NewJob{id, new_uuid4(), filename, "Office <Laser>",
                                           Json::object(),
                                           (session_.data_dir() / "secret-source.pdf").string()});
        session_.store().update_job(id, Json{{"status", status}});
        return id;
    }

    // Sends no Origin unless the caller adds one, as when a user opens an address directly. The
    // result is empty if the connection fails, so callers check it before reading the reply.
    httplib::Result navigate(httplib::Headers headers = {{"Accept", BROWSER_ACCEPT}}) {
        httplib::Client client("127.0.0.1", session_.port());
        return client.Get("/status", headers);
    }

    AgentSession session_;
};

TEST_F(StatusPage, ABrowserNavigationGetsTheAgentsStateRightToLeft) {
    add_job("تقرير <نهائي>.pdf", "printed");
    add_job("invoice.pdf", "attention");
    const auto page = navigate();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    // Without this header a browser does not let scripts of another origin read the page.
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
    const std::string& html = page->body;
    EXPECT_NE(html.find("<html lang=\"ar\" dir=\"rtl\">"), std::string::npos);
    // Names with angle brackets are expected in escaped form, while the Arabic letters around them
    // stay as they are. The list covers version, address, paired origin, printers with their
    // states, and jobs with theirs.
    const std::vector<std::string> shown = {
        "2.3.5",
        "http://127.0.0.1:" + std::to_string(session_.port()),
        TEST_ORIGIN,
        "Office &lt;Laser&gt;",
        "جاهزة",
        "Basement",
        "نفد الورق، غير متصلة",
        "تقرير &lt;نهائي&gt;.pdf",
        "طُبعت",
        "invoice.pdf",
        "تحتاج إلى تدخل",
    };
    for (const std::string& text : shown) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    // Nothing secret: no token or digest, no path of the data directory, no
    // markup taken from a file name.
    EXPECT_EQ(html.find(session_.token()), std::string::npos);
    EXPECT_EQ(html.find(session_.data_dir().string()), std::string::npos);
    EXPECT_EQ(html.find("secret-source"), std::string::npos);
    EXPECT_EQ(html.find("<Laser>"), std::string::npos);
    EXPECT_EQ(html.find("<نهائي>"), std::string::npos);
}

TEST_F(StatusPage, AnEmptyAgentSaysSo) {
    // The provider is replaced before the request and no job is added, so both lists are empty and
    // each must show its own message.
    session_.state().printer_provider = [] { return std::vector<Json>{}; };
    const auto page = navigate();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("لا توجد طابعات متاحة على هذا الجهاز"), std::string::npos);
    EXPECT_NE(page->body.find("لا توجد مهام طباعة"), std::string::npos);
}

TEST_F(StatusPage, OnlyABrowserNavigationGetsIt) {
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    // An Origin is refused with 403 even when HTML is accepted, so a site's own request cannot
    // fetch the page. Without an Origin, a request that does not ask for HTML gets 406.
    const std::vector<Case> cases = {
        {"page_of_a_site", {{"Accept", BROWSER_ACCEPT}, {"Origin", TEST_ORIGIN}}, 403},
        {"json_client", {{"Accept", "application/json"}}, 406},
        {"no_accept", {}, 406},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto reply = navigate(test.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, test.status);
        // The status code alone would not show that the page stayed out of the refusal's body.
        EXPECT_EQ(reply->body.find("<html"), std::string::npos);
    }
    // The API's status is unchanged: an Origin is needed, HTML or not.
    httplib::Client client("127.0.0.1", session_.port());
    const auto api = client.Get("/api/status", {{"Accept", BROWSER_ACCEPT}});
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 400);
    EXPECT_EQ(detail_of(api), "تعذر تحديد موقع النظام الطالب للاتصال");
}

// Reads in binary so that the PNG's bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Chromium, headless, opening the page as the tray does: a plain navigation.
class StatusPageInChromium : public StatusPage {
  protected:
    void SetUp() override {
        const char* configured = std::getenv("CHROMIUM");
        // An empty CHROMIUM counts as unset. A skip in SetUp also keeps the test body from
        // running.
        chromium_ = configured && *configured ? configured : "/usr/bin/chromium";
        if (!std::filesystem::exists(chromium_)) {
            GTEST_SKIP() << "no Chromium at " << chromium_;
        }
    }

    // Runs Chromium on the page with `what` ("--dump-dom" or a screenshot
    // switch); returns what it printed.
    std::string run_chromium(const std::string& what) {
        const std::filesystem::path output = folder_.path() / "chromium-output.txt";
        // A test may run Chromium twice, so the earlier output is removed and cannot be taken for
        // the new one.
        std::filesystem::remove(output);
        platform::ProcessOptions options;
        options.output_file = output;
        // The profile lives in the temporary folder, which keeps the run apart from a user's own
        // browser data. The fixed window width matters to the pixel check, which splits the
        // picture in half.
        auto chromium = platform::ChildProcess::start(
            {chromium_, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + (folder_.path() / "profile").string(), "--window-size=1000,800",
             what, "http://127.0.0.1:" + std::to_string(session_.port()) + "/status"},
            options);
        const auto ended = chromium.wait_for(std::chrono::seconds(60));
        // A run that has not ended in 60 seconds fails like a non-zero exit code, with the
        // captured output as the message. ASSERT cannot be used here, since it needs a function
        // that returns void.
        EXPECT_TRUE(ended && ended->exit_code == 0) << file_text(output);
        return file_text(output);
    }

    std::string chromium_;
    TempDir folder_;
};

TEST_F(StatusPageInChromium, ThePageIsShownRightToLeft) {
    add_job("تقرير.pdf", "printed");
    const std::string dom = run_chromium("--dump-dom");
    EXPECT_NE(dom.find("dir=\"rtl\""), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("آخر مهام الطباعة"), std::string::npos);
    EXPECT_NE(dom.find("تقرير.pdf"), std::string::npos);

    const std::filesystem::path shot = folder_.path() / "status-page.png";
    run_chromium("--screenshot=" + shot.string());
    ASSERT_TRUE(std::filesystem::exists(shot));
    // The screenshot is kept only on request; otherwise it stays in the test's temporary folder.
    // Overwriting lets repeated runs use the same artifacts folder.
    if (const char* artifacts = std::getenv("ORVIK_BROWSER_ARTIFACTS"); artifacts && *artifacts) {
        std::filesystem::create_directories(artifacts);
        std::filesystem::copy_file(shot, std::filesystem::path(artifacts) / "status-page.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The green title stands at the right: every pixel of its colour in the
    // top band lies in the right half of the window.
    fz_context* ctx = mupdf_context();
    const std::string png = file_text(shot);
    // MuPDF copies the bytes, so the buffer does not rely on the string. The three handles build
    // on each other: buffer, then decoded image, then pixels.
    FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                        return fz_new_buffer_from_copied_data(
                            f, reinterpret_cast<const unsigned char*>(png.data()), png.size());
                    }));
    FzImage image(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                      return fz_new_image_from_buffer(f, buffer.get());
                  }));
    FzPixmap pixels(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                        // The null arguments ask for the whole image at its full size, so pixel
                        // positions match the screenshot.
                        return fz_get_pixmap_from_image(f, image.get(), nullptr, nullptr, nullptr,
                                                        nullptr);
                    }));
    const int width = fz_pixmap_width(ctx, pixels.get());
    const int components = fz_pixmap_components(ctx, pixels.get());
    const std::uint8_t* samples = fz_pixmap_samples(ctx, pixels.get());
    // A row may take more bytes than width times components, so rows are found by the stride. With
    // 3 components, the pixel at x = 2, y = 1 starts at stride + 6.
    const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pixels.get());
    int green = 0;
    int green_on_the_left = 0;
    for (int y = 0; y < 120 && y < fz_pixmap_height(ctx, pixels.get()); ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = samples + y * stride + x * components;
            // Each channel may differ by up to 39 from (5, 150, 105), so red 0 to 44, green 111 to
            // 189 and blue 66 to 144 count. White fails on all three channels.
            const bool title_green = std::abs(pixel[0] - 5) < 40 && std::abs(pixel[1] - 150) < 40 &&
                                     std::abs(pixel[2] - 105) < 40;
            green += title_green ? 1 : 0;
            // At a width of 1000, columns 0 to 499 are the left half.
            green_on_the_left += title_green && x < width / 2 ? 1 : 0;
        }
    }
    // Without this check a page with no green title would pass, since it has no green on the left
    // either.
    EXPECT_GT(green, 100);
    EXPECT_EQ(green_on_the_left, 0);
}

// The ampersand of an existing "&amp;" is escaped again, giving "&amp;amp;", so text is shown
// exactly as stored. Ampersands must not be replaced after the other characters, or the "&lt;"
// just written would be escaped a second time. Arabic text passes through unchanged.
TEST(HtmlEscaped, EscapesEveryCharacterThatMarkupReads) {
    EXPECT_EQ(html_escaped(R"(<a href="x" title='y'>&amp;</a>)"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(html_escaped("تقرير.pdf"), "تقرير.pdf");
}

} // namespace
} // namespace orvik::testing
