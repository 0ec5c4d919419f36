// The one UTF-8 text module: every caller (page ranges, settings readings,
// error texts, file names) relies on these readings.
#include "common/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(Utf8Text, DecodesWellFormedSequencesAndRefusesEveryMalformedForm) {
    struct Case {
        std::string text;
        char32_t code;
        std::size_t length;
        bool well_formed;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xD9\xA3", 0x0663, 2, true},          // Arabic-Indic digit three
        {"\xE2\x80\xA8", 0x2028, 3, true},      // line separator
        {"\xF0\x9F\x96\xA8", 0x1F5A8, 4, true}, // printer emoji
        {"\xEF\xBF\xBD", 0xFFFD, 3, true},      // a real U+FFFD is well formed
        {"\x80", 0xFFFD, 1, false},             // stray continuation byte
        {"\xC0\xA0", 0xFFFD, 1, false},         // overlong space
        {"\xE0\x80\xA0", 0xFFFD, 1, false},     // overlong
        {"\xED\xA0\x80", 0xFFFD, 1, false},     // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false}, // beyond U+10FFFF
        {"\xE2\x80", 0xFFFD, 1, false},         // cut at the end
        {"\xE2\x41\x41", 0xFFFD, 1, false},     // cut by an ASCII byte
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        const Utf8Character character = decode_utf8(test.text, 0);
        EXPECT_EQ(character.code, test.code);
        EXPECT_EQ(character.length, test.length);
        EXPECT_EQ(character.well_formed, test.well_formed);
    }
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceOnlyAtBothEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"  2-6\t", "2-6"},
        {"\xC2\xA0\xE3\x80\x80"
         "1\xD8\x8C"
         "3\xE2\x80\xAF",
         "1\xD8\x8C"
         "3"},                                    // NBSP, ideographic
        {"a \xE2\x80\x89 b", "a \xE2\x80\x89 b"}, // inside stays
        {"\x1C\x1F\x85", "\x85"},                 // U+001C..U+001F are; a lone 0x85 byte is not
        {"\xC2\x85x\xC2\x85", "x"},               // U+0085 (NEL) encoded is
        {"\xC0\xA0x", "\xC0\xA0x"},               // an overlong space is no space
        {" \r\n", ""},
        {"", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        EXPECT_EQ(trim_white_space(test.text), test.trimmed);
    }
}

TEST(Utf8Text, CountsAndCutsByCharactersNeverInsideASequence) {
    const std::string arabic = "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1"; // تقرير
    EXPECT_EQ(count_characters(arabic), 5u);
    EXPECT_EQ(count_characters("ab\x80\xF0\x9F\x96\xA8"), 4u);
    EXPECT_EQ(first_characters(arabic, 2), "\xD8\xAA\xD9\x82");
    EXPECT_EQ(first_characters(arabic, 5), arabic);
    EXPECT_EQ(first_characters(arabic, 50), arabic);
    EXPECT_EQ(first_characters("x\xF0\x9F\x96\xA8y", 2), "x\xF0\x9F\x96\xA8");
    EXPECT_EQ(first_characters("\xE2\x80", 1), "\xE2") << "a cut sequence counts per byte";
    EXPECT_EQ(first_characters("abc", 0), "");
}

TEST(Utf8Text, TheExtensionIsFromTheLastDot) {
    struct Case {
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"report.final.PDF", ".PDF"},
        {"archive.tar.gz", ".gz"},
        {".bashrc", ""},
        {"name.", ""},
        {"no-dot", ""},
        {"", ""},
        {"تقرير.docx", ".docx"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(last_extension(test.name), test.extension);
    }
}

TEST(Utf8Text, ValidTextReplacesEachBadByteAndControlCharacter) {
    EXPECT_EQ(valid_utf8_text(std::string("a\0b", 3)), "a\xEF\xBF\xBD"
                                                       "b");
    EXPECT_EQ(valid_utf8_text("\xC0\xA0"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(valid_utf8_text("\x7F\t"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(valid_utf8_text("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
    EXPECT_EQ(valid_utf8_text("تقرير.pdf"), "تقرير.pdf");
}

} // namespace
} // namespace orvik
