// The Windows agent and orvik-impose.exe under Wine, for a user whose profile
// path is Arabic: status, pairing with auto-approval, an upload with an Arabic
// file name, a 2-up preparation with page numbers, its PNG preview and its
// PDF; then the same preparation through orvik-impose.exe. Both results must
// match what the Linux build of the engine makes of the same input.
#include "wine/agent_under_wine.hpp"

#include "agent/settings/print_settings.hpp"
#include "common/json.hpp"
#include "common/sha256.hpp"
#include "core/file_processor.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "support/document_fixtures.hpp"
#include "transfer/gzip_streams.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using orvik::Json;
using namespace std::chrono_literals;

// Runs the Windows programs under Wine from end to end and compares their PDFs with what this
// build's engine produces in process. The agent is driven over HTTP: pairing yields the token that
// the uploads carry, and each later request uses the id returned by the one before.
// reference_preparation() makes the expected file from the same pages and settings, and
// expect_same_pdf() compares the two sheet by sheet. The settings below therefore serve three
// consumers: the request body, the argument of orvik-impose.exe and the reference.
const Json TWO_UP_NUMBERED = {{"slides_per_page", 2}, {"numbering_mode", "continuous"}};
// Three pages at two to a sheet leave the last sheet half filled, so the comparison covers a full
// sheet and a partial one.
const PdfShape THREE_PAGES{.pages = 3};

// What the engine of this (Linux) build makes of the same input.
fs::path reference_preparation(const fs::path& folder) {
    const fs::path input = folder / "reference-input.pdf";
    write_file(input, pdf_bytes(THREE_PAGES));
    // The Windows programs receive the raw JSON; for the direct engine call the settings have to
    // be normalised here first.
    const Json settings = orvik::normalize_settings(TWO_UP_NUMBERED);
    const fs::path made =
        orvik::PdfEngine::prepare_for_print(orvik::FileInfo::from_settings(input, settings));
    const fs::path kept = folder / "reference.pdf";
    // fs::rename cannot move a file between file systems, so this relies on the engine writing its
    // output on the one that holds folder.
    fs::rename(made, kept);
    return kept;
}

// Same sheets, same size, same pixels (page numbers included).
void expect_same_pdf(const fs::path& actual, const fs::path& expected) {
    const orvik::PdfReader got(actual);
    const orvik::PdfReader want(expected);
    // Stops here on a mismatch, because the loop would otherwise ask for pages that one of the
    // files lacks. An ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(got.page_count(), want.page_count());
    for (int page = 0; page < want.page_count(); ++page) {
        EXPECT_DOUBLE_EQ(got.page_size(page).width, want.page_size(page).width) << page;
        EXPECT_DOUBLE_EQ(got.page_size(page).height, want.page_size(page).height) << page;
        // Compared with == inside EXPECT_TRUE so that a difference reports the sheet's number
        // instead of printing the pixel data.
        EXPECT_TRUE(got.render_rgb(page, 0.5).samples == want.render_rgb(page, 0.5).samples)
            << "sheet " << page + 1 << " differs from the Linux engine's";
    }
}

class WindowsAgentUnderWine : public AgentUnderWine {};

TEST_F(WindowsAgentUnderWine, PreparesAnArabicNamedUploadInAnArabicProfile) {
    const auto agent = start_agent();
    httplib::Client client = http_client();

    const auto status = client.Get("/api/status", {{"Origin", ORIGIN}});
    // The result is false when no response arrived at all, and reading the status through it would
    // then be invalid. The same guard precedes every use of a response below.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    // Read before pair() is called, so a fresh profile must report that it is not paired.
    EXPECT_EQ(Json::parse(status->body)["paired"], false);

    const std::string token = pair(client);
    const httplib::Headers headers{{"Origin", ORIGIN}, {"Authorization", "Bearer " + token}};

    const std::string filename = "تقرير الشهر.pdf";
    const auto uploaded =
        client.Post("/api/documents", headers,
                    httplib::MultipartFormDataItems{
                        {"file", pdf_bytes(THREE_PAGES), filename, "application/pdf"}});
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body << prefix().log();
    const Json document = Json::parse(uploaded->body)["document"];
    EXPECT_EQ(document["filename"], filename);
    // The upload's own answer already says ready, so the test can go on to prepare the document
    // without polling.
    EXPECT_EQ(document["status"], "ready");
    EXPECT_EQ(document["page_count"], 3);

    const auto prepared =
        client.Post("/api/documents/" + document["id"].get<std::string>() + "/prepare", headers,
                    TWO_UP_NUMBERED.dump(), "application/json");
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->status, 201) << prepared->body << prefix().log();
    const Json preparation = Json::parse(prepared->body)["preparation"];
    EXPECT_EQ(preparation["status"], "ready");
    const std::string preparation_path =
        "/api/preparations/" + preparation["id"].get<std::string>();

    const auto preview = client.Get(preparation_path + "/pages/1", headers);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->status, 200) << preview->body;
    EXPECT_EQ(preview->get_header_value("Content-Type"), "image/png");
    const PngSize size = png_size(preview->body);
    EXPECT_GT(size.width, 0);
    EXPECT_GT(size.height, size.width) << "an A4 portrait sheet";

    const auto pdf = client.Get(preparation_path + "/document", headers);
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200) << pdf->body;
    // The downloaded file and the two reference files have different names, so they can share one
    // folder.
    const TempDir work;
    write_file(work.path() / "from-windows.pdf", pdf->body);
    expect_same_pdf(work.path() / "from-windows.pdf", reference_preparation(work.path()));

    // Everything lives under the Arabic profile's LOCALAPPDATA.
    EXPECT_TRUE(fs::is_regular_file(prefix().default_data_dir() / "jobs.db"));
    // The uploaded document must have left something on disk, in the profile's default data
    // directory.
    EXPECT_FALSE(entries_of(prefix().default_data_dir() / "documents").empty());
}

// The declared digest is checked by the Windows build's SHA-256 (BCrypt)
// against one made here by OpenSSL.
TEST_F(WindowsAgentUnderWine, ChecksTheDeclaredSha256OfAGzipUpload) {
    const auto agent = start_agent();
    httplib::Client client = http_client();
    const httplib::Headers headers{{"Origin", ORIGIN}, {"Authorization", "Bearer " + pair(client)}};
    const std::string pdf = pdf_bytes(THREE_PAGES);
    // Sends the same compressed body each time and varies only the declared digest. Size and
    // digest describe the PDF before compression, not the gzip data. Items with an empty file name
    // are plain form fields.
    const auto upload = [&](const std::string& digest) {
        return client.Post(
            "/api/documents", headers,
            httplib::MultipartFormDataItems{
                {"transfer_encoding", "gzip", "", ""},
                {"original_size", std::to_string(pdf.size()), "", ""},
                {"original_sha256", digest, "", ""},
                {"file", gzip_member(pdf, "", Z_BEST_SPEED), "مضغوط.pdf", "application/gzip"}});
    };
    const auto accepted = upload(orvik::sha256_hex(pdf));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 201) << accepted->body << prefix().log();
    // The added space changes the digest alone; size and content are those of the accepted upload,
    // so the refusal comes from the comparison of digests.
    const auto refused = upload(orvik::sha256_hex(pdf + " "));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422) << refused->body;
}

TEST_F(WindowsAgentUnderWine, ImposeToolPreparesBetweenArabicPaths) {
    const fs::path folder = prefix().profile() / "مستندات";
    fs::create_directories(folder);
    write_file(folder / "تقرير.pdf", pdf_bytes(THREE_PAGES));

    // Input, output and settings are passed as arguments, with the paths converted to their
    // Windows form, so the Arabic names have to survive the command line as well as the file
    // calls.
    const auto run = prefix().run({windows_path(windows_build_dir() / "orvik-impose.exe"),
                                   windows_path(folder / "تقرير.pdf"),
                                   windows_path(folder / "مطبوع.pdf"), TWO_UP_NUMBERED.dump()},
                                  120s);
    // exit is empty when the program did not end within the 120 seconds, so it is checked before
    // the exit code is read.
    ASSERT_TRUE(run.exit) << "orvik-impose.exe did not finish\n" << prefix().log();
    ASSERT_EQ(run.exit->exit_code, 0) << prefix().log();
    // The reference is made in a folder of its own, apart from the Arabic one that the tool reads
    // and writes.
    const TempDir work;
    expect_same_pdf(folder / "مطبوع.pdf", reference_preparation(work.path()));
}

} // namespace
