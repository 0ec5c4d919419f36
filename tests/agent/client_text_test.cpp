// What the agent accepts of a client's text: JSON nested only so deep, file
// names kept as valid UTF-8, and reply files only from inside their folder.
#include "agent/http/contained_file.hpp"
#include "common/json_text.hpp"
#include "common/utf8_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Depth 3 gives "[[[]]]"; the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}. The number inside is not a level of its own. No spaces are written,
// so the text can be compared directly with a compact dump.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += R"({"a":)";
    }
    text += "1";
    text.append(depth, '}');
    return text;
}

// The bound itself is still accepted and one level more is refused, for arrays and objects alike.
// The inputs 100000 levels deep must come back as no value; a parser that recursed until the stack
// ran out would end the whole test program instead.
TEST(ClientJson, NestingBeyondTheBoundIsNotJson) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"arrays_at_bound", nested_arrays(MAX_JSON_DEPTH), true},
        {"objects_at_bound", nested_objects(MAX_JSON_DEPTH), true},
        {"arrays_one_deeper", nested_arrays(MAX_JSON_DEPTH + 1), false},
        {"objects_one_deeper", nested_objects(MAX_JSON_DEPTH + 1), false},
        {"hundred_thousand_deep", nested_objects(100000), false},
        {"unclosed_deep", std::string(100000, '['), false},
        // Brackets inside strings are text, escaped quotes included.
        {"brackets_in_strings", R"({"a":")" + std::string(2000, '[') + R"(\"{{{{"})", true},
        {"plain", R"({"copies": 2, "page_range": "1-3"})", true},
        {"not_json", "{", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(parse_client_json(test.text).has_value(), test.accepted);
    }
}

TEST(ClientJson, AValueAtTheBoundCopiesAndDumpsOnAWorkerThread) {
    // Copying and dumping recurse once per level: at the bound they must
    // still fit a server worker thread's ordinary stack.
    const std::string text = nested_objects(MAX_JSON_DEPTH);
    // Written by the worker and read only after the join, so no lock is needed. A failed assertion
    // in the lambda leaves just the lambda; the text then stays empty and the comparison at the
    // end fails too.
    std::string dumped;
    std::thread worker([&] {
        const std::optional<Json> parsed = parse_client_json(text);
        ASSERT_TRUE(parsed);
        const Json copy = *parsed; // NOLINT: the copy is the point
        dumped = copy.dump();
    });
    worker.join();
    EXPECT_EQ(dumped, text);
}

// Malformed input costs one U+FFFD per byte, not one per sequence: the three bytes of an encoded
// surrogate give three, and the two of an overlong slash give two. Valid bytes next to a bad one
// survive, as the dot after a lone E9 does. NUL, CR, LF and DEL are well-formed UTF-8 but are
// replaced too.
TEST(ValidUtf8Text, KeepsWellFormedTextAndReplacesEverythingElse) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The NUL case passes its length, 7, because a string built from the bare literal would end at
    // the NUL and hide the rest of the name.
    const std::vector<Case> cases = {
        {"ascii", "report.pdf", "report.pdf"},
        {"arabic", "تقرير.pdf", "تقرير.pdf"},
        {"four_byte", "\xF0\x9F\x93\x84.pdf", "\xF0\x9F\x93\x84.pdf"},
        {"nul_keeps_the_rest", std::string("a\0b.pdf", 7), "a" + fffd + "b.pdf"},
        {"control_characters", "a\r\n\x7F.pdf", "a" + fffd + fffd + fffd + ".pdf"},
        {"lone_continuation", "a\x80.pdf", "a" + fffd + ".pdf"},
        {"latin1_byte", "caf\xE9.pdf", "caf" + fffd + ".pdf"},
        {"truncated_sequence", "a\xD8", "a" + fffd},
        {"overlong_slash", "\xC0\xAF.pdf", fffd + fffd + ".pdf"},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond_unicode", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(valid_utf8_text(test.input), test.expected);
        // What comes out is text the JSON writer keeps as it is.
        EXPECT_NO_THROW(Json(valid_utf8_text(test.input)).dump());
    }
}

// Two separate folders: one acts as the root, the other holds a file that really exists outside
// it. A refusal of that file is thus due to where it lies, not to its absence. The streams are
// temporaries, closed at the end of their statements, so the contents are on disk before a test
// begins.
class ContainedFile : public ::testing::Test {
  protected:
    ContainedFile() {
        fs::create_directories(root.path() / "documents" / "one");
        std::ofstream(root.path() / "documents" / "one" / "prepared.pdf") << "%PDF-";
        std::ofstream(outside.path() / "secret.txt") << "secret";
    }

    TempDir root;
    TempDir outside;
};

TEST_F(ContainedFile, OnlyRegularFilesInsideTheRootWithoutLinks) {
    const fs::path documents = root.path() / "documents";
    // The links lie inside the root while their targets lie outside. Comparing the spelling of the
    // paths alone would accept them, so the links themselves have to be noticed, both as the last
    // part of a path and as a folder on the way.
    fs::create_directory_symlink(outside.path(), documents / "linked-folder");
    fs::create_symlink(outside.path() / "secret.txt", documents / "one" / "link.pdf");
    fs::create_symlink("/etc/passwd", documents / "one" / "passwd.pdf");

    const fs::path good = documents / "one" / "prepared.pdf";
    // An accepted file comes back under the path that was asked for.
    EXPECT_EQ(http::contained_regular_file(root.path(), good), good);
    struct Case {
        const char* name;
        fs::path file;
    };
    // The "dot_dot_out" path begins with the root's own spelling, climbs from "documents" to the
    // root and on to its parent, then goes down into the other folder. It names the existing file
    // when both temporary folders share a parent, so a plain prefix test would let it through.
    const std::vector<Case> refused = {
        {"link_to_a_file", documents / "one" / "link.pdf"},
        {"link_to_a_system_file", documents / "one" / "passwd.pdf"},
        {"through_a_linked_folder", documents / "linked-folder" / "secret.txt"},
        {"outside", outside.path() / "secret.txt"},
        {"dot_dot_out", documents / ".." / ".." / outside.path().filename() / "secret.txt"},
        {"a_folder", documents / "one"},
        {"the_root", root.path()},
        {"missing", documents / "one" / "missing.pdf"},
    };
    for (const Case& test : refused) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(http::contained_regular_file(root.path(), test.file));
    }
}

// Links below the root are refused, but the root itself may be reached through one. The real and
// the linked spelling have to be brought to a common form before they are compared, as the first
// check mixes the two.
TEST_F(ContainedFile, ARootReachedThroughALinkStillHoldsItsFiles) {
    TempDir links;
    const fs::path linked_root = links.path() / "data";
    fs::create_directory_symlink(root.path(), linked_root);
    const fs::path file = root.path() / "documents" / "one" / "prepared.pdf";
    // The record may name the file by either spelling of the root.
    EXPECT_TRUE(http::contained_regular_file(linked_root, file));
    // Here root and file both use the linked spelling, so the link is part of the file's path too
    // and must not count as one inside the root.
    EXPECT_TRUE(http::contained_regular_file(linked_root,
                                             linked_root / "documents" / "one" / "prepared.pdf"));
}

} // namespace
} // namespace orvik::testing
