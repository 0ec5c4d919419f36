// What the Windows build ships, read back from the files themselves: each
// executable's version resource, manifest, icon and subsystem; signatures
// made with a throwaway certificate; and, under Wine, --version and --help
// and orvik-impose.exe leaving its temporary folder empty.
#include "wine/agent_under_wine.hpp"

#include "config/settings.hpp"
#include "support/document_fixtures.hpp"
#include "tray/icon_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program of this machine; its exit code (-1 when it did not end) and
// its output.
struct ToolRun {
    // Kept when the program timed out or gave no exit code, so a check for 0 fails in those cases
    // too.
    int exit_code = -1;
    std::string output;
};

// Every call writes to the same file in `scratch`, so calls must not overlap. The text is copied
// into the result, which therefore stays valid after the next call.
ToolRun run_tool(const std::vector<std::string>& arguments, const fs::path& scratch,
                 const std::map<std::string, std::string>& variables = {}) {
    const fs::path output = scratch / "tool-output";
    std::error_code ignored;
    // Removed first so that a program that never creates its output gives an empty string and not
    // the output of the run before.
    fs::remove(output, ignored);
    orvik::platform::ProcessOptions options;
    options.output_file = output;
    options.environment = variables;
    const auto ran = orvik::platform::run_process(arguments, 300s, options);
    ToolRun result;
    if (ran.exit && ran.exit->exit_code) {
        result.exit_code = *ran.exit->exit_code;
    }
    result.output = fs::exists(output) ? read_file(output) : "";
    return result;
}

// Makes the strings of a version resource searchable. "CompanyName", its terminator and padding,
// then "Orvik" become "CompanyName\nOrvik\n", whatever the length of the padding. Units outside
// printable ASCII count as breaks, and a single byte left at the end is dropped.
std::string utf16le_to_ascii(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        // UTF-16LE stores the low byte first. The casts to unsigned char keep bytes from 0x80 up
        // from being sign-extended into the other half.
        const auto unit =
            static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
        const char character = unit >= 0x20 && unit < 0x7f ? static_cast<char>(unit) : '\n';
        // One line break for each run of padding and binary fields.
        if (character != '\n' || text.empty() || text.back() != '\n') {
            text.push_back(character);
        }
    }
    return text;
}

// Reads a little-endian number by starting at the highest byte: 01 02 00 00 becomes 0x201, which
// is 513. at() throws when the data is too short, so a truncated file fails the test instead of
// being read past its end.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value =
            value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(index)));
    }
    return value;
}

// The same byte order as u32_at(), with the same exception when the data is too short.
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

// IMAGE_OPTIONAL_HEADER64.Subsystem: 2 a windowed program, 3 a console one.
int pe_subsystem(const fs::path& exe) {
    const std::string bytes = read_file(exe);
    // The field at 0x3c holds the offset of the PE signature. From there it is 4 bytes of
    // signature, 20 of COFF header and 68 into the optional header; with a signature at 128 the
    // subsystem is read at 220.
    const std::uint32_t pe = u32_at(bytes, 0x3c);
    return u16_at(bytes, pe + 4 + 20 + 68);
}

// `file` has no extension because it is used in two ways: with ".exe" added it is both the path in
// the build folder and the OriginalFilename expected in the resource.
struct ExecutableCase {
    const char* file;
    const char* description;
    int subsystem;
};

class WindowsFiles : public ::testing::Test {
  protected:
    // Outside the Windows step the cases are skipped. Once they are requested, a missing tool is a
    // failure, so that the step cannot pass without having checked anything.
    void SetUp() override {
        if (!wine_tests_requested()) {
            GTEST_SKIP() << "the Windows files are checked in scripts/test.sh's Windows step";
        }
        if (const auto missing = wine_missing()) {
            FAIL() << *missing;
        }
    }
    // A member of the fixture, so each case gets its own directory for tool output, keys and
    // packages.
    TempDir scratch_{"windows-files-"};
};

TEST_F(WindowsFiles, ExecutablesCarryVersionManifestIconAndSubsystem) {
    const std::string version(orvik::config::APP_VERSION);
    const orvik::platform::RgbaImage icon = orvik::icon_image();
    for (const ExecutableCase& exe :
         {ExecutableCase{"orvik-print-agent", "Orvik Print Agent", 2},
          ExecutableCase{"orvik-impose", "Orvik Print Agent command-line preparation and merge",
                         3}}) {
        SCOPED_TRACE(exe.file);
        const fs::path path = windows_build_dir() / (std::string(exe.file) + ".exe");
        EXPECT_EQ(pe_subsystem(path), exe.subsystem);

        // Type 16 is the version resource; 24 and 3 below are the manifest and the icon image.
        // --raw makes wrestool write the resource bytes unchanged, which the fixed offsets used
        // below depend on.
        const ToolRun version_info = run_tool(
            {"/usr/bin/wrestool", "-x", "--raw", "-t", "16", path.string()}, scratch_.path());
        ASSERT_EQ(version_info.exit_code, 0) << version_info.output;
        const std::string strings = utf16le_to_ascii(version_info.output);
        // Each entry joins a key and its value with the single break that utf16le_to_ascii()
        // leaves between them, so a right value under the wrong key is not accepted.
        for (const std::string& entry :
             std::vector<std::string>{"CompanyName\nOrvik", "ProductName\nOrvik Print Agent",
                                      "FileVersion\n" + version, "ProductVersion\n" + version,
                                      "OriginalFilename\n" + std::string(exe.file) + ".exe",
                                      "FileDescription\n" + std::string(exe.description),
                                      std::string("LegalCopyright\nCopyright (C) Orvik")}) {
            EXPECT_NE(strings.find(entry), std::string::npos) << entry << " in\n" << strings;
        }
        // VS_FIXEDFILEINFO: the numeric file and product versions.
        const std::size_t fixed = version_info.output.find("\xbd\x04\xef\xfe");
        ASSERT_NE(fixed, std::string::npos);
        const std::uint32_t file_ms = u32_at(version_info.output, fixed + 8);
        const std::uint32_t file_ls = u32_at(version_info.output, fixed + 12);
        // Each 32-bit word carries two parts of the version. For 1.2.3 file_ms is 0x00010002 and
        // the upper half of file_ls is 3. The fourth part, the lower half of file_ls, is left out
        // here because APP_VERSION has three.
        EXPECT_EQ(std::to_string(file_ms >> 16) + "." + std::to_string(file_ms & 0xffff) + "." +
                      std::to_string(file_ls >> 16),
                  version);
        // The product version has to match the file version in both words, the fourth part
        // included.
        EXPECT_EQ(u32_at(version_info.output, fixed + 16), file_ms);
        EXPECT_EQ(u32_at(version_info.output, fixed + 20), file_ls);

        const ToolRun manifest = run_tool(
            {"/usr/bin/wrestool", "-x", "--raw", "-t", "24", path.string()}, scratch_.path());
        ASSERT_EQ(manifest.exit_code, 0);
        for (const char* part :
             {"level=\"asInvoker\"", "PerMonitorV2", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
              "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
            EXPECT_NE(manifest.output.find(part), std::string::npos) << part << manifest.output;
        }
        EXPECT_NE(manifest.output.find("version=\"" + version + ".0\""), std::string::npos);

        // The icon resource holds the tray icon's own pixels: BGRA rows
        // from the bottom up after a 40-byte header.
        const ToolRun image = run_tool(
            {"/usr/bin/wrestool", "-x", "--raw", "-t", "3", path.string()}, scratch_.path());
        ASSERT_EQ(image.exit_code, 0);
        // The loop below indexes without bounds checks, so the size is settled first. More bytes
        // than header and pixels are allowed, as an icon image has its mask after the colour rows.
        ASSERT_GE(image.output.size(), 40u + icon.pixels.size());
        EXPECT_EQ(u32_at(image.output, 4), static_cast<std::uint32_t>(icon.width));
        // The header of an icon image counts the colour rows and the mask rows together, so a
        // 32-pixel icon is recorded with a height of 64.
        EXPECT_EQ(u32_at(image.output, 8), static_cast<std::uint32_t>(icon.height * 2));
        int differing = 0;
        for (int y = 0; y < icon.height; ++y) {
            for (int x = 0; x < icon.width; ++x) {
                const auto at = static_cast<std::size_t>((y * icon.width + x) * 4);
                // Mirrors the row, since the resource starts with the lowest one. In a 32 by 32
                // icon the top left pixel is at 0 in icon.pixels and at 40 + 31 * 32 * 4 = 4008 in
                // the resource.
                const std::size_t stored =
                    40 + static_cast<std::size_t>(((icon.height - 1 - y) * icon.width + x) * 4);
                const auto byte = [&](std::size_t offset) {
                    return static_cast<std::uint8_t>(image.output[stored + offset]);
                };
                // Stored blue is compared with offset 2, green with 1, red with 0 and alpha with
                // 3. Differing pixels are counted so that a wrong icon gives one failure and not
                // one for each pixel. The cast in byte() matters because a plain char of 0xff may
                // be negative and would never equal 255.
                differing += byte(0) != icon.pixels[at + 2] || byte(1) != icon.pixels[at + 1] ||
                             byte(2) != icon.pixels[at] || byte(3) != icon.pixels[at + 3];
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// `pkcs12` selects how the key reaches package.sh: as a bare PEM file, or as a bundle with a
// password.
struct SigningCase {
    const char* name;
    bool pkcs12;
};

// Packages the same build twice, once for each form of the key, and verifies the results. The
// certificate is self-signed, so it can also be given to osslsigncode as the CA file.
TEST_F(WindowsFiles, SignsBothExecutablesAndTheInstallerWithTheGivenCertificate) {
    const fs::path cert = scratch_.path() / "cert.pem";
    const fs::path key = scratch_.path() / "key.pem";
    // -nodes leaves the key unencrypted, which is why the PEM case sets no ORVIK_SIGN_PASS. The
    // subject is looked for later in the verifier's output.
    const ToolRun made = run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                   "-nodes", "-keyout", key.string(), "-out", cert.string(),
                                   "-days", "2", "-subj", "/CN=Orvik throwaway test signer"},
                                  scratch_.path());
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path bundle = scratch_.path() / "signer.p12";
    const ToolRun bundled =
        run_tool({"/usr/bin/openssl", "pkcs12", "-export", "-in", cert.string(), "-inkey",
                  key.string(), "-out", bundle.string(), "-passout", "pass:geheim"},
                 scratch_.path());
    ASSERT_EQ(bundled.exit_code, 0) << bundled.output;
    const fs::path script = fs::path(ORVIK_SOURCE_DIR) / "scripts" / "windows" / "package.sh";
    const std::string setup_name =
        "orvik-print-agent-setup-" + std::string(orvik::config::APP_VERSION) + ".exe";

    for (const SigningCase& signing : {SigningCase{"PEM", false}, SigningCase{"PKCS#12", true}}) {
        SCOPED_TRACE(signing.name);
        // Each form gets its own output folder, so the second round cannot pass on files signed in
        // the first.
        const fs::path out = scratch_.path() / (signing.pkcs12 ? "p12" : "pem");
        std::map<std::string, std::string> variables{{"ORVIK_SIGN_CERT", cert.string()},
                                                     {"ORVIK_SIGN_KEY", key.string()}};
        // The certificate variable stays the same in both cases; only the key is swapped for the
        // bundle, and its password is added.
        if (signing.pkcs12) {
            variables["ORVIK_SIGN_KEY"] = bundle.string();
            variables["ORVIK_SIGN_PASS"] = "geheim";
        }
        const ToolRun packed =
            run_tool({script.string(), windows_build_dir().string(), out.string()}, scratch_.path(),
                     variables);
        ASSERT_EQ(packed.exit_code, 0) << packed.output;
        // The two executables are checked in the folder from which the installer is packed, and
        // the installer itself as the third file.
        for (const fs::path& signed_file :
             {out / "installer-files" / "OrvikPrintAgent.exe",
              out / "installer-files" / "orvik-impose.exe", out / setup_name}) {
            const ToolRun verified = run_tool({"/usr/bin/osslsigncode", "verify", "-CAfile",
                                               cert.string(), "-in", signed_file.string()},
                                              scratch_.path());
            EXPECT_EQ(verified.exit_code, 0) << signed_file << "\n" << verified.output;
            // Ties the signature to the certificate made above and not merely to a successful
            // exit.
            EXPECT_NE(verified.output.find("Orvik throwaway test signer"), std::string::npos);
        }
    }
    // The build's own executables stay unsigned.
    const ToolRun unsigned_file =
        run_tool({"/usr/bin/osslsigncode", "verify", "-CAfile", cert.string(), "-in",
                  (windows_build_dir() / "orvik-print-agent.exe").string()},
                 scratch_.path());
    // Checked after both package runs, so a script that signed in the build folder instead of on
    // its copies would be noticed here.
    EXPECT_NE(unsigned_file.exit_code, 0) << unsigned_file.output;
}

// Adds nothing to its base; the cases only need a suite name of their own.
class ProgramsUnderWine : public AgentUnderWine {};

// Four runs, two programs with two options each, share one prefix. The check after the loops
// therefore covers all of them: none may have created the agent's data directory.
TEST_F(ProgramsUnderWine, VersionAndHelpAnswerWithoutStartingAnything) {
    const std::string version(orvik::config::APP_VERSION);
    const fs::path output = prefix().profile() / "output.txt";
    for (const char* program : {"orvik-print-agent", "orvik-impose"}) {
        for (const char* option : {"--version", "--help"}) {
            SCOPED_TRACE(std::string(program) + " " + option);
            std::error_code ignored;
            // The four runs write to the same file, so the previous text is removed before each of
            // them.
            fs::remove(output, ignored);
            const auto ran = prefix().run(
                {windows_path(windows_build_dir() / (std::string(program) + ".exe")), option}, 120s,
                {{"ORVIK_WINE_LOG", output.string()}});
            ASSERT_TRUE(ran.exit);
            EXPECT_EQ(ran.exit->exit_code, 0);
            std::string text = fs::exists(output) ? read_file(output) : "";
            // Standard output is in text mode on Windows.
            for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
                text.erase(at, 1);
            }
            if (std::string(option) == "--version") {
                // Compared as a whole, so any additional line of output fails the case. The help
                // text is only searched for its English and Arabic usage words.
                EXPECT_EQ(text, std::string(program) + " " + version + "\n");
            } else {
                EXPECT_NE(text.find("usage: " + std::string(program)), std::string::npos) << text;
                EXPECT_NE(text.find("الاستخدام"), std::string::npos) << text;
            }
        }
    }
    EXPECT_FALSE(fs::exists(prefix().default_data_dir()));
}

TEST_F(ProgramsUnderWine, ImposeLeavesItsTemporaryFolderEmpty) {
    // Wine sets TEMP from the prefix's registry: the profile's own folder.
    const fs::path temp = prefix().profile() / "Temp";
    const fs::path input = prefix().profile() / "in.pdf";
    write_file(input, pdf_bytes({.pages = 3}));
    const fs::path output = prefix().profile() / "out.pdf";
    const auto ran = prefix().run({windows_path(windows_build_dir() / "orvik-impose.exe"),
                                   windows_path(input), windows_path(output), R"({"n_up": 2})"},
                                  120s);
    ASSERT_TRUE(ran.exit) << prefix().log();
    ASSERT_EQ(ran.exit->exit_code, 0) << prefix().log();
    EXPECT_TRUE(fs::is_regular_file(output));
    // Iterating over a folder that does not exist would throw, and an absent folder would show
    // nothing about files left behind.
    ASSERT_TRUE(fs::is_directory(temp));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
        const std::string relative = entry.path().lexically_relative(temp).string();
        // Only paths that begin with "orvik-" directly below Temp count, together with whatever
        // lies inside such folders. Other files there are ignored, so the case does not depend on
        // what Wine itself leaves.
        if (relative.rfind("orvik-", 0) == 0) {
            left.push_back(relative);
        }
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

} // namespace
