/*
 * Checks two functions that work on normalized print settings: same_layout_settings, which
 * compares two records by their layout members, and validate_printer_settings, which holds one
 * record against a printer list and throws SettingsError when the named printer lacks something
 * the job needs. Raw settings pass through normalize_settings first, so the printer cases see
 * filled-in defaults and the values a booklet forces. Refusals are compared as whole message
 * texts, and a call that returns normally is turned into a fixed acceptance marker.
 */
#include "agent/settings/print_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

// Maps both outcomes to one string so that accepting and refusing cases share a single comparison.
// Any exception other than SettingsError leaves the helper and fails the test.
std::string refusal_of(const Json& printers, const std::string& name, const Json& settings) {
    try {
        validate_printer_settings(printers, name, settings);
    } catch (const SettingsError& error) {
        return error.what();
    }
    return "<accepted>";
}

Json printer_row(const char* name, bool known, bool color, bool duplex, Json paper_sizes) {
    return Json{{"name", name},
                {"status", "ready"},
                {"jobs", 0},
                {"color", color},
                {"duplex", duplex},
                {"paper_sizes", std::move(paper_sizes)},
                {"capabilities_known", known}};
}

TEST(SameLayoutSettings, OnlyLayoutMembersCount) {
    const Json base = normalize_settings(Json::object());
    // Each value differs from its default (copies 1, print_type color, sides_mode one_side), so
    // equality here can only come from the member being left out of the comparison.
    for (const auto& [key, value] : {std::pair<const char*, Json>{"copies", 5},
                                     {"print_type", "bw"},
                                     {"sides_mode", "two_sides_long"}}) {
        Json changed = base;
        changed[key] = value;
        EXPECT_TRUE(same_layout_settings(base, changed)) << key;
    }
    for (const auto key : LAYOUT_SETTING_KEYS) {
        Json changed = base;
        changed[std::string(key)] = "something else";
        EXPECT_FALSE(same_layout_settings(base, changed)) << key;
    }
}

TEST(SameLayoutSettings, NumbersCompareByValueAndMissingIsNull) {
    Json first = normalize_settings(Json{{"scale", 150}});
    Json second = first;
    // An integer 150 and a real 150.0 count as the same scale; the next change, to 151, shows that
    // the value itself is still compared.
    second["scale"] = 150.0;
    EXPECT_TRUE(same_layout_settings(first, second));
    second["scale"] = 151;
    EXPECT_FALSE(same_layout_settings(first, second));

    // The normalized page_range is an empty string, which differs from an absent member. Once the
    // first record holds null instead, absent and null count as equal.
    second = first;
    second.erase("page_range");
    EXPECT_FALSE(same_layout_settings(first, second));
    first["page_range"] = nullptr;
    EXPECT_TRUE(same_layout_settings(first, second));
}

TEST(ValidatePrinterSettings, UnknownCapabilitiesOrMissingPrinterAcceptEverything) {
    // With known capabilities this job would fail every check on the row below: it is in color by
    // default, a booklet forces two-sided printing, and its A3 paper is not in the list.
    const Json settings = normalize_settings(Json{{"booklet", true}, {"booklet_paper_size", "A3"}});
    const Json printers = Json::array({printer_row("Plain", false, false, false, {"A4"})});
    EXPECT_EQ(refusal_of(printers, "Plain", settings), "<accepted>");
    EXPECT_EQ(refusal_of(printers, "Elsewhere", settings), "<accepted>");
    EXPECT_EQ(refusal_of(Json::array(), "Plain", settings), "<accepted>");
}

struct PrinterCase {
    const char* name;
    Json row;
    Json raw_settings;
    std::string expected;
};

class PrinterChecks : public testing::TestWithParam<PrinterCase> {};

TEST_P(PrinterChecks, RefuseWhatThePrinterLacks) {
    const PrinterCase& test_case = GetParam();
    const Json printers = Json::array({test_case.row});
    EXPECT_EQ(
        refusal_of(printers, test_case.row.at("name"), normalize_settings(test_case.raw_settings)),
        test_case.expected);
}

// Cases go through normalization, which explains two of the results. An empty settings object asks
// for color, so a mono printer refuses it. BookletUsesItsPaper asks for A3, but a booklet replaces
// paper_size with booklet_paper_size, A4 by default, so a printer that lists only A3 is refused
// for A4. An empty paper list means that no sizes were declared and accepts any size.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, PrinterChecks,
    testing::Values(
        PrinterCase{"DefaultColorOnMono", printer_row("Mono", true, false, true, Json::array()),
                    Json::object(), "الطابعة لا تدعم الألوان: Mono"},
        PrinterCase{"GreyOnMono", printer_row("Mono", true, false, true, Json::array()),
                    Json{{"print_type", "bw"}}, "<accepted>"},
        PrinterCase{"TwoSidedOnSimplex", printer_row("طابعة", true, true, false, Json::array()),
                    Json{{"sides_mode", "two_sides_long"}},
                    "الطابعة لا تدعم الطباعة على الوجهين: طابعة"},
        PrinterCase{"BookletNeedsDuplex", printer_row("Simplex", true, true, false, Json::array()),
                    Json{{"booklet", true}}, "الطابعة لا تدعم الطباعة على الوجهين: Simplex"},
        PrinterCase{"UndeclaredPaper", printer_row("Office", true, true, true, {"A4", "Letter"}),
                    Json{{"paper_size", "A3"}}, "مقاس A3 غير معلن ضمن مقاسات الطابعة Office"},
        PrinterCase{"BookletUsesItsPaper", printer_row("Office", true, true, true, {"A3"}),
                    Json{{"booklet", true}, {"paper_size", "A3"}},
                    "مقاس A4 غير معلن ضمن مقاسات الطابعة Office"},
        PrinterCase{"DeclaredPaper", printer_row("Office", true, true, true, {"A4", "Letter"}),
                    Json{{"paper_size", "Letter"}, {"sides_mode", "two_sides_short"}},
                    "<accepted>"},
        PrinterCase{"EmptyPaperListAcceptsAny",
                    printer_row("Office", true, true, true, Json::array()),
                    Json{{"paper_size", "A6"}}, "<accepted>"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(ValidatePrinterSettings, TheFirstRowOfThatNameDecides) {
    const Json printers = Json::array({printer_row("Twin", true, false, true, Json::array()),
                                       printer_row("Twin", true, true, true, Json::array())});
    // The second Twin row supports color and would accept the job, so the refusal shows that the
    // search stops at the first match.
    EXPECT_EQ(refusal_of(printers, "Twin", normalize_settings(Json::object())),
              "الطابعة لا تدعم الألوان: Twin");
}

} // namespace
} // namespace orvik
