/*
 * Turns an office document into a PDF by trying converters in turn until one gives a path.
 * convert_to_pdf makes the output folder, runs the LibreOffice candidates one after another, and
 * falls back on an Office application chosen by extension when none succeeds. Each LibreOffice run
 * is a child process with its own scratch folder, passed as a URL and environment variables.
 * Failures inside an attempt, exceptions included, become nullopt, which is what lets the next
 * attempt start. The attempts share the output path from converted_pdf_path, and the only state is
 * the options set at construction.
 */
#include "services/documents/auto_converter.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>

#include "common/ascii_text.hpp"
#include "config/settings.hpp"
#include "core/temporary_files.hpp"
#include "platform/libreoffice_locator.hpp"
#include "platform/process.hpp"

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Process arguments are UTF-8 on every platform.
std::string utf8_text(const fs::path& path) {
    // Copies the bytes unchanged, so it also works where u8string() returns char8_t units, which
    // do not convert to std::string by themselves.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Keeps the leading dot and only the last extension: "Plan.v2.DOCX" gives ".docx".
std::string lower_case_extension(const fs::path& path) {
    return lower_ascii(utf8_text(path.extension()));
}

// A file:// URL for a local absolute path, as LibreOffice expects for its
// UserInstallation setting.
std::string file_url(const fs::path& path) {
    auto text = fs::absolute(path).generic_u8string();
    std::string url = "file://";
    if (text.empty() || text.front() != u8'/') {
        url.push_back('/');
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const auto unit : text) {
        // std::isalnum is undefined for negative values, which UTF-8 bytes above 0x7F would be
        // where char is signed.
        const auto byte = static_cast<unsigned char>(unit);
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~' || byte == ':') {
            url.push_back(static_cast<char>(byte));
        } else {
            // Escapes byte by byte, high half first: a space (0x20) becomes %20, and a two-byte
            // character such as é (C3 A9) becomes %C3%A9.
            url.push_back('%');
            url.push_back(digits[byte >> 4]);
            url.push_back(digits[byte & 0x0f]);
        }
    }
    return url;
}

std::optional<fs::path> attempt_office_com(const OfficeComAttempt& attempt,
                                           platform::OfficeApplication application,
                                           const fs::path& input_path,
                                           const fs::path& output_path) {
    // An empty function is allowed in the options and means that no Office attempt is made.
    if (!attempt) {
        return std::nullopt;
    }
    try {
        return attempt(application, input_path, output_path);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// The time limit is not set here; it keeps the initializer from the struct.
AutoConverterOptions AutoConverterOptions::defaults() {
    AutoConverterOptions options;
    options.libreoffice_programs = platform::libreoffice_program_candidates();
    options.office_com = platform::convert_with_office_com;
    return options;
}

AutoConverter::AutoConverter() : AutoConverter(AutoConverterOptions::defaults()) {}

AutoConverter::AutoConverter(AutoConverterOptions options) : options_(std::move(options)) {}

fs::path converted_pdf_path(const fs::path& input_path, const fs::path& output_dir) {
    // Only the last extension is replaced: report.v2.docx gives report.v2.pdf. Inputs that differ
    // only in extension, such as a.doc and a.docx, therefore share one output path. Joining native
    // strings avoids a change of encoding.
    return output_dir / (input_path.stem().native() + fs::path(".pdf").native());
}

std::optional<fs::path> AutoConverter::convert_to_pdf(const fs::path& input_path,
                                                      const fs::path& output_dir) const {
    const auto extension = lower_case_extension(input_path);
    // Stands outside any try block, so a failure here reaches the caller. An existing folder is
    // accepted.
    fs::create_directories(output_dir);

    // LibreOffice gets the file whatever its extension; the extension matters only for the Office
    // fallback below.
    if (auto pdf = convert_with_libreoffice(input_path, output_dir)) {
        return pdf;
    }
    const std::optional<config::AcceptedFileKind> accepted = config::accepted_file_kind(extension);
    // An unknown extension is treated as pdf, a kind without an Office fallback, so it ends in
    // nullopt.
    switch (accepted ? accepted->kind : config::FileKind::pdf) {
    case config::FileKind::word:
        return convert_with_word_com(input_path, output_dir);
    case config::FileKind::excel:
        return convert_with_excel_com(input_path, output_dir);
    case config::FileKind::powerpoint:
        return convert_with_powerpoint_com(input_path, output_dir);
    case config::FileKind::pdf:
    case config::FileKind::image:
        return std::nullopt;
    }
    return std::nullopt;
}

// Does not create output_dir; a direct caller must have it ready, as convert_to_pdf does.
std::optional<fs::path> AutoConverter::convert_with_libreoffice(const fs::path& input_path,
                                                                const fs::path& output_dir) const {
    const auto expected_output = converted_pdf_path(input_path, output_dir);
    // The same installation reached through a link is tried once.
    std::set<fs::path> tried;
    for (const auto& program : options_.libreoffice_programs) {
        std::error_code error;
        // With the error_code overload, a candidate that cannot be examined is skipped instead of
        // ending the search with an exception.
        if (!fs::is_regular_file(program, error)) {
            continue;
        }
        // Resolves links, so a link and its target give the same set entry and the second is
        // skipped. If resolving fails, the candidate is still tried, just without the duplicate
        // check.
        const auto installation = fs::weakly_canonical(program, error);
        if (!error && !tried.insert(installation).second) {
            continue;
        }
        if (auto pdf = run_libreoffice(program, input_path, output_dir, expected_output)) {
            return pdf;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> AutoConverter::run_libreoffice(const fs::path& program,
                                                       const fs::path& input_path,
                                                       const fs::path& output_dir,
                                                       const fs::path& expected_output) const {
    // Whatever is thrown while preparing or starting the process ends as nullopt, so the caller's
    // loop moves on to the next program.
    try {
        // A profile of its own: a running LibreOffice of the user would otherwise
        // take the request and exit without converting, and concurrent
        // conversions would fight over one profile. Its temporary files go next
        // to the profile, so that a run killed on time-out leaves nothing behind.
        const TemporaryFolder scratch("orvik-soffice-");
        const auto profile = scratch.path() / "profile";
        const auto temporary = scratch.path() / "tmp";
        // The temporary folder must exist before the process starts, because programs expect these
        // variables to name a usable folder. The profile folder is only named here; LibreOffice
        // creates it on first start.
        fs::create_directory(temporary);
        platform::ProcessOptions process_options;
        // TMPDIR is the usual variable on POSIX systems, TMP and TEMP on Windows; setting all
        // three avoids a platform check.
        for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
            process_options.environment[variable] = utf8_text(temporary);
        }
        // Absolute paths, so that no argument can be read as an option.
        const std::vector<std::string> arguments{
            utf8_text(program),
            "-env:UserInstallation=" + file_url(profile),
            "--headless",
            "--convert-to",
            "pdf",
            "--outdir",
            utf8_text(fs::absolute(output_dir)),
            utf8_text(fs::absolute(input_path)),
        };
        // Blocks the calling thread until the process ends or the time limit passes. With several
        // installed candidates the limit applies to each run, so two that hang at 60 seconds take
        // about 120.
        const auto run =
            platform::run_process(arguments, options_.libreoffice_timeout, process_options);
        std::error_code error;
        if (run.timed_out) {
            // A run killed while writing may leave a truncated PDF; the next
            // attempt must not take it for its own result.
            fs::remove(expected_output, error);
            return std::nullopt;
        }
        // The exit status says nothing reliable; the output file does.
        if (fs::is_regular_file(expected_output, error)) {
            return expected_output;
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<fs::path> AutoConverter::convert_with_word_com(const fs::path& input_path,
                                                             const fs::path& output_dir) const {
    return attempt_office_com(options_.office_com, platform::OfficeApplication::word, input_path,
                              converted_pdf_path(input_path, output_dir));
}

std::optional<fs::path> AutoConverter::convert_with_excel_com(const fs::path& input_path,
                                                              const fs::path& output_dir) const {
    return attempt_office_com(options_.office_com, platform::OfficeApplication::excel, input_path,
                              converted_pdf_path(input_path, output_dir));
}

std::optional<fs::path>
AutoConverter::convert_with_powerpoint_com(const fs::path& input_path,
                                           const fs::path& output_dir) const {
    // fs::absolute can throw, and it runs before attempt_office_com is entered, outside that
    // function's own handler; this try keeps the nullopt result for that case too.
    try {
        return attempt_office_com(options_.office_com, platform::OfficeApplication::powerpoint,
                                  fs::absolute(input_path),
                                  fs::absolute(converted_pdf_path(input_path, output_dir)));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> convert_to_pdf(const fs::path& input_path, const fs::path& output_dir) {
    // Builds a converter, and with it the candidate list, on each call; keep an AutoConverter to
    // reuse the list across many files.
    return AutoConverter().convert_to_pdf(input_path, output_dir);
}

} // namespace orvik
