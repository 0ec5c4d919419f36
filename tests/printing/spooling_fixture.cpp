/*
 * Prepares a printer and requests for the spooling tests and turns what was drawn back into page
 * numbers. The PDFs it writes use one palette colour per page, and reading a side compares its
 * centre colour with the same palette, so a test can state its expectation as a list of page
 * indexes. The request's callbacks write into the fixture, which must therefore outlive the
 * request.
 */
#include "printing/spooling_fixture.hpp"

#include <cstdlib>

namespace orvik::testing {

int page_on(const Side& side) {
    if (side.blank()) {
        return BLANK;
    }
    const Colour centre = side.draws.front().fingerprint.centre;
    for (int index = 0; index < 8; ++index) {
        const Colour colour = page_colour(index);
        bool close = true;
        for (std::size_t c = 0; c < 3; ++c) {
            // Allows a difference of 8 per channel for rendering, so {250, 4, 0} still reads as
            // page 0. Page 8 also reads as 0, because the palette repeats.
            close = close && std::abs(int{centre[c]} - int{colour[c]}) <= 8;
        }
        if (close) {
            return index;
        }
    }
    return -2;
}

std::vector<int> pages_on(const SpoolDocument& document) {
    std::vector<int> pages;
    for (const Side& side : document.sides) {
        pages.push_back(page_on(side));
    }
    return pages;
}

std::string long_arabic_name() {
    std::string name = "report-2024-invoice-";
    for (int i = 0; i < 110; ++i) {
        name += "ب";
    }
    return name + ".pdf";
}

std::string first_characters(const std::string& utf8, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < utf8.size() && seen < count; ++seen) {
        // A byte below 0x80 is a whole character; anything else is taken as the start of a
        // two-byte one.
        end += (static_cast<unsigned char>(utf8[end]) & 0x80) == 0 ? 1 : 2;
    }
    return utf8.substr(0, end);
}

void SpoolingTest::SetUp() {
    PrinterScript office = capable_printer("Office");
    office.horzres = 200;
    office.vertres = 300;
    office.logpixelsx = {150};
    office.start_doc_job = 77;
    printing.add_printer("Office", office);
    printing.set_default_printer("Office");
}

std::filesystem::path SpoolingTest::pdf(int pages, const std::string& name) {
    const std::filesystem::path path = folder.path() / name;
    write_test_pdf(path, pages);
    return path;
}

PrintRequest SpoolingTest::request(std::filesystem::path path) {
    PrintRequest r;
    r.pdf_path = std::move(path);
    r.printer_name = "Office";
    r.progress = [this](int completed, int total) { progress.emplace_back(completed, total); };
    r.spool_started = [this](int job_id) {
        spool_started.push_back(job_id);
        pages_started_before_spool_started = printing.calls("StartPage");
    };
    return r;
}

SpoolDocument SpoolingTest::only_document() const {
    const std::vector<SpoolDocument> documents = printing.documents();
    EXPECT_EQ(documents.size(), 1u);
    // The failed expectation does not stop the test, so an empty document is returned instead of
    // reading the front of an empty list.
    return documents.empty() ? SpoolDocument{} : documents.front();
}

} // namespace orvik::testing
