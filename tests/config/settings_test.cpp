/*
 * Pins down how settings are read: the comparable form of an origin, the origins allowed through
 * an environment variable, the tables of accepted file extensions, and on/off switches. The cases
 * are mostly tables of input and expected result, run either as parameterized tests or in a loop.
 * Tests that depend on the environment set the variable through a scoped object first and call the
 * loader while that object is alive.
 */
#include "config/settings.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace orvik::config {
namespace {

using ScopedEnvironment = orvik::testing::ScopedEnv;

// Written out by hand rather than taken from the settings, so a change to the built-in origins
// fails these tests until this list follows.
const OriginSet DEFAULT_ORIGINS{"https://app.orvik.example", "http://localhost:8000",
                                "http://127.0.0.1:8000"};

struct OriginCase {
    std::optional<std::string> value;
    std::string expected;
};

class NormalizeOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(NormalizeOrigin, GivesTheComparableForm) {
    EXPECT_EQ(normalize_origin(GetParam().value), GetParam().expected)
        << GetParam().value.value_or("<null>");
}

INSTANTIATE_TEST_SUITE_P(
    Origins, NormalizeOrigin,
    ::testing::Values(OriginCase{std::nullopt, ""}, OriginCase{"", ""}, OriginCase{"/", ""},
                      OriginCase{"///", ""}, OriginCase{"  \t\n", ""},
                      OriginCase{"HTTPS://App.Example.COM", "https://app.example.com"},
                      OriginCase{" http://a.example:8080// ", "http://a.example:8080"},
                      OriginCase{"http://a.example/ ", "http://a.example"},
                      OriginCase{"http://a.example /", "http://a.example "},
                      OriginCase{"\thttp://A.example/\r\n", "http://a.example"},
                      OriginCase{"http://a.example/path/", "http://a.example/path"}));

// The name becomes part of the test's name, and added holds only what is expected on top of the
// defaults.
struct AllowlistCase {
    const char* name;
    std::optional<std::string> variable;
    OriginSet added;
};

class AllowedPairOrigins : public ::testing::TestWithParam<AllowlistCase> {};

TEST_P(AllowedPairOrigins, AreTheDefaultsPlusTheNormalizedEntries) {
    // Must stand before the load below, which reads the environment when called. A null value
    // stands for an unset variable, as opposed to an empty one.
    ScopedEnvironment variable(std::string(ALLOWED_ORIGINS_ENV), GetParam().variable);
    OriginSet expected = DEFAULT_ORIGINS;
    expected.insert(GetParam().added.begin(), GetParam().added.end());
    EXPECT_EQ(load_allowed_pair_origins(), expected);
}

// The list is split at commas, each piece is normalized as above, and empty pieces are dropped, so
// ",,, ," adds nothing. The last case normalizes to an origin that is already a default, and the
// set stays the same. GoogleTest needs unique names without spaces or punctuation, hence the short
// labels.
INSTANTIATE_TEST_SUITE_P(
    Environment, AllowedPairOrigins,
    ::testing::Values(AllowlistCase{"Unset", std::nullopt, {}}, AllowlistCase{"Empty", "", {}},
                      AllowlistCase{"OnlySpaces", "   ", {}},
                      AllowlistCase{"OnlyCommas", ",,, ,", {}},
                      AllowlistCase{"One", "https://print.example", {"https://print.example"}},
                      AllowlistCase{"Normalized",
                                    "  HTTPS://Print.Example//  ,http://Other.Example:9000/",
                                    {"https://print.example", "http://other.example:9000"}},
                      AllowlistCase{"EmptyPiecesDropped",
                                    "https://a.example,,https://b.example,",
                                    {"https://a.example", "https://b.example"}},
                      AllowlistCase{"DefaultRepeated", "HTTP://LOCALHOST:8000/", {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SupportedExtensions, AreDottedLowerCaseForms) {
    for (const char* extension : {".pdf", ".jpg", ".jpeg", ".tif", ".tiff", ".docx", ".webp"}) {
        EXPECT_TRUE(SUPPORTED_EXTENSIONS.count(extension)) << extension;
    }
    for (const auto& extension : SUPPORTED_EXTENSIONS) {
        EXPECT_EQ(extension.front(), '.');
        // One set keeps the dot and the other does not: ".pdf" here has to be found as "pdf"
        // there.
        EXPECT_TRUE(ALL_SUPPORTED_EXTENSIONS.count(extension.substr(1))) << extension;
        for (char c : extension) {
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << extension;
        }
    }
}

TEST(AcceptedFileKinds, EveryExtensionHasOneKindAndTheSetsFollowTheTable) {
    // The 15 are the 6 office and 8 image extensions below plus pdf.
    EXPECT_EQ(ALL_SUPPORTED_EXTENSIONS.size(), 15u);
    EXPECT_EQ(OFFICE_EXTENSIONS,
              (std::set<std::string>{"doc", "ppt", "xls", "docx", "pptx", "xlsx"}));
    EXPECT_EQ(IMAGE_EXTENSIONS,
              (std::set<std::string>{"bmp", "gif", "jpg", "png", "tif", "jpeg", "tiff", "webp"}));
    struct Case {
        const char* extension;
        std::optional<FileKind> kind;
        bool legacy_office;
    };
    // The lookup takes an extension with or without its dot but does not fold case: ".PDF" is
    // refused, so callers have to lower it first. Among the office kinds, doc and xls count as
    // legacy while docx and pptx do not.
    const Case cases[] = {
        {".pdf", FileKind::pdf, false},    {"pdf", FileKind::pdf, false},
        {".doc", FileKind::word, true},    {".docx", FileKind::word, false},
        {".xls", FileKind::excel, true},   {".pptx", FileKind::powerpoint, false},
        {".tiff", FileKind::image, false}, {".PDF", std::nullopt, false},
        {".txt", std::nullopt, false},     {"", std::nullopt, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.extension);
        const auto accepted = accepted_file_kind(test.extension);
        // Ends the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(accepted.has_value(), test.kind.has_value());
        if (accepted) {
            EXPECT_EQ(accepted->kind, *test.kind);
            EXPECT_EQ(accepted->legacy_office, test.legacy_office);
        }
    }
}

TEST(EnvironmentSwitch, IsOnOnlyForExactlyOne) {
    const std::string name = "ORVIK_PRINT_TEST_SWITCH";
    // Only the first pair spells out its type; the braced ones after it are converted to that
    // type. Near misses such as " 1" and "01" show that the value is neither trimmed nor read as a
    // number.
    for (const auto& [value, on] : {std::pair<std::optional<std::string>, bool>{"1", true},
                                    {std::nullopt, false},
                                    {"", false},
                                    {"true", false},
                                    {" 1", false},
                                    {"01", false}}) {
        ScopedEnvironment variable(name, value);
        EXPECT_EQ(environment_switch_on(name), on) << value.value_or("<unset>");
    }
}

} // namespace
} // namespace orvik::config
