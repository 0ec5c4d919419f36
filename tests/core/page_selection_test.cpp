/*
 * Checks how selected_pages turns a typed page selection into zero-based page indexes, and how it
 * refuses text it can't use. Two tables drive two parameterised tests: one compares the returned
 * vector, order included, and the other requires an InvalidValueError with an exact message. The
 * refusals fall into two kinds: text of the wrong form, and well-formed numbers outside the
 * document.
 */
#include "common/errors.hpp"
#include "core/pdf_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

struct SelectionCase {
    // Becomes the suffix of the generated test name, so it must be unique within its table and
    // hold only letters, digits and underscores.
    const char* name;
    int page_count;
    std::string value;
    // Zero-based indexes, while value counts pages from 1: "2-6" stands for 1 to 5.
    std::vector<int> expected;
};

class ValidSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ValidSelection, SelectsPagesInOrderOfFirstMention) {
    const auto& c = GetParam();
    EXPECT_EQ(selected_pages(c.page_count, c.value), c.expected);
}

// A range includes both ends, and a page already taken is dropped when it is named again. In
// "5,1-3,2" page 5 gives 4, the range gives 0, 1, 2, and the last part adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidSelection,
    ::testing::Values(SelectionCase{"range", 10, "2-6", {1, 2, 3, 4, 5}},
                      SelectionCase{"empty_means_all", 3, "", {0, 1, 2}},
                      SelectionCase{"blanks_only_means_all", 3, "  \t ", {0, 1, 2}},
                      SelectionCase{"list", 10, "1,3,5,10", {0, 2, 4, 9}},
                      SelectionCase{"arabic_commas", 10, "1\u060C3\u060C5\u060C10", {0, 2, 4, 9}},
                      SelectionCase{
                          "arabic_indic_digits_en_dash", 10, "\u0662\u2013\u0664", {1, 2, 3}},
                      SelectionCase{"extended_digits_em_dash", 10, "\u06F2\u2014\u06F4", {1, 2, 3}},
                      SelectionCase{"repeats_skipped", 10, "5,1-3,2", {4, 0, 1, 2}},
                      SelectionCase{"blanks_around_hyphen", 5, "1 - 3", {0, 1, 2}},
                      SelectionCase{"blanks_around_parts", 5, " 2 , 4 ", {1, 3}},
                      SelectionCase{"single_page_range", 5, "4-4", {3}},
                      SelectionCase{"last_page", 5, "5", {4}},
                      SelectionCase{"unicode_blanks", 5, "\u00A02 -\u20034\u3000", {1, 2, 3}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct RefusalCase {
    const char* name;
    int page_count;
    std::string value;
    std::string message;
};

class RefusedSelection : public ::testing::TestWithParam<RefusalCase> {};

// Expected for malformed text whatever the page count; the range message instead names the
// document's last page.
const std::string FORM = "اكتب الصفحات مثل 2-6 أو 1،3،5،10";

TEST_P(RefusedSelection, FailsWithTheUsersMessage) {
    const auto& c = GetParam();
    try {
        selected_pages(c.page_count, c.value);
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "accepted " << c.value;
    } catch (const InvalidValueError& error) {
        EXPECT_EQ(error.what(), c.message);
    }
}

// Parts are judged from left to right and the first bad one decides the message: "20,x" reports
// the range, "x,20" the form. A number too long for a 64-bit integer must still count as out of
// range, not as malformed.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefusedSelection,
    ::testing::Values(
        RefusalCase{"two_hyphens", 10, "1-3-5", FORM}, RefusalCase{"sign", 10, "+1", FORM},
        RefusalCase{"double_comma", 10, "1,,2", FORM},
        RefusalCase{"trailing_comma", 10, "1,", FORM}, RefusalCase{"leading_comma", 10, ",1", FORM},
        RefusalCase{"letters", 10, "a-b", FORM}, RefusalCase{"open_range", 10, "3-", FORM},
        RefusalCase{"negative", 10, "-2", FORM},
        RefusalCase{"blank_inside_number", 10, "1 2", FORM},
        RefusalCase{"page_zero", 10, "0", "اختيار الصفحات يجب أن يكون بين 1 و10"},
        RefusalCase{"reversed", 10, "3-1", "اختيار الصفحات يجب أن يكون بين 1 و10"},
        RefusalCase{"beyond_count", 10, "11", "اختيار الصفحات يجب أن يكون بين 1 و10"},
        RefusalCase{"huge_number", 7, "99999999999999999999999",
                    "اختيار الصفحات يجب أن يكون بين 1 و7"},
        RefusalCase{"first_failing_part_wins", 10, "20,x", "اختيار الصفحات يجب أن يكون بين 1 و10"},
        RefusalCase{"form_before_later_range", 10, "x,20", FORM},
        // Stray bytes are not UTF-8 blanks or digits: a lone 0xA0, an
        // overlong "1" (C0 B1) and a lone continuation byte 0x85.
        RefusalCase{"lone_nbsp_byte", 10, "1\xA0", FORM},
        RefusalCase{"overlong_digit", 10, "\xC0\xB1", FORM},
        RefusalCase{"lone_continuation_byte", 10,
                    "\x85"
                    "2",
                    FORM}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace orvik
