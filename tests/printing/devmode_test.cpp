// The DEVMODE a print uses: the settings written into the printer's own
// DEVMODE, and the driver's confirmation of every value before any device
// context exists.
#include "printing/spooling_fixture.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// Expected for all eight cases of DriverRefusalTest, whether the driver alters a value or its call
// returns a bad result. The text itself is compared, so rewording the message in the service
// breaks those tests.
constexpr const char* DRIVER_REFUSED =
    "تعريف الطابعة لم يقبل إعدادات الورق أو اللون أو الوجهين المطلوبة";
// Expected both from configure_devmode called directly and from a whole print, so the error has to
// reach the caller of print unchanged.
constexpr const char* NO_DEVMODE = "تعذر قراءة إعدادات تعريف الطابعة";

// Calls configure_devmode without printing and compares the result with driver_devmode(), the
// printer's own settings. This separates the members the service writes from those it must carry
// over.
TEST_F(SpoolingTest, DevmodeAsksTheDriverAndKeepsWhatItDoesNotSet) {
    const Json settings = Json::parse(R"({"paper_size": "A3", "orientation": "landscape",
        "sides_mode": "two_sides_short", "print_type": "bw", "copies": 3})");

    const p::DEVMODE devmode = service().configure_devmode("Office", settings);

    EXPECT_EQ(devmode.dmPaperSize, p::DMPAPER_A3);
    EXPECT_EQ(devmode.dmOrientation, p::DMORIENT_LANDSCAPE);
    EXPECT_EQ(devmode.dmDuplex, p::DMDUP_HORIZONTAL);
    EXPECT_EQ(devmode.dmColor, p::DMCOLOR_MONOCHROME);
    // The settings ask for 3 copies, yet the DEVMODE says 1, because copies are spooled as
    // repeated sides. If 3 were left here as well, a driver could print 3 x 3 = 9.
    EXPECT_EQ(devmode.dmCopies, 1);
    EXPECT_EQ(devmode.dmScale, 100);
    const std::uint32_t written = p::DM_ORIENTATION | p::DM_PAPERSIZE | p::DM_DUPLEX | p::DM_COLOR |
                                  p::DM_COPIES | p::DM_SCALE;
    // These members can describe a different sheet from dmPaperSize, so their flags must be off.
    // Their values stay as the printer had them, which the checks on length, width and form name
    // below confirm.
    const std::uint32_t cleared = p::DM_PAPERLENGTH | p::DM_PAPERWIDTH | p::DM_FORMNAME;
    const p::DEVMODE printers = driver_devmode();
    // Flags the printer already had survive unless they are in the cleared set. Comparing the
    // whole mask also catches a flag that was set or lost by accident.
    EXPECT_EQ(devmode.dmFields, (printers.dmFields | written) & ~cleared);
    // The driver's private data has to travel with the public members, or the printer's own
    // options would be lost.
    EXPECT_EQ(devmode.driver, printers.driver);
    EXPECT_EQ(devmode.dmPaperLength, printers.dmPaperLength);
    EXPECT_EQ(devmode.dmPaperWidth, printers.dmPaperWidth);
    EXPECT_EQ(devmode.dmFormName, printers.dmFormName);

    // One call with both buffers is expected: the driver receives the edited DEVMODE and hands
    // back its merged answer.
    EXPECT_EQ(printing.document_properties_modes(),
              (std::vector<std::uint32_t>{p::DM_IN_BUFFER | p::DM_OUT_BUFFER}));
    // Looks at what went into the driver. The A3 in the result could otherwise have come from the
    // driver's answer alone.
    EXPECT_EQ(printing.document_properties_inputs().at(0).dmPaperSize, p::DMPAPER_A3);
}

// With no DEVMODE to start from, the service must fail even for empty settings rather than build
// one of its own.
TEST_F(SpoolingTest, DevmodeOfAPrinterWithoutOneFails) {
    printing.update_printer("Office", [](PrinterScript& s) { s.info.pDevMode.reset(); });
    EXPECT_EQ(failure_of<std::runtime_error>(
                  [&] { service().configure_devmode("Office", Json::object()); }),
              NO_DEVMODE);
}

// An open failure keeps its WindowsError type and text and is not turned into NO_DEVMODE, so the
// caller can tell denied access from a printer without settings.
TEST_F(SpoolingTest, DevmodeOfAnUnopenablePrinterPassesTheError) {
    printing.update_printer("Office",
                            [](PrinterScript& s) { s.open_error = p::ERROR_ACCESS_DENIED; });
    EXPECT_EQ(
        failure_of<p::WindowsError>([&] { service().configure_devmode("Office", Json::object()); }),
        "OpenPrinter failed (scripted)");
}

// One print request and the paper, orientation and duplex values that must reach the device
// context.
struct DevmodeCase {
    const char* name;
    const char* settings;
    // Goes into PrintRequest::sides, which counts when the settings hold no sides_mode.
    const char* sides_argument;
    std::int16_t paper;
    std::int16_t orientation;
    std::int16_t duplex;
};

class PrintedDevmodeTest : public SpoolingTest,
                           public ::testing::WithParamInterface<DevmodeCase> {};

// Runs a whole print and reads the DEVMODE recorded with the spooled document, so it covers the
// path from request to device context that the direct configure_devmode test leaves out.
TEST_P(PrintedDevmodeTest, DeviceContextGetsTheConfirmedDevmode) {
    const DevmodeCase& c = GetParam();
    PrintRequest r = request(pdf(2));
    r.settings = Json::parse(c.settings);
    r.sides = c.sides_argument;

    print(r);

    const SpoolDocument document = only_document();
    EXPECT_EQ(document.driver, "WINSPOOL");
    EXPECT_EQ(document.devmode.dmPaperSize, c.paper);
    EXPECT_EQ(document.devmode.dmOrientation, c.orientation);
    EXPECT_EQ(document.devmode.dmDuplex, c.duplex);
    EXPECT_EQ(document.devmode.dmCopies, 1);
    EXPECT_EQ(document.devmode.dmScale, 100);
    // The flags must still be off after the driver's merge, since this is the DEVMODE the device
    // context received.
    EXPECT_EQ(document.devmode.dmFields & (p::DM_PAPERLENGTH | p::DM_PAPERWIDTH | p::DM_FORMNAME),
              0u);
    EXPECT_EQ(document.devmode.driver, driver_devmode().driver);
}

// Unknown paper such as Legal falls back to A4, and "a5" matches despite its case. Short edge maps
// to DMDUP_HORIZONTAL and long edge to DMDUP_VERTICAL. The last two cases fix the precedence: an
// empty object lets the argument choose, while an explicit "one_side" beats "two_sides_long".
INSTANTIATE_TEST_SUITE_P(
    Settings, PrintedDevmodeTest,
    ::testing::Values(
        DevmodeCase{"Letter", R"({"paper_size": "Letter"})", "one_side", p::DMPAPER_LETTER,
                    p::DMORIENT_PORTRAIT, p::DMDUP_SIMPLEX},
        DevmodeCase{"UnknownPaper", R"({"paper_size": "Legal"})", "one_side", p::DMPAPER_A4,
                    p::DMORIENT_PORTRAIT, p::DMDUP_SIMPLEX},
        DevmodeCase{"NoSettings", "null", "one_side", p::DMPAPER_A4, p::DMORIENT_PORTRAIT,
                    p::DMDUP_SIMPLEX},
        DevmodeCase{"LowerCasePaperLandscape",
                    R"({"paper_size": "a5", "orientation": "landscape"})", "one_side",
                    p::DMPAPER_A5, p::DMORIENT_LANDSCAPE, p::DMDUP_SIMPLEX},
        DevmodeCase{"ShortEdge", R"({"paper_size": "A6", "sides_mode": "two_sides_short"})",
                    "one_side", p::DMPAPER_A6, p::DMORIENT_PORTRAIT, p::DMDUP_HORIZONTAL},
        DevmodeCase{"SidesArgumentFillsMissingSetting", R"({})", "two_sides_long", p::DMPAPER_A4,
                    p::DMORIENT_PORTRAIT, p::DMDUP_VERTICAL},
        DevmodeCase{"SettingBeatsSidesArgument", R"({"sides_mode": "one_side"})", "two_sides_long",
                    p::DMPAPER_A4, p::DMORIENT_PORTRAIT, p::DMDUP_SIMPLEX}),
    CaseName());

struct RefusalCase {
    const char* name;
    const char* settings;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each one
    // edits the script it is given.
    void (*driver)(PrinterScript&);
};

class DriverRefusalTest : public SpoolingTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal has to surface before anything reaches the spooler: no CreateDC call is made and no
// spool start is reported.
TEST_P(DriverRefusalTest, FailsBeforeAnyDeviceContext) {
    printing.update_printer("Office", GetParam().driver);
    PrintRequest r = request(pdf(1));
    r.settings = Json::parse(GetParam().settings);

    EXPECT_EQ(failure_of<std::runtime_error>([&] { print(r); }), DRIVER_REFUSED);
    EXPECT_EQ(printing.calls("CreateDC"), 0);
    EXPECT_TRUE(spool_started.empty());
}

// The first six drivers each change one value the service wrote, and the last two leave the values
// alone but return -1 or 0. Since 0 is refused too, checking for a negative result would not be
// enough.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverRefusalTest,
    ::testing::Values(RefusalCase{"DropsDuplex", R"({"sides_mode": "two_sides_long"})",
                                  [](PrinterScript& s) {
                                      s.driver_merge = [](p::DEVMODE& d) {
                                          d.dmDuplex = p::DMDUP_SIMPLEX;
                                      };
                                  }},
                      RefusalCase{"DropsColour", R"({"print_type": "color"})",
                                  [](PrinterScript& s) {
                                      s.driver_merge = [](p::DEVMODE& d) {
                                          d.dmColor = p::DMCOLOR_MONOCHROME;
                                      };
                                  }},
                      RefusalCase{"ReplacesPaper", R"({"paper_size": "Letter"})",
                                  [](PrinterScript& s) {
                                      s.driver_merge = [](p::DEVMODE& d) {
                                          d.dmPaperSize = p::DMPAPER_A4;
                                      };
                                  }},
                      RefusalCase{"TurnsOrientation", R"({"orientation": "landscape"})",
                                  [](PrinterScript& s) {
                                      s.driver_merge = [](p::DEVMODE& d) {
                                          d.dmOrientation = p::DMORIENT_PORTRAIT;
                                      };
                                  }},
                      RefusalCase{"KeepsItsOwnCopies", R"({"copies": 2})",
                                  [](PrinterScript& s) {
                                      // The driver's 2 equals the copies in the settings but not
                                      // the 1 written into the DEVMODE. The comparison must
                                      // therefore be with the written value; accepting 2 would
                                      // multiply the copies already spooled as sides.
                                      s.driver_merge = [](p::DEVMODE& d) { d.dmCopies = 2; };
                                  }},
                      RefusalCase{"ChangesScale", R"({})",
                                  [](PrinterScript& s) {
                                      // The settings are empty here, yet the change is refused,
                                      // because a scale of 100 is written and confirmed even when
                                      // nobody asked for it.
                                      s.driver_merge = [](p::DEVMODE& d) { d.dmScale = 90; };
                                  }},
                      RefusalCase{"AnswersNotOk", R"({})",
                                  [](PrinterScript& s) { s.document_properties_result = -1; }},
                      RefusalCase{"AnswersZero", R"({})",
                                  [](PrinterScript& s) { s.document_properties_result = 0; }}),
    CaseName());

// The counterpart to the refusals: a driver may change members the service does not write, and its
// version is the one that must be printed.
TEST_F(SpoolingTest, DriverChangesToOtherFieldsAreKeptAndPrinted) {
    printing.update_printer("Office", [](PrinterScript& s) {
        s.driver_merge = [](p::DEVMODE& d) {
            d.dmPaperLength = 1234;
            // Makes the private data one byte longer, so the test fails if the service prints with
            // the buffer it sent instead of the one it got back.
            d.driver.push_back(0x42);
        };
    });

    print(request(pdf(1)));

    const SpoolDocument document = only_document();
    EXPECT_EQ(document.devmode.dmPaperLength, 1234);
    EXPECT_EQ(document.devmode.driver.back(), 0x42);
    EXPECT_EQ(document.end, DocumentEnd::ended);
}

// Same cause as DevmodeOfAPrinterWithoutOneFails, but through print, to show that the failure
// comes before a device context is created.
TEST_F(SpoolingTest, PrinterWithoutDevmodeFailsBeforeAnyDeviceContext) {
    printing.update_printer("Office", [](PrinterScript& s) { s.info.pDevMode.reset(); });
    PrintRequest r = request(pdf(1));

    EXPECT_EQ(failure_of<std::runtime_error>([&] { print(r); }), NO_DEVMODE);
    EXPECT_EQ(printing.calls("CreateDC"), 0);
}

} // namespace
} // namespace orvik::testing
