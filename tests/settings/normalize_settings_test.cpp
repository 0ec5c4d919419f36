/*
 * Pins down how normalize_settings turns loose JSON into a complete settings record. Input ends in
 * one of three ways: a record with every default filled in and numbers clamped, a SettingsError
 * whose message is meant for the user, or a SettingsConversionError for values that cannot be read
 * at all. Tables of JSON text drive most cases through the small helpers, while values that JSON
 * text cannot express, such as infinity, are built directly. Where member order or number type
 * matters, records are compared by their dumped text.
 */
#include "agent/settings/print_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvik {
namespace {

// Parsing happens before the call under test, so malformed text in a case surfaces as a parse
// error and not as a settings outcome.
Json normalized(const char* raw_text) {
    return normalize_settings(Json::parse(raw_text));
}

// Catches refusals only. A SettingsConversionError passes through, so a case that expects a
// message cannot be satisfied by a conversion failure.
std::string refusal_of(const Json& raw) {
    try {
        normalize_settings(raw);
    } catch (const SettingsError& error) {
        return error.what();
    }
    return "<accepted>";
}

// The complete normalized record in its output order. Tests compare its dump, so a reordered
// member, or a slide_margin of 0 in place of 0.0, counts as a difference.
const Json DEFAULTS = Json::parse(R"({
    "paper_size": "A4", "print_type": "color", "numbering_mode": "off",
    "orientation": "portrait", "sides_mode": "one_side", "slide_order": "horizontal",
    "slide_direction": "rtl", "booklet_direction": "right", "booklet_paper_size": "A4",
    "page_range": "", "numbering_start": 1, "copies": 1, "scale": 100,
    "slides_per_page": 1, "slide_margin": 0.0, "slide_border": false, "booklet": false,
    "booklet_pad_pages": true, "layout_mode": "normal"})");

TEST(NormalizeSettings, FalseReadingInputsGiveTheDefaultsInOrder) {
    // Each of these reads as false and stands for no settings at all. Their non-empty
    // counterparts, such as [1], 7 or true, are conversion failures further down.
    for (const char* raw : {"null", "{}", "false", "0", "\"\"", "[]"}) {
        const Json settings = normalized(raw);
        EXPECT_EQ(settings.dump(), DEFAULTS.dump()) << raw;
    }
}

TEST(NormalizeSettings, UnknownMembersAreDropped) {
    const Json settings = normalized(R"({"printer_name": "P1", "filename": "a.pdf", "copies": 2})");
    EXPECT_FALSE(settings.contains("printer_name"));
    EXPECT_FALSE(settings.contains("filename"));
    // Starting from the defaults and changing one member proves both that copies was taken over
    // and that nothing else was added.
    Json expected = DEFAULTS;
    expected["copies"] = 2;
    EXPECT_EQ(settings.dump(), expected.dump());
}

// One table row: the raw settings as JSON text, the member to look at, and its expected value,
// also as JSON text. A string expectation therefore carries its own quotes.
struct Reading {
    const char* raw;
    const char* member;
    const char* expected;
};

class NormalizedMember : public testing::TestWithParam<Reading> {};

TEST_P(NormalizedMember, ReadsAndClamps) {
    const Reading& reading = GetParam();
    const Json settings = normalized(reading.raw);
    // JSON equality compares numbers by value, so an expected 7.0 would also match an integer 7.
    // The number type of slide_margin has its own test below.
    EXPECT_EQ(settings.at(reading.member), Json::parse(reading.expected)) << reading.raw;
}

// Reading comes before clamping. A scale of 0 reads as false and becomes 100, while true reads as
// 1 and is raised to 10; 99.9 loses its fraction and gives 99. Copies of -2.5 end at the lower
// bound, 1. Text is read as a number too, even with spaces around it, but truth reading takes any
// non-empty string as true, including "false" and "0". A null booklet_pad_pages gives false
// although the default for an absent member is true.
INSTANTIATE_TEST_SUITE_P(
    Readings, NormalizedMember,
    testing::Values(
        // scale: false reading gives 100, then clamped to 10..500
        Reading{R"({"scale": 0})", "scale", "100"}, Reading{R"({"scale": 5})", "scale", "10"},
        Reading{R"({"scale": 1000})", "scale", "500"},
        Reading{R"({"scale": "150"})", "scale", "150"},
        Reading{R"({"scale": 99.9})", "scale", "99"},
        Reading{R"({"scale": " -20 "})", "scale", "10"},
        Reading{R"({"scale": "+250"})", "scale", "250"},
        Reading{R"({"scale": true})", "scale", "10"},
        Reading{R"({"scale": 99999999999999999999999})", "scale", "500"},
        Reading{R"({"scale": "99999999999999999999999"})", "scale", "500"},
        // copies: clamped to 1..999
        Reading{R"({"copies": 0})", "copies", "1"}, Reading{R"({"copies": -3})", "copies", "1"},
        Reading{R"({"copies": 1000})", "copies", "999"},
        Reading{R"({"copies": "12"})", "copies", "12"},
        Reading{R"({"copies": -2.5})", "copies", "1"},
        Reading{R"({"copies": null})", "copies", "1"},
        // numbering_start
        Reading{R"({"numbering_start": "7"})", "numbering_start", "7"},
        Reading{R"({"numbering_start": 999999})", "numbering_start", "999999"},
        Reading{R"({"numbering_start": 4.7})", "numbering_start", "4"},
        Reading{R"({"numbering_start": true})", "numbering_start", "1"},
        // slides_per_page
        Reading{R"({"slides_per_page": 0})", "slides_per_page", "1"},
        Reading{R"({"slides_per_page": "4"})", "slides_per_page", "4"},
        Reading{R"({"slides_per_page": 4.7})", "slides_per_page", "4"},
        Reading{R"({"slides_per_page": 9})", "slides_per_page", "9"},
        Reading{R"({"slides_per_page": 4})", "layout_mode", "\"n_up\""},
        // slide_margin: a real number clamped to 0..100
        Reading{R"({"slide_margin": -5})", "slide_margin", "0.0"},
        Reading{R"({"slide_margin": 250})", "slide_margin", "100.0"},
        Reading{R"({"slide_margin": "2.5"})", "slide_margin", "2.5"},
        Reading{R"({"slide_margin": " 1e1 "})", "slide_margin", "10.0"},
        Reading{R"({"slide_margin": "1e999"})", "slide_margin", "100.0"},
        Reading{R"({"slide_margin": 7})", "slide_margin", "7.0"},
        Reading{R"({"slide_margin": true})", "slide_margin", "1.0"},
        // truth reading
        Reading{R"({"slide_border": "false"})", "slide_border", "true"},
        Reading{R"({"slide_border": "0"})", "slide_border", "true"},
        Reading{R"({"slide_border": 0.0})", "slide_border", "false"},
        Reading{R"({"slide_border": [0]})", "slide_border", "true"},
        Reading{R"({"slide_border": {}})", "slide_border", "false"},
        Reading{R"({"booklet_pad_pages": null})", "booklet_pad_pages", "false"},
        Reading{R"({"booklet_pad_pages": ""})", "booklet_pad_pages", "false"},
        Reading{R"({"booklet_pad_pages": 1})", "booklet_pad_pages", "true"},
        // page_range: trimmed, integers as their decimal text
        Reading{R"({"page_range": "  1-3, 5 \n"})", "page_range", R"("1-3, 5")"},
        Reading{R"({"page_range": 12})", "page_range", R"("12")"},
        Reading{R"({"page_range": 0})", "page_range", R"("")"},
        Reading{R"({"page_range": false})", "page_range", R"("")"},
        Reading{R"({"page_range": "\u00a0٢-٥\u3000"})", "page_range", R"("٢-٥")"},
        // layout_mode null is as if absent; a matching request is kept
        Reading{R"({"layout_mode": null})", "layout_mode", R"("normal")"},
        Reading{R"({"layout_mode": "n_up", "slides_per_page": 2})", "layout_mode", R"("n_up")"},
        Reading{R"({"layout_mode": "booklet", "booklet": true})", "layout_mode", R"("booklet")"},
        // enumerated members are kept as given
        Reading{R"({"paper_size": "Letter"})", "paper_size", R"("Letter")"},
        Reading{R"({"print_type": "bw"})", "print_type", R"("bw")"},
        Reading{R"({"sides_mode": "two_sides_long"})", "sides_mode", R"("two_sides_long")"}));

TEST(NormalizeSettings, SlideMarginIsRealEvenForWholeInput) {
    EXPECT_TRUE(normalized(R"({"slide_margin": 7})").at("slide_margin").is_number_float());
}

// Infinities land on the nearer bound of 0 to 100. NaN compares false with everything, so it needs
// a defined result of its own: the lower bound.
TEST(NormalizeSettings, NonFiniteSlideMarginClamps) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(normalize_settings(Json{{"slide_margin", inf}}).at("slide_margin"), 100.0);
    EXPECT_EQ(normalize_settings(Json{{"slide_margin", -inf}}).at("slide_margin"), 0.0);
    EXPECT_EQ(normalize_settings(Json{{"slide_margin", std::nan("")}}).at("slide_margin"), 0.0);
}

// The booklet overrides what the input asked for: A3 gives way to the default booklet_paper_size
// A4, portrait to landscape, and one_side to two_sides_short. The second input shows that a
// non-empty string switches the booklet on and that an explicit booklet_paper_size is the one
// copied.
TEST(NormalizeSettings, BookletForcesItsSheetSettings) {
    const Json settings = normalized(
        R"({"booklet": true, "paper_size": "A3", "orientation": "portrait",
            "sides_mode": "one_side", "slides_per_page": 1})");
    EXPECT_EQ(settings.at("layout_mode"), "booklet");
    EXPECT_EQ(settings.at("sides_mode"), "two_sides_short");
    EXPECT_EQ(settings.at("orientation"), "landscape");
    EXPECT_EQ(settings.at("paper_size"), "A4");
    EXPECT_EQ(settings.at("slides_per_page"), 1);

    EXPECT_EQ(normalized(R"({"booklet": "yes", "booklet_paper_size": "A5"})").at("paper_size"),
              "A5");
}

TEST(NormalizeSettings, PageRangeLengthIsCountedInCharacters) {
    const std::string arabic_digit = "\u0663"; // two bytes, one character
    std::string longest;
    // The limit is 1024 characters, here 2048 bytes, so counting bytes would refuse this text. The
    // four surrounding spaces are trimmed before the length is checked; one more character, 1025
    // in all, is refused.
    for (int i = 0; i < 1024; ++i) {
        longest += arabic_digit;
    }
    EXPECT_EQ(normalize_settings(Json{{"page_range", "  " + longest + "  "}}).at("page_range"),
              longest);
    EXPECT_EQ(refusal_of(Json{{"page_range", longest + "x"}}), "اختيار الصفحات أطول من المسموح");
}

// One table row: raw settings as JSON text and the exact message they must produce.
struct Refusal {
    const char* raw;
    const char* message;
};

class RefusedSettings : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedSettings, AreRefusedWithTheirMessage) {
    EXPECT_EQ(refusal_of(Json::parse(GetParam().raw)), GetParam().message) << GetParam().raw;
}

// Members are checked in a fixed order, independent of their order in the input, and the first
// failure supplies the message. With print_type "grey" and paper_size "B5" the message names
// paper_size. The start number is checked before the slide count, the slide count before
// layout_mode, and layout_mode before the clash of booklet and several slides per page. Unlike
// copies and scale, numbering_start is not clamped: 999999 is accepted and 1000000 refused. A
// slide count of 0 gives 1, but the text "0" is non-empty, so it is read as the number 0 and
// refused.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSettings,
    testing::Values(
        Refusal{R"({"paper_size": null})", "قيمة إعداد الطباعة غير صالحة: paper_size"},
        Refusal{R"({"paper_size": "a4"})", "قيمة إعداد الطباعة غير صالحة: paper_size"},
        Refusal{R"({"paper_size": 4})", "قيمة إعداد الطباعة غير صالحة: paper_size"},
        Refusal{R"({"print_type": "grey", "paper_size": "B5"})",
                "قيمة إعداد الطباعة غير صالحة: paper_size"},
        Refusal{R"({"booklet_paper_size": "B5", "sides_mode": "both"})",
                "قيمة إعداد الطباعة غير صالحة: sides_mode"},
        Refusal{R"({"booklet_paper_size": "B5"})",
                "قيمة إعداد الطباعة غير صالحة: booklet_paper_size"},
        Refusal{R"({"slide_direction": true})", "قيمة إعداد الطباعة غير صالحة: slide_direction"},
        Refusal{R"({"numbering_start": 0})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": 1000000})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": null})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": ""})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": "abc"})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": "4.5"})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": [1]})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"slides_per_page": 3})", "عدد الشرائح في الورقة غير صالح"},
        Refusal{R"({"slides_per_page": "0"})", "عدد الشرائح في الورقة غير صالح"},
        Refusal{R"({"layout_mode": ""})", "وضع تخطيط الطباعة غير صالح"},
        Refusal{R"({"layout_mode": "N_UP"})", "وضع تخطيط الطباعة غير صالح"},
        Refusal{R"({"layout_mode": 0})", "وضع تخطيط الطباعة غير صالح"},
        Refusal{R"({"booklet": true, "slides_per_page": 4})",
                "لا يمكن تفعيل الكتيب وN-up في المهمة نفسها"},
        Refusal{R"({"booklet": true, "slides_per_page": 4, "layout_mode": "n_up"})",
                "لا يمكن تفعيل الكتيب وN-up في المهمة نفسها"},
        Refusal{R"({"slides_per_page": 4, "layout_mode": "normal"})", "إعدادات التخطيط متعارضة"},
        Refusal{R"({"layout_mode": "n_up"})", "إعدادات التخطيط متعارضة"},
        Refusal{R"({"layout_mode": "booklet"})", "إعدادات التخطيط متعارضة"},
        // the first refusal in processing order wins
        Refusal{R"({"slides_per_page": 3, "numbering_start": 0})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"numbering_start": 0, "page_range": 5})", "رقم بداية الترقيم غير صالح"},
        Refusal{R"({"layout_mode": "x", "slides_per_page": 3})", "عدد الشرائح في الورقة غير صالح"},
        Refusal{R"({"layout_mode": "x", "booklet": true, "slides_per_page": 2})",
                "وضع تخطيط الطباعة غير صالح"}));

// Covers input whose type cannot be read, as opposed to a readable value that is not allowed.
class UnconvertibleSettings : public testing::TestWithParam<const char*> {};

TEST_P(UnconvertibleSettings, FailWithoutAMessageForTheUser) {
    EXPECT_THROW(normalized(GetParam()), SettingsConversionError) << GetParam();
}

// The line between the two failures depends on the member. A paper_size of 4 is refused with a
// message, but an array or object there is a conversion failure, even an empty one. A
// numbering_start of [1] is a refusal, while a scale of [1] cannot be converted.
INSTANTIATE_TEST_SUITE_P(Conversions, UnconvertibleSettings,
                         testing::Values(R"([1])", R"("A4")", R"(7)", R"(true)",
                                         R"({"copies": "abc"})", R"({"scale": [1]})",
                                         R"({"slides_per_page": {"a": 1}})",
                                         R"({"slide_margin": "2,5"})", R"({"paper_size": ["A4"]})",
                                         R"({"orientation": {}})", R"({"layout_mode": []})"));

// The SettingsError handler comes first, so the test would also fail if the conversion error were
// ever derived from SettingsError. Callers can then tell the two apart by type alone.
TEST(NormalizeSettings, AConversionFailureIsNotARefusal) {
    try {
        normalized(R"({"copies": "abc"})");
        FAIL() << "accepted";
    } catch (const SettingsError&) {
        FAIL() << "reported as a refusal";
    } catch (const SettingsConversionError&) {
    }
}

TEST(NormalizeSettings, InfiniteWholeNumbersCannotBeConverted) {
    const double inf = std::numeric_limits<double>::infinity();
    // These four members become whole numbers, and infinity has none, so clamping does not apply
    // as it does for slide_margin. NaN in numbering_start is different again and ends in the
    // ordinary refusal.
    for (const char* key : {"numbering_start", "copies", "scale", "slides_per_page"}) {
        EXPECT_THROW(normalize_settings(Json{{key, inf}}), SettingsConversionError) << key;
    }
    EXPECT_EQ(refusal_of(Json{{"numbering_start", std::nan("")}}), "رقم بداية الترقيم غير صالح");
}

// A stored record can be normalized again without change. The first pass turns scale 5 into 10,
// copies "3" into 3 and trims the page range. It also writes layout_mode "booklet", which the
// second pass must accept as agreeing with the booklet flag.
TEST(NormalizeSettings, ANormalizedRecordNormalizesToItself) {
    const Json first = normalized(R"({"booklet": true, "scale": 5, "copies": "3",
                                      "page_range": " 1-2 ", "slide_margin": "4"})");
    EXPECT_EQ(normalize_settings(first).dump(), first.dump());
}

} // namespace
} // namespace orvik
