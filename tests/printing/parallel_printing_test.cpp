// Printing on two printers at once, each on its own thread, while printers
// are listed and a spooler job is followed on a third.
#include "printing/printing_fixtures.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <thread>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// Opens the gate when the test ends, so no thread stays blocked on it.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

using ParallelPrintingTest = PrintingTest;

TEST_F(ParallelPrintingTest, SecondPrinterSpoolsWhileTheFirstIsMidDocument) {
    for (const char* name : {"Office", "Label"}) {
        PrinterScript script = capable_printer(name);
        script.horzres = 120;
        script.vertres = 120;
        printing.add_printer(name, script);
    }
    printing.add_job(
        "Label", 500,
        {JobStep::with_status(0x10 /* printing */), JobStep::with_status(p::JOB_STATUS_PRINTED)});
    const std::filesystem::path office_pdf = folder.path() / "office.pdf";
    const std::filesystem::path label_pdf = folder.path() / "label.pdf";
    write_test_pdf(office_pdf, 3);
    write_test_pdf(label_pdf, 2);

    // The office document stops on its second side until the label is done.
    Gate label_done;
    OpenOnExit release{label_done};
    printing.on_start_page([&](const PageEvent& event) {
        if (event.printer == "Office" && event.side == 2) {
            label_done.wait();
        }
    });

    std::exception_ptr office_error;
    std::thread office([&] {
        try {
            PrintRequest request;
            request.pdf_path = office_pdf;
            request.printer_name = "Office";
            service().print_pdf(request);
        } catch (...) {
            office_error = std::current_exception();
        }
    });
    const bool office_waits = label_done.wait_for_arrival();

    std::exception_ptr follow_error;
    std::vector<Json> rows;
    std::thread lister([&] {
        try {
            rows = service().get_printers();
            service().wait_for_spool_job("Label", 500);
        } catch (...) {
            follow_error = std::current_exception();
        }
    });
    PrintRequest label;
    label.pdf_path = label_pdf;
    label.printer_name = "Label";
    service().print_pdf(label);
    lister.join();
    label_done.open();
    office.join();

    ASSERT_TRUE(office_waits) << "the office document never reached its second side";
    ASSERT_FALSE(office_error);
    ASSERT_FALSE(follow_error);
    EXPECT_EQ(rows.size(), 2u);
    const std::vector<SpoolDocument> documents = printing.documents();
    ASSERT_EQ(documents.size(), 2u);
    // The label document was opened and completed while the office one waited.
    EXPECT_EQ(documents[0].printer, "Office");
    EXPECT_EQ(documents[1].printer, "Label");
    EXPECT_EQ(documents[0].sides.size(), 3u);
    EXPECT_EQ(documents[1].sides.size(), 2u);
    for (const SpoolDocument& document : documents) {
        EXPECT_EQ(document.end, DocumentEnd::ended) << document.printer;
        for (std::size_t side = 0; side < document.sides.size(); ++side) {
            ASSERT_EQ(document.sides[side].draws.size(), 1u);
            const Colour expected = page_colour(static_cast<int>(side));
            const Colour centre = document.sides[side].draws[0].fingerprint.centre;
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(centre[c], expected[c], 8) << document.printer << " side " << side;
            }
        }
    }
}

} // namespace
} // namespace orvik::testing
