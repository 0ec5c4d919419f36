#include "common/ascii_text.hpp"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(AsciiText, FoldsOnlyTheAsciiCapitals) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Content-Type", "content-type"},
        {"APPLICATION/JSON; Charset=UTF-8", "application/json; charset=utf-8"},
        {".PDF", ".pdf"},
        {"@[`{", "@[`{"},                                     // the neighbours of A-Z and a-z
        {"\xC3\x89T\xC3\x89.DOCX", "\xC3\x89t\xC3\x89.docx"}, // É stays as it is
        {"ملف.JPG", "ملف.jpg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lower_ascii(c.input), c.expected) << c.input;
    }
}

} // namespace
} // namespace orvik
