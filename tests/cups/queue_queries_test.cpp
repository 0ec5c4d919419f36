// Queues over CUPS: listing, the default, GetPrinter, capabilities, the
// driver's merge, and a scheduler that is gone.
#include "cups/cups_test.hpp"
#include "services/printing/printer_service.hpp"
#include "support/temp_dir.hpp"

#include <cups/cups.h>

#include <fstream>
#include <ostream>
#include <thread>

namespace orvik::testing {
namespace {

using namespace platform;

// Keeps the listing's order and any duplicates, so comparing the result with a vector checks the
// order and the count as well as the names.
std::vector<std::string> names_of(const std::vector<PRINTER_INFO_1>& printers) {
    std::vector<std::string> names;
    for (const auto& printer : printers) {
        names.push_back(printer.pName);
    }
    return names;
}

// Asks libcups directly, without going through the API under test. The destination list includes
// the instances from the lpoptions file as the calling thread sees it, so the answer holds only
// for that thread.
bool dests_have_instance(const char* queue, const char* instance) {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // The result points into the dests array, so it is reduced to a bool before the array is
    // freed.
    const bool found = cupsGetDest(queue, instance, count, dests) != nullptr;
    cupsFreeDests(count, dests);
    return found;
}

using CupsQueueTest = CupsTest;

TEST_F(CupsQueueTest, EnumPrintersListsTheQueuesInServerOrderWithoutInstances) {
    // An lpoptions instance of the colour queue, as a user's lpoptions file
    // holds it. libcups reads HOME once per thread, so the listing runs on a
    // thread started after HOME points at that file.
    const TempDir home("orvik-home-");
    // An ofstream creates the file but not its directory, so without this step the write below
    // would fail silently.
    std::filesystem::create_directory(home.path() / ".cups");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // thread that reads the file starts.
    std::ofstream(home.path() / ".cups" / "lpoptions")
        << "Dest orvik-colour/draft sides=one-sided\n";
    const ScopedEnv home_env("HOME", home.path().string());

    // Both are written by the thread and read only after join(), which is why they need no lock.
    bool instance_seen = false;
    std::vector<PRINTER_INFO_1> printers;
    // The probe and the listing share one thread and so one reading of HOME. What the probe sees
    // is therefore what the listing had to filter.
    std::thread lister([&] {
        instance_seen = dests_have_instance(PrivateCups::COLOUR_QUEUE, "draft");
        printers = api().EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS);
    });
    lister.join();

    // Guards against an empty pass: had libcups never read the file, the listing would lack the
    // instance without EnumPrinters having dropped anything.
    ASSERT_TRUE(instance_seen) << "the lpoptions instance did not reach libcups";
    EXPECT_EQ(names_of(printers),
              (std::vector<std::string>{PrivateCups::COLOUR_QUEUE, PrivateCups::GREY_QUEUE,
                                        PrivateCups::PAPER_OUT_QUEUE, PrivateCups::SIMPLEX_QUEUE,
                                        PrivateCups::SLOW_QUEUE}));
}

// The order matters: the first call needs a server that has no default yet, and set_default then
// changes that same server.
TEST_F(CupsQueueTest, GetDefaultPrinterNamesTheServersDefaultAndFailsWithoutOne) {
    EXPECT_THROW(api().GetDefaultPrinter(), WindowsError);
    cups().set_default(PrivateCups::SIMPLEX_QUEUE);
    EXPECT_EQ(api().GetDefaultPrinter(), PrivateCups::SIMPLEX_QUEUE);
}

// The error code is part of the expectation, so the exception is caught and inspected, where
// EXPECT_THROW would check only its type.
TEST_F(CupsQueueTest, OpenPrinterRefusesAQueueTheServerDoesNotKnow) {
    try {
        api().OpenPrinter("orvik-colour/draft");
        FAIL() << "an instance name was opened";
    } catch (const WindowsError& error) {
        EXPECT_EQ(error.code(), ERROR_INVALID_PRINTER_NAME) << error.what();
    }
}

// One row per queue: the driver name and the devmode values that GetPrinter must report before
// anybody has chosen anything.
struct QueueDefaults {
    const char* queue;
    const char* driver;
    std::int16_t paper;
    const char* form;
    std::int16_t orientation;
    std::int16_t color;
    std::int16_t duplex;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const QueueDefaults& defaults) {
    return out << defaults.queue;
}

// Adds only the parameter interface to the fixture. TestWithParam would bring in a second
// ::testing::Test base beside the one from CupsTest.
class CupsQueueDefaultsTest : public CupsTest,
                              public ::testing::WithParamInterface<QueueDefaults> {};

TEST_P(CupsQueueDefaultsTest, GetPrinterGivesTheQueueAndADevmodeOfItsDefaults) {
    const QueueDefaults& expected = GetParam();
    const OpenedQueue printer(api(), expected.queue);
    const PRINTER_INFO_2 info = api().GetPrinter(printer.get());

    EXPECT_EQ(info.pPrinterName, expected.queue);
    EXPECT_EQ(info.pPortName, test_device::printing());
    EXPECT_EQ(info.pDriverName, expected.driver);
    EXPECT_EQ(info.Status, 0u);
    EXPECT_EQ(info.cJobs, 0u);
    // Must be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(info.pDevMode.has_value());
    const DEVMODE& devmode = *info.pDevMode;
    EXPECT_EQ(devmode.dmPaperSize, expected.paper);
    EXPECT_EQ(devmode.dmFormName, expected.form);
    EXPECT_EQ(devmode.dmOrientation, expected.orientation);
    EXPECT_EQ(devmode.dmColor, expected.color);
    EXPECT_EQ(devmode.dmDuplex, expected.duplex);
    EXPECT_EQ(devmode.dmCopies, 1);
    EXPECT_EQ(devmode.dmScale, 100);
    // The values above count only if dmFields marks them as set. Masking first lets the driver set
    // further bits without failing the test.
    const std::uint32_t fields =
        DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_SCALE | DM_COLOR | DM_DUPLEX | DM_FORMNAME;
    EXPECT_EQ(devmode.dmFields & fields, fields);
}

// The grey queue differs from the other two in paper, orientation, colour and duplex, so an answer
// with fixed A4 portrait defaults would fail on it.
INSTANTIATE_TEST_SUITE_P(
    Queues, CupsQueueDefaultsTest,
    ::testing::Values(QueueDefaults{PrivateCups::COLOUR_QUEUE, "Orvik Colour Duplex", DMPAPER_A4,
                                    "A4", DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX},
                      QueueDefaults{PrivateCups::SIMPLEX_QUEUE, "Orvik Colour Simplex", DMPAPER_A4,
                                    "A4", DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX},
                      QueueDefaults{PrivateCups::GREY_QUEUE, "Orvik Grey Duplex", DMPAPER_LETTER,
                                    "Letter", DMORIENT_LANDSCAPE, DMCOLOR_MONOCHROME,
                                    DMDUP_HORIZONTAL}));

// color and duplex are the literal return values, 1 or 0. The size of papers is also the expected
// return value of both paper queries.
struct Capabilities {
    const char* queue;
    int color;
    int duplex;
    std::vector<std::string> papers;
};

std::ostream& operator<<(std::ostream& out, const Capabilities& capabilities) {
    return out << capabilities.queue;
}

class CupsCapabilitiesTest : public CupsTest, public ::testing::WithParamInterface<Capabilities> {};

// For colour and duplex the return value is the answer itself and no output is passed. For papers
// it is the count, and the entries arrive in the vector.
TEST_P(CupsCapabilitiesTest, DeviceCapabilitiesReportColourDuplexAndPaperNames) {
    const Capabilities& expected = GetParam();
    const std::string port = test_device::printing();
    EXPECT_EQ(api().DeviceCapabilities(expected.queue, port, DC_COLORDEVICE, nullptr),
              expected.color);
    EXPECT_EQ(api().DeviceCapabilities(expected.queue, port, DC_DUPLEX, nullptr), expected.duplex);
    std::vector<std::string> names;
    EXPECT_EQ(api().DeviceCapabilities(expected.queue, port, DC_PAPERNAMES, &names),
              static_cast<int>(expected.papers.size()));
    EXPECT_EQ(names, expected.papers);
    // DC_PAPERS: one code per name, in the same order; 0 for a medium without one.
    std::vector<std::int16_t> codes;
    EXPECT_EQ(api().DevicePaperCodes(expected.queue, port, codes),
              static_cast<int>(expected.papers.size()));
    // The loop indexes both vectors by the same i, so unequal sizes must end the test here.
    ASSERT_EQ(codes.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An underscore marks a name that stayed a keyword: "na_legal_8.5x14in" must have code 0,
        // while "A4" must have the code paper_code gives for it.
        EXPECT_EQ(codes[i], names[i].find('_') == std::string::npos ? paper_code(names[i]) : 0)
            << names[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, CupsCapabilitiesTest,
    ::testing::Values(
        Capabilities{PrivateCups::COLOUR_QUEUE, 1, 1, {"A3", "A4", "A5", "A6", "Letter"}},
        // A medium outside the five keeps its keyword.
        Capabilities{
            PrivateCups::SIMPLEX_QUEUE, 1, 0, {"A4", "A5", "A6", "Letter", "na_legal_8.5x14in"}},
        Capabilities{PrivateCups::GREY_QUEUE, 0, 1, {"A3", "A4", "A5", "A6", "Letter"}}));

// Failure is -1 and no exception. It has to differ from 0, which is a valid answer, as for duplex
// on the simplex queue.
TEST_F(CupsQueueTest, DeviceCapabilitiesOfAnUnknownQueueFail) {
    for (const std::uint16_t capability : {DC_COLORDEVICE, DC_DUPLEX, DC_PAPERNAMES}) {
        std::vector<std::string> names;
        EXPECT_EQ(api().DeviceCapabilities("no-such-queue", "", capability, &names), -1)
            << capability;
    }
    std::vector<std::int16_t> codes;
    EXPECT_EQ(api().DevicePaperCodes("no-such-queue", "", codes), -1);
}

// requested goes into DocumentProperties and merged is what must come back; a field that is equal
// in both has to survive the merge.
struct MergeCase {
    const char* name;
    const char* queue;
    PrintChoice requested;
    PrintChoice merged;
};

std::ostream& operator<<(std::ostream& out, const MergeCase& merge) {
    return out << merge.name;
}

class CupsMergeTest : public CupsTest, public ::testing::WithParamInterface<MergeCase> {};

// With both buffer flags the one devmode is input and output, so the checks below read the object
// that carried the request.
TEST_P(CupsMergeTest, DocumentPropertiesReplacesWhatTheQueueCannotDoByItsDefault) {
    const MergeCase& merge = GetParam();
    DEVMODE devmode = devmode_for(merge.queue, merge.requested);
    const OpenedQueue printer(api(), merge.queue);
    ASSERT_EQ(
        api().DocumentProperties(printer.get(), merge.queue, devmode, DM_IN_BUFFER | DM_OUT_BUFFER),
        IDOK);
    EXPECT_EQ(devmode.dmPaperSize, merge.merged.paper);
    EXPECT_EQ(devmode.dmOrientation, merge.merged.orientation);
    EXPECT_EQ(devmode.dmColor, merge.merged.color);
    EXPECT_EQ(devmode.dmDuplex, merge.merged.duplex);
    EXPECT_EQ(devmode.dmCopies, 1);
    EXPECT_EQ(devmode.dmScale, 100);
}

// Serves as request and as expectation: the colour queue offers A3, colour and duplex, so nothing
// may be replaced.
constexpr PrintChoice EVERYTHING_ASKED = {DMPAPER_A3, DMORIENT_LANDSCAPE, DMCOLOR_COLOR,
                                          DMDUP_HORIZONTAL};

// Only the unsupported field falls back. The simplex queue turns A3 into its default A4 and
// vertical duplex into simplex, but keeps colour. The grey queue turns colour into monochrome yet
// keeps vertical duplex and portrait, although its own defaults are horizontal and landscape.
// Paper code 5 becomes Letter, that queue's default.
INSTANTIATE_TEST_SUITE_P(
    Queues, CupsMergeTest,
    ::testing::Values(
        MergeCase{"supported_values_stay", PrivateCups::COLOUR_QUEUE, EVERYTHING_ASKED,
                  EVERYTHING_ASKED},
        MergeCase{"no_duplex_and_no_a3",
                  PrivateCups::SIMPLEX_QUEUE,
                  {DMPAPER_A3, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_VERTICAL},
                  {DMPAPER_A4, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX}},
        MergeCase{"no_colour",
                  PrivateCups::GREY_QUEUE,
                  {DMPAPER_A5, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_VERTICAL},
                  {DMPAPER_A5, DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, DMDUP_VERTICAL}},
        MergeCase{"unknown_paper_code",
                  PrivateCups::GREY_QUEUE,
                  {5, DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, DMDUP_SIMPLEX},
                  {DMPAPER_LETTER, DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, DMDUP_SIMPLEX}}),
    [](const ::testing::TestParamInfo<MergeCase>& param_info) { return param_info.param.name; });

// The queue is opened and the devmode built while the server still runs, so the later failures
// come from the calls under test and not from the preparation.
TEST_F(CupsQueueTest, AStoppedSchedulerFailsEveryQueryInsteadOfAnsweringEmpty) {
    const OpenedQueue printer(api(), PrivateCups::COLOUR_QUEUE);
    DEVMODE devmode = devmode_for(PrivateCups::COLOUR_QUEUE, {});
    cups().stop();

    // An empty list would read as a machine without printers, so the listing has to throw.
    EXPECT_THROW(api().EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS), WindowsError);
    EXPECT_THROW(api().GetDefaultPrinter(), WindowsError);
    EXPECT_THROW(api().OpenPrinter(PrivateCups::COLOUR_QUEUE), WindowsError);
    EXPECT_THROW(api().GetPrinter(printer.get()), WindowsError);
    // From here the calls differ in how they report failure: DeviceCapabilities returns -1,
    // DocumentProperties something other than IDOK, SetJob false, while CreateDC and GetJob throw.
    EXPECT_EQ(api().DeviceCapabilities(PrivateCups::COLOUR_QUEUE, "", DC_COLORDEVICE, nullptr), -1);
    EXPECT_NE(api().DocumentProperties(printer.get(), PrivateCups::COLOUR_QUEUE, devmode,
                                       DM_IN_BUFFER | DM_OUT_BUFFER),
              IDOK);
    EXPECT_THROW(api().CreateDC("WINSPOOL", PrivateCups::COLOUR_QUEUE, devmode), WindowsError);
    EXPECT_FALSE(api().SetJob(printer.get(), 1, JOB_CONTROL_CANCEL));
    // Not the codes of a job that left the queue: following must not take
    // an unreachable server for a printed job.
    try {
        api().GetJob(printer.get(), 1);
        FAIL() << "GetJob answered without a server";
    } catch (const WindowsError& error) {
        EXPECT_NE(error.code(), ERROR_NOT_FOUND) << error.what();
        EXPECT_NE(error.code(), ERROR_INVALID_PARAMETER) << error.what();
    }
}

} // namespace
} // namespace orvik::testing
