// Printer rows, the printer list and the default printer over the scripted
// printing interface.
#include "printing/printing_fixtures.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// Gives the row expected for a printer that cannot be read: it still has the usual members,
// holding zero, false or an empty list, and capabilities_known false tells it from a readable idle
// printer. There is no is_default here, because only the rows of get_printers carry it; a list
// test has to add it.
Json failure_row(const std::string& name) {
    Json row = Json::object();
    row["name"] = name;
    row["status"] = 0;
    row["jobs"] = 0;
    row["color"] = false;
    row["duplex"] = false;
    row["paper_sizes"] = Json::array();
    row["capabilities_known"] = false;
    return row;
}

// Keeps the order in which the row iterates its members, so a comparison with a fixed list checks
// the order as well as the presence of the members.
std::vector<std::string> member_names(const Json& row) {
    std::vector<std::string> names;
    for (const auto& item : row.items()) {
        names.push_back(item.key());
    }
    return names;
}

// Uses at() and get, which throw when the name is absent or not a string, so a malformed row fails
// the test instead of being skipped.
std::vector<std::string> row_names(const std::vector<Json>& rows) {
    std::vector<std::string> names;
    for (const Json& row : rows) {
        names.push_back(row.at("name").get<std::string>());
    }
    return names;
}

using DiscoveryTest = PrintingTest;

TEST_F(DiscoveryTest, RowCarriesTheQueueStateAndCapabilitiesInOrder) {
    PrinterScript script = capable_printer("Office");
    // Two flags are set at once, 0x10 for paper out and 0x80 for offline, so the 0x90 expected
    // below shows that the whole mask reaches the row and not just one state.
    script.info.Status = p::PRINTER_STATUS_PAPER_OUT | p::PRINTER_STATUS_OFFLINE;
    script.info.cJobs = 3;
    // The port is not a member of the row; it only shows up in the capability queries checked at
    // the end.
    script.info.pPortName = "IP_10.0.0.7";
    printing.add_printer("Office", script);

    const Json row = service().get_printer_info("Office");

    // Compared as a list because the order of the members is part of what callers get.
    EXPECT_EQ(member_names(row),
              (std::vector<std::string>{"name", "status", "jobs", "color", "duplex", "paper_sizes",
                                        "capabilities_known"}));
    EXPECT_EQ(row.at("name"), "Office");
    EXPECT_EQ(row.at("status"), 0x90);
    EXPECT_EQ(row.at("jobs"), 3);
    EXPECT_EQ(row.at("color"), true);
    EXPECT_EQ(row.at("duplex"), true);
    EXPECT_EQ(row.at("paper_sizes"), Json::parse(R"(["A3", "A4", "Letter"])"));
    EXPECT_EQ(row.at("capabilities_known"), true);

    // The driver is asked about its defaults under the requested name and the printer's port.
    const std::vector<CapabilityQuery> queries = printing.capability_queries();
    // Without this check the loop below would pass on an empty list and prove nothing about the
    // queries.
    ASSERT_FALSE(queries.empty());
    for (const CapabilityQuery& query : queries) {
        EXPECT_EQ(query.device, "Office");
        EXPECT_EQ(query.port, "IP_10.0.0.7");
    }
}

// The printer is opened under a lower-case server name while its own info spells the server in
// capitals. The row has to carry the spelling from the info, not the one that was asked for.
TEST_F(DiscoveryTest, RowIsNamedAsTheSpoolerNamesThePrinter) {
    PrinterScript script = capable_printer("\\\\PRINT01\\Office");
    printing.add_printer("\\\\print01\\Office", script);

    EXPECT_EQ(service().get_printer_info("\\\\print01\\Office").at("name"), "\\\\PRINT01\\Office");
}

TEST_F(DiscoveryTest, MissingMembersOfThePrinterInfoFallBack) {
    PrinterScript script = capable_printer("Office");
    // These members are optional, and an empty one stands for a value the spooler did not give.
    // The name then falls back to the requested one, and status and jobs fall back to 0 instead of
    // making the call fail.
    script.info.pPrinterName.reset();
    script.info.Status.reset();
    script.info.cJobs.reset();
    printing.add_printer("Office", script);

    const Json row = service().get_printer_info("Office");

    EXPECT_EQ(row.at("name"), "Office");
    EXPECT_EQ(row.at("status"), 0);
    EXPECT_EQ(row.at("jobs"), 0);
}

struct PaperCase {
    const char* name;
    std::optional<std::vector<std::string>> driver_names; // none: the query fails
    std::vector<std::string> expected;
};

class PaperSizesTest : public DiscoveryTest, public ::testing::WithParamInterface<PaperCase> {};

TEST_P(PaperSizesTest, KnownSizesSortedWithoutRepeats) {
    PrinterScript script = capable_printer("Office");
    // Replaces the paper names of an otherwise capable printer, so the cases differ only in what
    // the driver answers here.
    script.paper_names = GetParam().driver_names;
    printing.add_printer("Office", script);

    const Json row = service().get_printer_info("Office");

    EXPECT_EQ(row.at("paper_sizes").get<std::vector<std::string>>(), GetParam().expected);
    // Holds for the failing query too: a printer without readable paper names still counts as
    // known, because its DEVMODE is there.
    EXPECT_EQ(row.at("capabilities_known"), true);
}

// In the first case " a3 " becomes A3 once blanks and case are ignored, the second A4 is dropped
// as a repeat, and "A4 Small" and "Legal" match no known size, which leaves A3, A4, Letter after
// sorting. A name has to match as a whole: "A 4" counts as A4, but "Letter Small" is not Letter.
// An empty answer and a failed query both end in an empty list.
INSTANTIATE_TEST_SUITE_P(
    DriverPaperNames, PaperSizesTest,
    ::testing::Values(
        PaperCase{"MixedWithUnknownAndRepeats",
                  std::vector<std::string>{"Letter", "A4", "A4 Small", " a3 ", "Legal", "A4"},
                  {"A3", "A4", "Letter"}},
        PaperCase{"BlanksInsideAName", std::vector<std::string>{"A 4"}, {"A4"}},
        PaperCase{"EveryKnownSizeAnyCase",
                  std::vector<std::string>{"LETTER", "a6", "\tA5\n", "Letter Small", "A3"},
                  {"A3", "A5", "A6", "Letter"}},
        PaperCase{"NoNames", std::vector<std::string>{}, {}},
        PaperCase{"QueryFails", std::nullopt, {}}),
    CaseName());

// Names and codes are parallel lists: the entries at one index describe the same paper. Their
// lengths may differ.
struct PaperCodeCase {
    const char* name;
    std::vector<std::string> driver_names;
    std::optional<std::vector<std::int16_t>> codes; // none: the driver gives no codes
    std::vector<std::string> expected;
};

class PaperCodesTest : public DiscoveryTest, public ::testing::WithParamInterface<PaperCodeCase> {};

// The codes are the DEVMODE's own facts; names only fill in where a paper has
// no code of ours.
TEST_P(PaperCodesTest, CodesFirstNamesWhereNoCodeIsKnown) {
    PrinterScript script = capable_printer("Office");
    script.paper_names = GetParam().driver_names;
    script.paper_codes = GetParam().codes;
    printing.add_printer("Office", script);

    const Json row = service().get_printer_info("Office");

    EXPECT_EQ(row.at("paper_sizes").get<std::vector<std::string>>(), GetParam().expected);
}

// "US Letter" counts as Letter only through its code; with no codes at all it is dropped and just
// A4 remains. In the custom case none of the three codes is a known one, so the names decide: A4
// and A6 are kept and "Legal" is not. With more codes than names, the second code has no name
// beside it and still gives A3, so the codes must not be cut to the number of names.
INSTANTIATE_TEST_SUITE_P(
    DriverPaperCodes, PaperCodesTest,
    ::testing::Values(PaperCodeCase{"LetterNamedUsLetter",
                                    {"US Letter", "A4"},
                                    std::vector<std::int16_t>{p::DMPAPER_LETTER, p::DMPAPER_A4},
                                    {"A4", "Letter"}},
                      PaperCodeCase{"LocalNamesOfKnownCodes",
                                    {"رسالة", "Format A3", "A5 (148 x 210 mm)"},
                                    std::vector<std::int16_t>{p::DMPAPER_LETTER, p::DMPAPER_A3,
                                                              p::DMPAPER_A5},
                                    {"A3", "A5", "Letter"}},
                      PaperCodeCase{"CustomCodeFallsBackToTheName",
                                    {"A4", "Legal", "A6"},
                                    std::vector<std::int16_t>{256, 5, 257},
                                    {"A4", "A6"}},
                      PaperCodeCase{"NoCodesAtAll", {"US Letter", "A4"}, std::nullopt, {"A4"}},
                      PaperCodeCase{"MoreCodesThanNames",
                                    {"A4"},
                                    std::vector<std::int16_t>{p::DMPAPER_A4, p::DMPAPER_A3},
                                    {"A3", "A4"}}),
    CaseName());

// The two dm_ values are used only when has_devmode is true; cases without a DEVMODE pass 0 for
// them.
struct CapabilityCase {
    const char* name;
    bool has_devmode;
    std::int16_t dm_color;
    std::int16_t dm_duplex;
    std::optional<int> colour_answer; // none: the query fails
    std::optional<int> duplex_answer;
    bool color;
    bool duplex;
};

class CapabilityFallbackTest : public DiscoveryTest,
                               public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CapabilityFallbackTest, DriverAnswerOrDevmode) {
    const CapabilityCase& c = GetParam();
    PrinterScript script = capable_printer("Office");
    // The DEVMODE is either given the case's values or removed entirely, which is the situation
    // where nothing but the driver's answers is left.
    if (c.has_devmode) {
        script.info.pDevMode->dmColor = c.dm_color;
        script.info.pDevMode->dmDuplex = c.dm_duplex;
    } else {
        script.info.pDevMode.reset();
    }
    // Starts from no answers, so a capability that is not put back below stands for a query that
    // fails.
    script.capabilities.clear();
    // Tests whether there is an answer, not its value: a 0 is stored as a real "no", which the
    // service must tell apart from a failed query.
    if (c.colour_answer) {
        script.capabilities[p::DC_COLORDEVICE] = *c.colour_answer;
    }
    if (c.duplex_answer) {
        script.capabilities[p::DC_DUPLEX] = *c.duplex_answer;
    }
    // With the names query failing as well, the expected paper list is empty in each case.
    script.paper_names.reset();
    printing.add_printer("Office", script);

    const Json row = service().get_printer_info("Office");

    EXPECT_EQ(row.at("color"), c.color);
    EXPECT_EQ(row.at("duplex"), c.duplex);
    EXPECT_EQ(row.at("paper_sizes"), Json::array());
    // The flag follows the DEVMODE alone. In NoDevmodeDriverAnswers the driver answers both
    // queries, so color and duplex are true, yet the capabilities are still reported as not known.
    EXPECT_EQ(row.at("capabilities_known"), c.has_devmode);
}

// The order of preference is the driver's answer, then the DEVMODE, then false. A duplex answer of
// 2 counts as true, and vertical and horizontal duplex both count as two-sided. In the last case
// the driver's two zeros override a DEVMODE that says colour and vertical duplex.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, CapabilityFallbackTest,
    ::testing::Values(CapabilityCase{"NoDevmodeQueriesFail", false, 0, 0, std::nullopt,
                                     std::nullopt, false, false},
                      CapabilityCase{"NoDevmodeDriverAnswers", false, 0, 0, 1, 2, true, true},
                      CapabilityCase{"DevmodeColourAndVertical", true, p::DMCOLOR_COLOR,
                                     p::DMDUP_VERTICAL, std::nullopt, std::nullopt, true, true},
                      CapabilityCase{"DevmodeHorizontal", true, p::DMCOLOR_MONOCHROME,
                                     p::DMDUP_HORIZONTAL, std::nullopt, std::nullopt, false, true},
                      CapabilityCase{"DevmodeMonochromeSimplex", true, p::DMCOLOR_MONOCHROME,
                                     p::DMDUP_SIMPLEX, std::nullopt, std::nullopt, false, false},
                      CapabilityCase{"DriverAnswerBeatsDevmode", true, p::DMCOLOR_COLOR,
                                     p::DMDUP_VERTICAL, 0, 0, false, false}),
    CaseName());

struct UnreadableCase {
    const char* name;
    // A plain function pointer, so the lambdas of the cases must not capture anything. Each one
    // breaks a single step of a printer that would otherwise be readable.
    void (*script)(PrinterScript&);
};

class UnreadablePrinterTest : public DiscoveryTest,
                              public ::testing::WithParamInterface<UnreadableCase> {};

// The whole row is compared, so nothing read before the failure may leak into it, and the error
// must not escape as an exception.
TEST_P(UnreadablePrinterTest, GivesTheFailureRow) {
    PrinterScript script = capable_printer("Office");
    GetParam().script(script);
    printing.add_printer("Office", script);

    EXPECT_EQ(service().get_printer_info("Office"), failure_row("Office"));
}

// The cases fail at opening, reading and closing. The last one matters most: the data has already
// been read by then, and a failing close still turns the result into the failure row.
INSTANTIATE_TEST_SUITE_P(
    Failures, UnreadablePrinterTest,
    ::testing::Values(
        UnreadableCase{"OpenPrinterFails",
                       [](PrinterScript& s) { s.open_error = p::ERROR_ACCESS_DENIED; }},
        UnreadableCase{"GetPrinterFails",
                       [](PrinterScript& s) { s.get_printer_error = p::ERROR_GEN_FAILURE; }},
        UnreadableCase{"ClosePrinterFails",
                       [](PrinterScript& s) { s.close_error = p::ERROR_INVALID_HANDLE; }}),
    CaseName());

// No printer is added, so the open itself has to fail. The name is not ASCII and must come back in
// the row unchanged.
TEST_F(DiscoveryTest, UnknownPrinterGivesTheFailureRowWithItsName) {
    EXPECT_EQ(service().get_printer_info("طابعة غير موجودة"), failure_row("طابعة غير موجودة"));
}

TEST_F(DiscoveryTest, ListsEveryPrinterOnceInTheSpoolersOrder) {
    printing.add_printer("Office", capable_printer("Office"));
    printing.add_printer("Label", capable_printer("Label"));
    // A connection repeating a local printer, an empty entry, and a name that
    // differs only in case (no such printer: its row is the failure row).
    printing.set_enumeration({"Label", "Office", "Label", "", "office"});
    printing.set_default_printer("Office");

    const std::vector<Json> rows = service().get_printers();

    EXPECT_EQ(row_names(rows), (std::vector<std::string>{"Label", "Office", "office"}));
    // Stops the test here when the count is wrong, since the lines below index the rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(member_names(rows[0]),
              (std::vector<std::string>{"name", "status", "jobs", "color", "duplex", "paper_sizes",
                                        "capabilities_known", "is_default"}));
    EXPECT_EQ(rows[0].at("is_default"), false);
    EXPECT_EQ(rows[1].at("is_default"), true);
    // The default is matched by exact spelling too, so "office" is not marked although it differs
    // from the default only in case.
    EXPECT_EQ(rows[2].at("is_default"), false);
    Json expected_failure = failure_row("office");
    expected_failure["is_default"] = false;
    EXPECT_EQ(rows[2], expected_failure);
    // A single entry means the spooler was enumerated once with both flags combined, not once for
    // each kind of printer.
    EXPECT_EQ(printing.last_enumeration_flags(),
              (std::vector<std::uint32_t>{p::PRINTER_ENUM_LOCAL | p::PRINTER_ENUM_CONNECTIONS}));
}

TEST_F(DiscoveryTest, WithoutADefaultPrinterNoRowIsTheDefault) {
    printing.add_printer("Office", capable_printer("Office"));
    printing.add_printer("Label", capable_printer("Label"));
    printing.set_default_printer(std::nullopt);
    PrinterService printers = service();

    // Having no default is reported as an empty string, not as an error.
    EXPECT_EQ(printers.get_default_printer(), "");
    const std::vector<Json> rows = printers.get_printers();
    // Keeps the loop below from passing on an empty list.
    ASSERT_EQ(rows.size(), 2u);
    for (const Json& row : rows) {
        EXPECT_EQ(row.at("is_default"), false) << row.dump();
    }
}

TEST_F(DiscoveryTest, DefaultPrinterIsNamed) {
    printing.set_default_printer("Label");
    EXPECT_EQ(service().get_default_printer(), "Label");
}

// A printer and a default are both set up, so the empty list can only come from the failed
// enumeration, which is swallowed rather than thrown.
TEST_F(DiscoveryTest, FailingEnumerationGivesNoPrinters) {
    printing.add_printer("Office", capable_printer("Office"));
    printing.set_default_printer("Office");
    printing.fail_enumeration(p::ERROR_GEN_FAILURE);

    EXPECT_TRUE(service().get_printers().empty());
}

// Without the printing interface each query gives its ordinary empty answer: no default, no rows,
// and for a named printer the same failure row as for an unreadable one.
TEST_F(DiscoveryTest, MissingInterfaceGivesNothingAndNeverFails) {
    PrinterService printers = service_without_interface();

    EXPECT_EQ(printers.get_default_printer(), "");
    EXPECT_TRUE(printers.get_printers().empty());
    EXPECT_EQ(printers.get_printer_info("Office"), failure_row("Office"));
}

} // namespace
} // namespace orvik::testing
