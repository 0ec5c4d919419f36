/*
 * Checks decode_gzip_file, which unpacks a gzip file into a target file and holds it to a declared
 * size and SHA-256 digest. The fixture gives each test a folder of its own, and its decode()
 * writes the compressed bytes to the source file before calling the function. The tests tell three
 * kinds of failure apart by exception type: InvalidValueError for broken declarations,
 * GzipDecodeError for data the decoder rejects, and filesystem_error for files that cannot be
 * opened.
 */
#include "services/documents/transfer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <system_error>

#include "common/errors.hpp"
#include "common/sha256.hpp"
#include "transfer/gzip_streams.hpp"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::gzip_member;
using testing::gzip_member_of_size;
using testing::incompressible_bytes;
using testing::read_file;
using testing::write_file;

// 100 * 1024 * 1024, the largest original size these tests allow by default.
constexpr std::int64_t MAX_BYTES = 104857600;
// 1 MiB. The tests build streams and contents just at, below or beyond multiples of this size to
// exercise the boundaries.
constexpr std::size_t PIECE = 1048576;

// These texts are compared in full with what() of the thrown error, so a change of wording in the
// decoder has to be repeated here.
const std::string SIZE_INVALID = "حجم الملف الأصلي غير صالح أو أكبر من 100MB";
const std::string DIGEST_INVALID = "بصمة الملف الأصلي غير صالحة";
const std::string SIZE_EXCEEDED = "حجم الملف بعد فك الضغط يتجاوز الحجم المعلن";
const std::string TRAILING_DATA = "بيانات إضافية بعد الملف المضغوط";
const std::string MISMATCH = "الملف بعد فك الضغط غير مطابق للأصل؛ أعد إرسال الملف";

std::string upper(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class DecodeGzipFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and the
        // string holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "orvik-transfer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set only after mkdtemp has succeeded, so TearDown is never given the unexpanded pattern.
        folder_ = pattern;
        source_ = folder_ / "transfer.gz";
        target_ = folder_ / "source.pdf";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Overwrites the source but leaves the target alone, so in tests that loop over cases each
    // call meets the output of the case before.
    std::int64_t decode(const std::string& compressed, std::int64_t expected_size,
                        const std::string& digest, std::int64_t max_bytes = MAX_BYTES) {
        write_file(source_, compressed);
        return decode_gzip_file(source_, target_, max_bytes, expected_size, digest);
    }

    fs::path folder_;
    fs::path source_;
    fs::path target_;
};

TEST_F(DecodeGzipFile, WritesTheDeclaredContentAndReturnsItsSize) {
    struct Case {
        const char* name;
        std::string content;
        std::int64_t max_bytes;
    };
    // 3 * PIECE + 17 random-like bytes stay large when compressed and end in a partial piece. 5 *
    // PIECE + 3 equal letters shrink to a small input that expands into more than 5 MiB of output.
    // The last case shows that the limit itself, 4096 of 4096, is still accepted.
    const Case cases[] = {
        {"one byte", "x", MAX_BYTES},
        {"text", "%PDF-1.7 small document body", MAX_BYTES},
        {"several input and output pieces", incompressible_bytes(3 * PIECE + 17), MAX_BYTES},
        {"highly compressible, many output steps", std::string(5 * PIECE + 3, 'a'), MAX_BYTES},
        {"size equal to the limit", incompressible_bytes(4096), 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<std::int64_t>(c.content.size());
        EXPECT_EQ(decode(gzip_member(c.content), size, sha256_hex(c.content), c.max_bytes), size);
        EXPECT_EQ(read_file(target_), c.content);
        // Decoding must leave the compressed source in place.
        EXPECT_TRUE(fs::exists(source_));
    }
}

TEST_F(DecodeGzipFile, EmptiesAnExistingTarget) {
    // The old content is far longer than the new one. Without truncation, 9997 of its 10000 bytes
    // would remain after "new".
    write_file(target_, std::string(10000, 'o'));
    const std::string content = "new";
    decode(gzip_member(content), 3, sha256_hex(content));
    EXPECT_EQ(read_file(target_), content);
}

TEST_F(DecodeGzipFile, AcceptsAStreamEndingExactlyAtAPieceBoundary) {
    const auto content = incompressible_bytes(4000);
    const auto stream = gzip_member_of_size(content, PIECE);
    // If the helper missed the exact size, the test would pass without touching the boundary, so
    // the size is checked first.
    ASSERT_EQ(stream.size(), PIECE);
    EXPECT_EQ(decode(stream, 4000, sha256_hex(content)), 4000);
    EXPECT_EQ(read_file(target_), content);
}

TEST_F(DecodeGzipFile, RefusesDeclarationsBeforeOpeningAnyFile) {
    struct Case {
        const char* name;
        std::int64_t expected_size;
        std::string digest;
        // A reference is enough, because the messages are constants that outlive the cases.
        const std::string& message;
    };
    const auto digest = sha256_hex("content");
    // The size cases carry a well-formed digest and the digest cases a valid size, 7 for
    // "content", so just one declaration is wrong at a time. Replacing the first digit by "g"
    // keeps the length right, leaving the letter as the only fault.
    const Case cases[] = {
        {"declared size zero", 0, digest, SIZE_INVALID},
        {"declared size negative", -5, digest, SIZE_INVALID},
        {"declared size above the limit", MAX_BYTES + 1, digest, SIZE_INVALID},
        {"upper-case digest", 7, upper(digest), DIGEST_INVALID},
        {"digest one digit short", 7, digest.substr(1), DIGEST_INVALID},
        {"digest one digit long", 7, digest + "0", DIGEST_INVALID},
        {"digest with a non-hex letter", 7, "g" + digest.substr(1), DIGEST_INVALID},
        {"empty digest", 7, "", DIGEST_INVALID},
    };
    // This source does not exist. Opening it before checking the declarations would raise a
    // filesystem_error, which the handler below does not catch, and the test would fail.
    const auto missing = folder_ / "never-written.gz";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode_gzip_file(missing, target_, MAX_BYTES, c.expected_size, c.digest);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_FALSE(fs::exists(target_));
    }
}

// One stream with the declaration sent along with it. The stream is a function, so its bytes are
// built only when the loop reaches the case.
struct RefusalCase {
    const char* name;
    std::function<std::string()> stream;
    std::int64_t expected_size;
    std::string digest;
    const std::string& message;
};

TEST_F(DecodeGzipFile, RefusesStreamsThatDoNotMatchTheDeclaration) {
    const std::string content = "the original document bytes";
    const auto size = static_cast<std::int64_t>(content.size());
    const auto digest = sha256_hex(content);
    const auto boundary_content = incompressible_bytes(4000);

    // The gzip format allows several members in a row, but here a second one counts as trailing
    // data. Cutting 5 bytes leaves 3 of the 8-byte trailer: the content is complete, yet the
    // stream never ends, which is a mismatch. The content has 27 bytes, so declaring 28 is found
    // out at the end of the stream as a mismatch, while declaring 26 is exceeded during decoding
    // and gets its own message.
    const RefusalCase cases[] = {
        {"two gzip members", [&] { return gzip_member(content) + gzip_member(content); }, size,
         digest, TRAILING_DATA},
        {"garbage after the stream", [&] { return gzip_member(content) + "tail"; }, size, digest,
         TRAILING_DATA},
        {"stream ends at a piece boundary, more bytes follow",
         [&] { return gzip_member_of_size(boundary_content, PIECE) + "tail"; }, 4000,
         sha256_hex(boundary_content), TRAILING_DATA},
        {"truncated stream",
         [&] {
             const auto whole = gzip_member(content);
             return whole.substr(0, whole.size() - 5);
         },
         size, digest, MISMATCH},
        {"truncated inside the compressed data",
         [&] { return gzip_member(incompressible_bytes(PIECE)).substr(0, PIECE / 2); },
         static_cast<std::int64_t>(PIECE), sha256_hex(incompressible_bytes(PIECE)), MISMATCH},
        {"empty source", [] { return std::string(); }, size, digest, MISMATCH},
        {"content shorter than declared", [&] { return gzip_member(content); }, size + 1, digest,
         MISMATCH},
        {"content longer than declared", [&] { return gzip_member(content); }, size - 1, digest,
         SIZE_EXCEEDED},
        {"wrong digest", [&] { return gzip_member(content); }, size, sha256_hex("other"), MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.stream(), c.expected_size, c.digest);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST_F(DecodeGzipFile, FailsWithTheDecoderErrorOnNonGzipOrCorruptData) {
    const std::string content = "the original document bytes";
    auto bad_crc = gzip_member(content);
    // The last 8 bytes of a gzip member are the CRC-32 and then the length, so this is the first
    // CRC byte. XOR with a nonzero value is certain to change it.
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"zlib wrapper", testing::zlib_wrapped(content)},
        {"not compressed at all", content},
        {"corrupt CRC-32 in the trailer", bad_crc},
    };
    // The declared size and digest are those of the real content, so the refusal has to come from
    // the gzip format or its checksum.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(
            decode(c.stream, static_cast<std::int64_t>(content.size()), sha256_hex(content)),
            GzipDecodeError);
    }
}

TEST_F(DecodeGzipFile, StopsABombOneByteAfterTheDeclaredSize) {
    // 64 MiB of zeros compress to about 64 KiB.
    const auto bomb = gzip_member(std::string(64 * PIECE, '\0'), "", Z_BEST_COMPRESSION);
    // One declared size lies far below a piece and the other, 1572864, halfway through the second,
    // so the stop is tested both early and after more than a full piece of output.
    for (const std::int64_t declared : {std::int64_t{1000}, std::int64_t(PIECE + PIECE / 2)}) {
        SCOPED_TRACE(declared);
        try {
            // The digest is well formed but wrong. The size error must come first, since the
            // stream is not decoded to its end.
            decode(bomb, declared, sha256_hex("irrelevant"));
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(error.what(), SIZE_EXCEEDED);
        }
        // One byte beyond the declared size is enough to prove that the content is too long, so
        // for 1000 the target may hold at most 1001 bytes.
        EXPECT_LE(static_cast<std::int64_t>(fs::file_size(target_)), declared + 1);
    }
}

TEST_F(DecodeGzipFile, ReportsFileSystemFailuresWithoutNamingPaths) {
    const std::string content = "abc";
    write_file(source_, gzip_member(content));
    struct Case {
        const char* name;
        fs::path source;
        fs::path target;
    };
    // The first case fails on opening the source. The second has a good source and fails on
    // creating the target, whose parent folder does not exist.
    const Case cases[] = {
        {"missing source", folder_ / "missing.gz", target_},
        {"target in a missing folder", source_, folder_ / "no-such-folder" / "source.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode_gzip_file(c.source, c.target, MAX_BYTES, 3, sha256_hex(content));
            ADD_FAILURE() << "accepted";
        } catch (const fs::filesystem_error& error) {
            // The text is shown to the client.
            EXPECT_EQ(std::string(error.what()).find(folder_.string()), std::string::npos);
        }
    }
}

} // namespace
} // namespace orvik
