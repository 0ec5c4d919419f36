// The streaming multipart/form-data reader: each body of a table is read
// whole, cut in two at every byte and in one-byte chunks, and must give the
// same parts and bytes every time; then the boundary parameter, streaming
// without holding data back, and callbacks that stop the reading.
#include "agent/http/multipart_reader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {
namespace {

using namespace std::string_literals;
using http::FormPart;
using http::MultipartReader;

// Feeds form bodies to the streaming reader and compares what its two callbacks report with a
// table. Small builders assemble the bodies from this boundary; read_in_chunks cuts a body at
// given offsets, runs it through read_multipart_body and collects a Transcript, which must be
// equal for every way of cutting. The boundary parameter is then checked separately. The last
// tests drive a MultipartReader directly, feed by feed, to see when data is passed on, when it is
// held and how reading stops.
const std::string BOUNDARY = "XyZ-boundary";
const std::string FORM_TYPE = "multipart/form-data; boundary=" + BOUNDARY;

// One part as the callbacks reported it; data is joined from however many calls delivered it, so
// the number of calls does not affect equality.
struct ReadPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;

    bool operator==(const ReadPart&) const = default;
};

void PrintTo(const ReadPart& part, std::ostream* out) {
    *out << "{name=\"" << part.name << "\" filename=\"" << part.filename << "\" type=\""
         << part.content_type << "\" data=" << ::testing::PrintToString(part.data) << "}";
}

// The outcome of one reading. Parts are kept even when the body proves malformed, since the reader
// reports them before it can know.
struct Transcript {
    std::vector<ReadPart> parts;
    bool well_formed = false;
    // Data before any part, or an empty data call: both faults.
    bool stray_data = false;

    bool operator==(const Transcript&) const = default;
};

void PrintTo(const Transcript& transcript, std::ostream* out) {
    *out << (transcript.well_formed ? "well formed" : "malformed")
         << (transcript.stray_data ? ", stray data" : "") << ", parts "
         << ::testing::PrintToString(transcript.parts);
}

// Reads `body` fed in chunks ending at `cuts` (each chunk in a buffer of its
// own, so that a read past a chunk's end is seen by the sanitizers).
Transcript read_in_chunks(const std::string& content_type, const std::string& body,
                          const std::vector<std::size_t>& cuts) {
    Transcript transcript;
    MultipartReader::PartStart on_part = [&](const FormPart& part) {
        // Starts a part with empty data, which the data callback then extends.
        transcript.parts.push_back({part.name, part.filename, part.content_type, {}});
        return true;
    };
    MultipartReader::Receiver on_data = [&](const char* data, std::size_t size) {
        // The test for no parts has to come first, because back() on an empty vector is undefined.
        if (transcript.parts.empty() || size == 0) {
            transcript.stray_data = true;
        } else {
            transcript.parts.back().data.append(data, size);
        }
        return true;
    };
    // Stands in for the HTTP server's content reader: it hands over chunks until none are left,
    // and returns false as soon as the receiver refuses one.
    auto read_raw = [&](const MultipartReader::Receiver& receiver) {
        std::size_t start = 0;
        // Each value is the end offset of a chunk, so the list must ascend and finish with the
        // body's size for the whole body to be read. With cuts 3 and 10, the chunks are bytes 0 to
        // 2 and 3 to 9.
        for (std::size_t end : cuts) {
            const std::vector<char> chunk(body.begin() + static_cast<std::ptrdiff_t>(start),
                                          body.begin() + static_cast<std::ptrdiff_t>(end));
            // A refusal is passed upwards at once; going on would feed a reader that has already
            // stopped.
            if (!receiver(chunk.data(), chunk.size())) {
                return false;
            }
            start = end;
        }
        return true;
    };
    transcript.well_formed = http::read_multipart_body(content_type, read_raw, on_part, on_data);
    return transcript;
}

std::string part(const std::string& headers, const std::string& data) {
    // The CR LF after the data belongs to the delimiter that follows, not to the data, so a part's
    // expected bytes do not include it.
    return "--" + BOUNDARY + "\r\n" + headers + "\r\n\r\n" + data + "\r\n";
}

std::string field(const std::string& name, const std::string& value) {
    // With no Content-Type line the reader reports an empty type, which the table's text fields
    // expect.
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}

std::string file(const std::string& name, const std::string& filename, const std::string& data) {
    // The file name goes in unescaped, so a case can place backslashes or a NUL byte in the
    // header.
    return part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/pdf",
                data);
}

// The close delimiter is the boundary with two more dashes; the line break after it is optional,
// as one of the cases shows.
const std::string CLOSE = "--" + BOUNDARY + "--\r\n";
// Binary bytes, a NUL among them.
const std::string PDF = "%PDF-1.4\n\x00\xff binary\r\n%%EOF\n"s;

// The label also becomes the test's name, so it has to stay unique once its punctuation is
// replaced.
struct BodyCase {
    std::string label;
    std::string content_type;
    std::string body;
    Transcript expected;
};

void PrintTo(const BodyCase& item, std::ostream* out) {
    *out << item.label;
}

std::vector<BodyCase> body_cases() {
    // The blank and several of these characters are allowed in a boundary only when the parameter
    // is quoted.
    const std::string quoted = "a'(b)+_,-./:=? c";
    // A delimiter inside a body is CR LF, two dashes and the boundary. Each piece here breaks one
    // element: a shortened boundary, dashes with no boundary, a full boundary after a bare line
    // feed, one with a single dash after CR, and one with a single dash after CR LF. All of it has
    // to come back as data.
    const std::string near_miss = "one\r\n--" + BOUNDARY.substr(0, 5) + "\r\n\r\n-\r\n--\r\n\n--" +
                                  BOUNDARY + "\r-" + BOUNDARY + "\r\n-" + BOUNDARY + "\r\r\n";
    // Each row gives a label, the Content-Type, the body and the expected transcript, whose last
    // value says whether the body was well formed. The two padded rows have header blocks of 8,149
    // and 8,249 bytes before their blank line and lie on either side of the bound, so a change to
    // MAX_PART_HEADER_BYTES may call for new paddings. A part with faulty headers is not reported
    // at all, while one whose data merely breaks off is.
    std::vector<BodyCase> cases{
        {"one file part",
         FORM_TYPE,
         file("file", "a.pdf", PDF) + CLOSE,
         {{{"file", "a.pdf", "application/pdf", PDF}}, true}},
        {"text fields and a file",
         FORM_TYPE,
         field("note", "hello") + file("file", "b.pdf", PDF) + field("copies", "2") + CLOSE,
         {{{"note", "", "", "hello"},
           {"file", "b.pdf", "application/pdf", PDF},
           {"copies", "", "", "2"}},
          true}},
        {"quoted boundary with unusual characters",
         "multipart/form-data; boundary=\"" + quoted + "\"",
         "--" + quoted + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + quoted +
             "--",
         {{{"n", "", "", "v"}}, true}},
        {"boundary among other parameters, its name in capitals",
         "Multipart/Form-Data; charset=utf-8; BOUNDARY=" + BOUNDARY + " ; x=\"y\"",
         field("n", "v") + CLOSE,
         {{{"n", "", "", "v"}}, true}},
        {"header names and values in odd case",
         FORM_TYPE,
         part("cOnTeNt-DiSpOsItIoN: FORM-DATA; NAME=\"f\"; FileName=\"x.pdf\"\r\n"
              "content-TYPE:   application/pdf  ",
              "d") +
             CLOSE,
         {{{"f", "x.pdf", "application/pdf", "d"}}, true}},
        {"unquoted parameter values and no blanks",
         FORM_TYPE,
         part("Content-Disposition:form-data;name=file;filename=c.pdf", "d") + CLOSE,
         {{{"file", "c.pdf", "", "d"}}, true}},
        {"file name with backslashes kept as sent",
         FORM_TYPE,
         file("file", "C:\\dir\\a.pdf", "d") + CLOSE,
         {{{"file", "C:\\dir\\a.pdf", "application/pdf", "d"}}, true}},
        {"file name with a NUL byte passed on as it is",
         FORM_TYPE,
         file("file", "a\0.pdf"s, "d") + CLOSE,
         {{{"file", "a\0.pdf"s, "application/pdf", "d"}}, true}},
        {"other headers and parameters ignored",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"f\"; filename*=UTF-8''%C3%A9.pdf\r\n"
              "Content-Transfer-Encoding: binary",
              "d") +
             CLOSE,
         {{{"f", "", "", "d"}}, true}},
        {"line breaks in data that almost match the delimiter",
         FORM_TYPE,
         field("f", near_miss) + CLOSE,
         {{{"f", "", "", near_miss}}, true}},
        {"data ending with the start of a delimiter",
         FORM_TYPE,
         field("f", "tail\r\n--" + BOUNDARY.substr(0, 7)) + field("g", "\r\n--") + CLOSE,
         {{{"f", "", "", "tail\r\n--" + BOUNDARY.substr(0, 7)}, {"g", "", "", "\r\n--"}}, true}},
        {"empty parts",
         FORM_TYPE,
         file("file", "e.pdf", "") + field("note", "") + CLOSE,
         {{{"file", "e.pdf", "application/pdf", ""}, {"note", "", "", ""}}, true}},
        {"preamble dropped",
         FORM_TYPE,
         "This is a preamble.\r\n--" + BOUNDARY.substr(0, 4) + "\r\n" + field("n", "v") + CLOSE,
         {{{"n", "", "", "v"}}, true}},
        {"line break before the first delimiter",
         FORM_TYPE,
         "\r\n" + field("n", "v") + CLOSE,
         {{{"n", "", "", "v"}}, true}},
        {"blanks after a delimiter",
         FORM_TYPE,
         "--" + BOUNDARY + " \t\r\nContent-Disposition: form-data; name=n\r\n\r\nv\r\n" + CLOSE,
         {{{"n", "", "", "v"}}, true}},
        {"close delimiter at the very end",
         FORM_TYPE,
         field("n", "v") + "--" + BOUNDARY + "--",
         {{{"n", "", "", "v"}}, true}},
        {"garbage after the close delimiter ignored",
         FORM_TYPE,
         field("n", "v") + CLOSE + "garbage\r\n" + field("late", "x") + CLOSE,
         {{{"n", "", "", "v"}}, true}},
        {"form without parts", FORM_TYPE, CLOSE, {{}, true}},
        {"header block just within its bound",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"n\"\r\nX-Pad: " + std::string(8100, 'p'),
              "v") +
             CLOSE,
         {{{"n", "", "", "v"}}, true}},
        // Malformed bodies: the parts before the fault are still reported.
        {"missing close delimiter",
         FORM_TYPE,
         file("file", "a.pdf", PDF),
         {{{"file", "a.pdf", "application/pdf", PDF}}, false}},
        {"body ending in its last data",
         FORM_TYPE,
         "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc",
         {{{"f", "", "", "abc"}}, false}},
        {"body ending after a delimiter",
         FORM_TYPE,
         field("n", "v") + "--" + BOUNDARY,
         {{{"n", "", "", "v"}}, false}},
        {"close delimiter with one dash",
         FORM_TYPE,
         field("n", "v") + "--" + BOUNDARY + "-\r\n",
         {{{"n", "", "", "v"}}, false}},
        {"body ending in a header block",
         FORM_TYPE,
         "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"f\"\r\n",
         {{}, false}},
        {"no delimiter at all", FORM_TYPE, "just some bytes\r\n", {{}, false}},
        {"delimiter followed by other characters",
         FORM_TYPE,
         field("n", "v") + "--" + BOUNDARY + "x\r\n" + field("m", "w") + CLOSE,
         {{{"n", "", "", "v"}}, false}},
        {"characters after a delimiter",
         FORM_TYPE,
         field("n", "v") + "--" + BOUNDARY +
             "x\r\nContent-Disposition: form-data; name=m\r\n\r\nw\r\n" + CLOSE,
         {{{"n", "", "", "v"}}, false}},
        {"header block over its bound",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"n\"\r\nX-Pad: " + std::string(8200, 'p'),
              "v") +
             CLOSE,
         {{}, false}},
        {"too many header lines",
         FORM_TYPE,
         [] {
             std::string headers = "Content-Disposition: form-data; name=\"n\"";
             // Forty extra lines make 41, yet only 510 bytes, so it is the number of lines that is
             // refused and not the size of the block.
             for (int line = 0; line < 40; ++line) {
                 headers += "\r\nX-Line: " + std::to_string(line);
             }
             return part(headers, "v") + CLOSE;
         }(),
         {{}, false}},
        {"missing name",
         FORM_TYPE,
         part("Content-Disposition: form-data; filename=\"a.pdf\"", "d") + CLOSE,
         {{}, false}},
        {"missing Content-Disposition",
         FORM_TYPE,
         part("Content-Type: text/plain", "d") + CLOSE,
         {{}, false}},
        {"part without headers", FORM_TYPE, "--" + BOUNDARY + "\r\n\r\nd\r\n" + CLOSE, {{}, false}},
        {"disposition other than form-data",
         FORM_TYPE,
         part("Content-Disposition: attachment; name=\"n\"", "d") + CLOSE,
         {{}, false}},
        {"name given twice",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"a\"; name=\"b\"", "d") + CLOSE,
         {{}, false}},
        {"unterminated quoted name",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"a", "d") + CLOSE,
         {{}, false}},
        {"characters after a quoted value",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"a\"b", "d") + CLOSE,
         {{}, false}},
        {"header line without a colon",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"n\"\r\nnot a header", "d") + CLOSE,
         {{}, false}},
        {"header name with a blank",
         FORM_TYPE,
         part("Content-Disposition : form-data; name=\"n\"", "d") + CLOSE,
         {{}, false}},
        {"bare line feed in a header line",
         FORM_TYPE,
         part("Content-Disposition: form-data; name=\"n\"\nX: y", "d") + CLOSE,
         {{}, false}},
        {"Content-Type given twice",
         FORM_TYPE,
         part(
             "Content-Disposition: form-data; name=\"n\"\r\nContent-Type: a/b\r\nContent-Type: c/d",
             "d") +
             CLOSE,
         {{}, false}},
        {"fault in a later part",
         FORM_TYPE,
         field("n", "v") + part("Content-Disposition: form-data", "d") + CLOSE,
         {{{"n", "", "", "v"}}, false}},
        {"Content-Type without a boundary",
         "multipart/form-data",
         field("n", "v") + CLOSE,
         {{}, false}},
    };
    return cases;
}

class MultipartBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MultipartBodies, GiveTheSamePartsHoweverTheBodyIsCut) {
    // Reads one body in three ways against the same expected transcript, because a reader that
    // keeps state between chunks can go wrong wherever a chunk happens to end.
    const BodyCase& item = GetParam();
    const std::string& body = item.body;
    EXPECT_EQ(read_in_chunks(item.content_type, body, {body.size()}), item.expected)
        << "read whole";
    std::vector<std::size_t> single_bytes;
    // The end offsets 1, 2, 3 and so on give chunks of one byte each, so each step of the parser
    // has to survive a pause.
    for (std::size_t end = 1; end <= body.size(); ++end) {
        single_bytes.push_back(end);
    }
    EXPECT_EQ(read_in_chunks(item.content_type, body, single_bytes), item.expected)
        << "read in one-byte chunks";
    // Both ends are included: a cut at 0 gives an empty first chunk, and a cut at the size an
    // empty last one. The body is read again for each offset, so the cost grows with the square of
    // its length.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        // A fatal check stops at the first bad cut, which avoids thousands of failures from a
        // single fault.
        ASSERT_EQ(read_in_chunks(item.content_type, body, {cut, body.size()}), item.expected)
            << "cut at byte " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MultipartBodies, ::testing::ValuesIn(body_cases()),
                         [](const ::testing::TestParamInfo<BodyCase>& case_info) {
                             std::string name;
                             for (char c : case_info.param.label) {
                                 // GoogleTest takes only letters, digits and underscores in these
                                 // names, so "one file part" becomes "one_file_part". The cast
                                 // matters because isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(MultipartBoundary, IsReadFromTheContentType) {
    // Seventy characters is the longest boundary accepted; the table also tries 71.
    const std::string longest(70, 'b');
    // A blank after an unquoted value is trimmed, but a quoted value that ends in one is refused.
    // Repeating the parameter is refused even when both values agree, and "xboundary" must not be
    // taken for "boundary". An unusable parameter gives an empty optional, never a partial value.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data;boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; Boundary=abc ; x=y", "abc"},
        {"multipart/form-data; boundary=" + longest, longest},
        {"multipart/form-data; boundary=" + longest + "b", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"ends in a blank \"", std::nullopt},
        {"multipart/form-data; boundary=\"a\r\nb\"", std::nullopt},
        {"multipart/form-data; boundary=\"a;b\"", std::nullopt},
        {"multipart/form-data; boundary=\"abc", std::nullopt},
        {"multipart/form-data; boundary=abc; boundary=abc", std::nullopt},
        {"multipart/form-data; boundary=abc def", std::nullopt},
        {"multipart/form-data; xboundary=abc", std::nullopt},
        {"multipart/form-data", std::nullopt},
    };
    for (const auto& [content_type, boundary] : cases) {
        EXPECT_EQ(http::multipart_boundary(content_type), boundary) << content_type;
    }
}

TEST(MultipartBoundary, UnusableOneReadsNothing) {
    bool read = false;
    // The assignment records the call and also supplies the true that the reader function would
    // get back.
    auto read_raw = [&](const MultipartReader::Receiver&) { return read = true; };
    EXPECT_FALSE(http::read_multipart_body(
        "multipart/form-data", read_raw, [](const FormPart&) { return true; },
        [](const char*, std::size_t) { return true; }));
    // With no boundary to look for, the function must fail before it asks for any of the body.
    EXPECT_FALSE(read);
}

// A reader whose parts' bytes are recorded with where they were passed from.
class StreamingReader : public ::testing::Test {
  protected:
    MultipartReader::PartStart on_part = [this](const FormPart& part) {
        // Recorded before the answer is given, so a part that is refused still appears in names.
        names.push_back(part.name);
        return part_answer;
    };
    MultipartReader::Receiver on_data = [this](const char* data, std::size_t size) {
        received.append(data, size);
        // Kept only to compare addresses. The chunk may be gone once feed returns, so the pointer
        // must not be read through later.
        last_data = data;
        return data_answer;
    };
    // Members are initialised in the order they are declared, so both callbacks have to stay above
    // the reader. The fields they use may come below, because the callbacks run only during feed.
    MultipartReader reader{BOUNDARY, on_part, on_data};
    std::vector<std::string> names;
    std::string received;
    const char* last_data = nullptr;
    // Setting either answer to false makes the matching callback ask the reader to stop.
    bool part_answer = true;
    bool data_answer = true;

    bool feed(const std::string& bytes) { return reader.feed(bytes.data(), bytes.size()); }
};

TEST_F(StreamingReader, PassesDataOnFromTheChunkItself) {
    // The blank line is included, so the header block is finished and the data begins right after
    // head.
    const std::string head = "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=f\r\n\r\n";
    const std::string chunk = head + std::string(100000, 'x');
    ASSERT_TRUE(reader.feed(chunk.data(), chunk.size()));
    EXPECT_EQ(received, std::string(100000, 'x'));
    // Equal addresses mean that the callback was given the caller's own buffer, not a copy of it.
    EXPECT_EQ(last_data, chunk.data() + head.size());

    // Only what may begin a delimiter waits for the next chunk.
    const std::string almost = "yy\r\n--" + BOUNDARY.substr(0, 3);
    ASSERT_TRUE(feed(almost));
    // Only "yy" is added to the 100,000 bytes. The seven bytes from CR to "XyZ" match the start of
    // a delimiter and are held.
    EXPECT_EQ(received.size(), 100002u);
    // The "Q" ends the match, so the held bytes must come out first, in order and unchanged, ahead
    // of the new ones.
    ASSERT_TRUE(feed("Q" + std::string(5000, 'z')));
    EXPECT_EQ(received.substr(100000),
              "yy\r\n--" + BOUNDARY.substr(0, 3) + "Q" + std::string(5000, 'z'));
    // Data alone does not complete a form; that takes the close delimiter.
    EXPECT_FALSE(reader.complete());
    ASSERT_TRUE(feed("\r\n" + CLOSE));
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(names, std::vector<std::string>{"f"});
}

TEST_F(StreamingReader, RefusesAHeaderBlockOverItsBoundBeforeItEnds) {
    // There is no blank line at the end, so the header block stays open and each further line adds
    // to it.
    const std::string head = "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=f\r\n";
    ASSERT_TRUE(feed(head));
    std::size_t fed = head.size();
    const std::string line = "X-Pad: " + std::string(100, 'p') + "\r\n";
    // Each line is 109 bytes, and fed also counts the delimiter line. The loop stops when one more
    // line would reach MAX_PART_HEADER_BYTES.
    while (fed + line.size() < http::MAX_PART_HEADER_BYTES) {
        ASSERT_TRUE(feed(line));
        fed += line.size();
    }
    // The refusal has to come while the block is still open; waiting for the blank line would let
    // a sender fill memory without end.
    EXPECT_FALSE(feed(line));
    // A part is announced only after its headers are complete, so none has been.
    EXPECT_TRUE(names.empty());
}

TEST_F(StreamingReader, StopsWhenThePartCallbackSaysSo) {
    part_answer = false;
    EXPECT_FALSE(feed(field("first", "data") + field("second", "more")));
    // The stop is lasting: a later feed is refused even though its bytes would be valid on their
    // own.
    EXPECT_FALSE(feed(CLOSE));
    EXPECT_EQ(names, std::vector<std::string>{"first"});
    // Refusing a part also means that its data is not delivered, although it was in the same
    // chunk.
    EXPECT_EQ(received, "");
    EXPECT_FALSE(reader.complete());
}

TEST_F(StreamingReader, StopsWhenTheDataCallbackSaysSo) {
    data_answer = false;
    // The chunk holds a complete form, yet nothing behind the refused data may be handled, neither
    // the second part nor the close delimiter.
    EXPECT_FALSE(feed(field("first", "data") + field("second", "more") + CLOSE));
    EXPECT_EQ(names, std::vector<std::string>{"first"});
    // The callback stores the bytes before it answers, so the refused four are present exactly
    // once.
    EXPECT_EQ(received, "data");
    EXPECT_FALSE(reader.complete());
}

TEST_F(StreamingReader, TakesNothingAfterAFault) {
    // The name parameter is missing, which is a fault in the headers, so the part is never
    // announced.
    EXPECT_FALSE(feed(part("Content-Disposition: form-data", "d")));
    // A well-formed form cannot revive the reader, since after a fault it no longer knows where in
    // the body it stands.
    EXPECT_FALSE(feed(field("n", "v") + CLOSE));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(reader.complete());
}

} // namespace
} // namespace orvik::testing
