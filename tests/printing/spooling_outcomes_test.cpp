// How a print ends other than by drawing everything: cancelled, abandoned,
// refused for its file or printer, or failing in Windows; and the title and
// printer it is spooled under.
#include "printing/spooling_fixture.hpp"

#include "common/errors.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// Prints small PDFs through print_pdf and checks the exception that comes out together with what
// the scripted printer recorded. The file and printer name are checked before anything is opened,
// then a device context is created, the PDF is loaded and StartDoc opens the document. Cancel and
// abandon signals take effect between sides, and a failure or cancel after StartDoc leaves the
// document aborted. Hooks on the double set the signals at an exact side, so the tests need no
// threads or real time.
constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";
// Expected as a std::runtime_error, while MISSING_PDF comes with FileNotFoundError.
constexpr const char* NO_PRINTER = "لا توجد طابعة افتراضية أو طابعة محددة";
constexpr const char* MISSING_PDF = "ملف الطباعة المجهز غير موجود";

// --- Cancelling ---------------------------------------------------------------

TEST_F(SpoolingTest, CancelWhilePageFiveIsDrawnFinishesItThenAborts) {
    CancelSignal cancel;
    // Sides count from 1 and page indexes from 0, so the signal arrives while page index 4 is
    // starting. That side is still drawn and ended, and the check before side 6 stops the print.
    printing.on_start_page([&](const PageEvent& event) {
        if (event.side == 5) {
            cancel.set();
        }
    });
    PrintRequest r = request(pdf(6));
    r.cancel_event = &cancel;

    EXPECT_EQ(failure_of<PrintCancelled>([&] { print(r); }), CANCELLED);

    const SpoolDocument document = only_document();
    EXPECT_EQ(pages_on(document), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(document.sides.back().ended);
    EXPECT_EQ(document.end, DocumentEnd::aborted);
    EXPECT_EQ(spool_started, (std::vector<int>{77}));
    // The callback with the job number must come before the first page starts; the fixture's
    // initial -1 would mean that it never ran.
    EXPECT_EQ(pages_started_before_spool_started, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(5, 6));
    // The print is withdrawn by aborting its own document, not by a cancel command to the queue.
    EXPECT_EQ(printing.calls("SetJob"), 0);
}

// Three pages printed twice on both sides give 0, 1, 2, blank, then 0, 1, 2, so that the second
// copy starts on a new sheet. The signal is set as side 3 ends; if it were checked only before
// drawn pages, a BLANK would follow the 2 in the list.
TEST_F(SpoolingTest, CancelIsCheckedBeforeABlankSide) {
    CancelSignal cancel;
    printing.on_end_page([&](const PageEvent& event) {
        if (event.side == 3) {
            cancel.set();
        }
    });
    PrintRequest r = request(pdf(3));
    r.copies = 2;
    r.settings = Json::parse(R"({"sides_mode": "two_sides_long"})");
    r.cancel_event = &cancel;

    EXPECT_EQ(failure_of<PrintCancelled>([&] { print(r); }), CANCELLED);

    const SpoolDocument document = only_document();
    EXPECT_EQ(pages_on(document), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(document.end, DocumentEnd::aborted);
}

// A signal set in advance does not prevent StartDoc: the document is opened, its job number is
// reported, and it is then aborted without a side.
TEST_F(SpoolingTest, CancelSetBeforehandAbortsTheOpenedDocument) {
    CancelSignal cancel;
    cancel.set();
    PrintRequest r = request(pdf(2));
    r.cancel_event = &cancel;

    EXPECT_EQ(failure_of<PrintCancelled>([&] { print(r); }), CANCELLED);

    const SpoolDocument document = only_document();
    EXPECT_TRUE(document.sides.empty());
    EXPECT_EQ(document.end, DocumentEnd::aborted);
    EXPECT_EQ(spool_started, (std::vector<int>{77}));
}

// Abandoning during side 2 lets that side finish, like a cancel, but ends in WorkAbandoned. The
// document may be aborted or left open; it only must not be completed.
TEST_F(SpoolingTest, AbandonStopsAtThePageBoundary) {
    CancelSignal cancel;
    printing.on_start_page([&](const PageEvent& event) {
        if (event.side == 2) {
            cancel.abandon();
        }
    });
    PrintRequest r = request(pdf(4));
    r.cancel_event = &cancel;

    EXPECT_THROW(print(r), WorkAbandoned);

    const SpoolDocument document = only_document();
    EXPECT_EQ(pages_on(document), (std::vector<int>{0, 1}));
    EXPECT_NE(document.end, DocumentEnd::ended);
    EXPECT_EQ(printing.calls("SetJob"), 0);
}

// --- Titles, printers, files ----------------------------------------------------

TEST_F(SpoolingTest, DocumentTitleIsTheFileNameCutToOneHundredTwentyCharacters) {
    print(request(pdf(1, long_arabic_name())));

    // The name has 20 + 110 + 4 = 134 characters, and the first 120 are the 20 Latin and 100
    // Arabic letters, which take 220 bytes. Cutting at 120 bytes instead would leave only 70
    // characters.
    EXPECT_EQ(only_document().title, first_characters(long_arabic_name(), 120));
}

TEST_F(SpoolingTest, PreparedFileKeepsItsName) {
    print(request(pdf(1)));
    EXPECT_EQ(only_document().title, "prepared.pdf");
}

// The default is moved away from "Office", which the fixture sets up as default, so the result
// shows that the current default is looked up.
TEST_F(SpoolingTest, NoPrinterNamedPrintsOnTheDefault) {
    printing.add_printer("Label", capable_printer("Label"));
    printing.set_default_printer("Label");
    PrintRequest r = request(pdf(1));
    r.printer_name = "";

    print(r);

    EXPECT_EQ(only_document().printer, "Label");
}

// With neither a name nor a default there is no printer to open, and the error must come before
// any handle or device context exists.
TEST_F(SpoolingTest, NoPrinterNamedAndNoDefaultFailsBeforeOpeningAnything) {
    printing.set_default_printer(std::nullopt);
    PrintRequest r = request(pdf(1));
    r.printer_name = "";

    EXPECT_EQ(failure_of<std::runtime_error>([&] { print(r); }), NO_PRINTER);
    EXPECT_EQ(printing.calls("OpenPrinter"), 0);
    EXPECT_EQ(printing.calls("CreateDC"), 0);
}

TEST_F(SpoolingTest, MissingPdfFailsBeforeOpeningAnything) {
    PrintRequest r = request(folder.path() / "gone.pdf");

    EXPECT_EQ(failure_of<FileNotFoundError>([&] { print(r); }), MISSING_PDF);
    EXPECT_EQ(printing.calls("OpenPrinter"), 0);
    EXPECT_EQ(printing.calls("CreateDC"), 0);
}

// The path exists, so a plain existence test would accept it; a folder has to be reported just
// like a missing file.
TEST_F(SpoolingTest, FolderInPlaceOfThePdfIsAMissingPdf) {
    std::filesystem::create_directory(folder.path() / "prepared.pdf");
    PrintRequest r = request(folder.path() / "prepared.pdf");

    EXPECT_EQ(failure_of<FileNotFoundError>([&] { print(r); }), MISSING_PDF);
}

TEST_F(SpoolingTest, MissingInterfacePassesThrough) {
    // The PDF is a good one, which leaves the missing interface as the only reason to fail.
    PrintRequest r = request(pdf(1));
    EXPECT_EQ(failure_of<std::runtime_error>([&] { service_without_interface().print_pdf(r); }),
              p::PRINTING_UNAVAILABLE_MESSAGE);
}

TEST_F(SpoolingTest, UnreadablePdfReleasesTheDeviceContext) {
    // The inner block closes the stream, so the text is on disk before the print reads it.
    const std::filesystem::path path = folder.path() / "prepared.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out << "%PDF-1.7\nthis is not a document\n";
    }
    PrintRequest r = request(path);

    EXPECT_THROW(print(r), std::exception);
    // The PDF is loaded after the device context is created and before StartDoc, so a bad file
    // must still release the context but leaves no document to abort.
    EXPECT_EQ(printing.calls("CreateDC"), 1);
    EXPECT_EQ(printing.calls("DeleteDC"), 1);
    EXPECT_EQ(printing.calls("StartDoc"), 0);
}

TEST_F(SpoolingTest, WithoutCallbacksAndWithoutAJobNumber) {
    // Job number 0 is a print that succeeded without a number: print_pdf returns 0 and the
    // document is completed normally. The request is built by hand to leave out the callbacks and
    // the cancel signal.
    printing.update_printer("Office", [](PrinterScript& s) { s.start_doc_job = 0; });
    PrintRequest r;
    r.pdf_path = pdf(2);
    r.printer_name = "Office";

    EXPECT_EQ(print(r), 0);
    EXPECT_EQ(only_document().end, DocumentEnd::ended);
}

// --- Failures -----------------------------------------------------------------

struct FailureCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*script)(PrinterScript&);
    const char* message;
    int documents; // spooler documents opened
    int sides;     // sides started in the document
};

// Each case breaks one step of a three-page print, except the one where AbortDoc fails as well.
class SpoolFailureTest : public SpoolingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SpoolFailureTest, ErrorPassesAndTheDocumentIsAborted) {
    const FailureCase& c = GetParam();
    printing.update_printer("Office", c.script);
    PrintRequest r = request(pdf(3));

    EXPECT_EQ(failure_of<p::WindowsError>([&] { print(r); }), c.message);

    const std::vector<SpoolDocument> documents = printing.documents();
    ASSERT_EQ(static_cast<int>(documents.size()), c.documents);
    // When StartDoc or an earlier step fails, no document was opened and there is nothing to have
    // been aborted.
    if (c.documents == 1) {
        EXPECT_EQ(documents[0].end, DocumentEnd::aborted);
        EXPECT_EQ(static_cast<int>(documents[0].sides.size()), c.sides);
    }
}

// `sides` counts the sides that were started: a failing second EndPage leaves 2, a failing first
// StartPage leaves 0, and a failing EndDoc comes after all 3. The last three cases fail before a
// document exists.
INSTANTIATE_TEST_SUITE_P(
    Failures, SpoolFailureTest,
    ::testing::Values(
        FailureCase{"EndPage", [](PrinterScript& s) { s.fail_end_page_at = 2; },
                    "EndPage failed (scripted)", 1, 2},
        FailureCase{"StartPage", [](PrinterScript& s) { s.fail_start_page_at = 1; },
                    "StartPage failed (scripted)", 1, 0},
        FailureCase{"EndDoc", [](PrinterScript& s) { s.end_doc_error = p::ERROR_GEN_FAILURE; },
                    "EndDoc failed (scripted)", 1, 3},
        FailureCase{"AbortDocFailingToo",
                    [](PrinterScript& s) {
                        // Two failures in one print: the error of EndPage must reach the caller,
                        // and the later one from AbortDoc must not replace it.
                        s.fail_end_page_at = 3;
                        s.abort_doc_error = p::ERROR_GEN_FAILURE;
                    },
                    "EndPage failed (scripted)", 1, 3},
        FailureCase{"StartDoc",
                    [](PrinterScript& s) { s.start_doc_error = p::ERROR_ACCESS_DENIED; },
                    "StartDoc failed (scripted)", 0, 0},
        FailureCase{"CreateDC", [](PrinterScript& s) { s.create_dc_error = p::ERROR_GEN_FAILURE; },
                    "CreateDC failed (scripted)", 0, 0},
        FailureCase{"OpenPrinter",
                    [](PrinterScript& s) { s.open_error = p::ERROR_INVALID_PRINTER_NAME; },
                    "OpenPrinter failed (scripted)", 0, 0}),
    CaseName());

// The document is already complete when the context is released, so the failure is logged and the
// job number is still returned.
TEST_F(SpoolingTest, FailingDeleteDcIsOnlyAWarning) {
    printing.update_printer("Office",
                            [](PrinterScript& s) { s.delete_dc_error = p::ERROR_INVALID_HANDLE; });
    LogCapture log("services.printer_service");

    EXPECT_EQ(print(request(pdf(1))), 77);

    EXPECT_EQ(only_document().end, DocumentEnd::ended);
    const std::vector<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "services.printer_service");
    EXPECT_NE(records[0].message.find("Unable to release printer DC"), std::string::npos)
        << records[0].message;
}

} // namespace
} // namespace orvik::testing
