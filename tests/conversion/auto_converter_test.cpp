/*
 * Runs the converter that turns office documents into PDF, first through LibreOffice programs and
 * then through an Office callback. Each test builds options from a program list, a callback and a
 * time limit, converts a path in a scratch folder, and checks the returned path, the calls the
 * callback received, or the processes and files left behind. Some tests use the default
 * LibreOffice programs, others use scripts or paths where no program exists. The recorder's
 * callback points back to the recorder, which therefore has to outlive the converter using it.
 */
#include "services/documents/auto_converter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "conversion/scratch_folder.hpp"
#include "core/pdf_reader.hpp"
#include "core/temporary_files.hpp"
#include "support/document_fixtures.hpp"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::OfficeApplication;
using testing::eventually_gone;
using testing::file_text;
using testing::office_fixture;
using testing::ScratchFolder;
using testing::test_script;

// The arguments of one callback call, with the paths copied so that they can be compared after the
// conversion has returned.
struct OfficeCall {
    OfficeApplication application;
    fs::path input;
    fs::path output;
};

// Stands in for Office automation and remembers what it was asked to do.
class OfficeRecorder {
  public:
    // The callback holds a pointer to this recorder. It answers with no path, so a conversion that
    // falls back to it ends without a PDF.
    OfficeComAttempt attempt() {
        return [this](OfficeApplication application, const fs::path& input,
                      const fs::path& output) -> std::optional<fs::path> {
            std::lock_guard lock(mutex_);
            calls_.push_back({application, input, output});
            return std::nullopt;
        };
    }
    // Returns a copy made under the lock, so a later call cannot change the list while a test
    // reads it.
    std::vector<OfficeCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<OfficeCall> calls_;
};

// Sets the programs, callback and limit itself instead of starting from the defaults, so a test
// tries just what it names; an empty list with an empty callback leaves nothing to run.
AutoConverterOptions options_with(std::vector<fs::path> programs, OfficeComAttempt office_com,
                                  std::chrono::milliseconds timeout = 60s) {
    AutoConverterOptions options;
    options.libreoffice_programs = std::move(programs);
    options.office_com = std::move(office_com);
    options.libreoffice_timeout = timeout;
    return options;
}

// Ids of running processes whose command line mentions `text`.
std::vector<long> processes_mentioning(const std::string& text) {
    std::vector<long> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Entries of /proc with anything but digits in their name are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The arguments in cmdline are separated by null bytes, so the text has to lie within a
        // single argument. A process that ends during the scan gives empty text and is passed
        // over.
        const auto command_line = file_text(entry.path() / "cmdline");
        if (command_line.find(text) != std::string::npos &&
            !testing::process_is_gone(std::stol(name))) {
            found.push_back(std::stol(name));
        }
    }
    return found;
}

// Copies the fixture under the fixed stem "source", so letter.docx becomes source.docx and its PDF
// is source.pdf. The copy throws if the target exists, so two fixtures with the same extension
// need separate folders.
fs::path stored_source(const ScratchFolder& folder, const std::string& fixture) {
    const auto source = folder / ("source" + fs::path(fixture).extension().string());
    fs::copy_file(office_fixture(fixture), source);
    return source;
}

// Checks the file signature first, then that the PDF reader can open the file and finds a page.
void expect_pdf_with_pages(const fs::path& pdf) {
    EXPECT_EQ(file_text(pdf).substr(0, 5), "%PDF-");
    EXPECT_GE(pdf_page_count(pdf), 1);
}

TEST(AutoConverter, ConvertsOfficeFilesWithLibreOfficeAlone) {
    for (const std::string fixture : {"letter.docx", "stock.xlsx", "slides.pptx"}) {
        SCOPED_TRACE(fixture);
        ScratchFolder folder;
        OfficeRecorder office;
        auto options = AutoConverterOptions::defaults();
        // Keeps the default LibreOffice programs but records calls to Office, so an empty list at
        // the end shows that LibreOffice made the PDF.
        options.office_com = office.attempt();
        // Does not exist yet: the converter has to create it.
        const auto output_dir = folder / "not-yet-there";

        const auto pdf =
            AutoConverter(options).convert_to_pdf(stored_source(folder, fixture), output_dir);

        ASSERT_TRUE(pdf.has_value());
        EXPECT_EQ(*pdf, output_dir / "source.pdf");
        expect_pdf_with_pages(*pdf);
        EXPECT_TRUE(office.calls().empty());
    }
}

TEST(AutoConverter, RunsTwoConversionsAtOnceAndLeavesNoProfileBehind) {
    ScratchFolder folder;
    const AutoConverter converter;
    // Each thread writes its own element, and the results are read after both joins, so no lock is
    // needed.
    std::optional<fs::path> results[2];
    const fs::path sources[2] = {stored_source(folder, "letter.docx"),
                                 stored_source(folder, "stock.xlsx")};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i) {
        workers[i] = std::thread([&, i] {
            // Both sources have the stem "source" and would both become source.pdf, hence an
            // output folder for each.
            results[i] = converter.convert_to_pdf(sources[i], folder / ("out" + std::to_string(i)));
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }

    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        expect_pdf_with_pages(*result);
    }
    EXPECT_TRUE(testing::leftover_temporaries().empty());
}

TEST(AutoConverter, KillsARealLibreOfficeThatRunsTooLong) {
    ScratchFolder folder;
    OfficeRecorder office;
    auto options = AutoConverterOptions::defaults();
    options.office_com = office.attempt();
    options.libreoffice_timeout = 1s;
    const auto source = stored_source(folder, "slides.pptx");

    // The result is ignored because a fast machine may finish within the second; what counts is
    // the state afterwards.
    AutoConverter(options).convert_to_pdf(source, folder / "out");

    // Whether or not it finished in time, nothing of it is left running, and
    // neither its profile nor its temporary files remain.
    for (const auto pid : processes_mentioning(process_temp_folder().string())) {
        EXPECT_TRUE(eventually_gone(pid)) << pid;
    }
    EXPECT_TRUE(testing::leftover_temporaries().empty());
}

// The extension is compared without regard to case and taken from the last dot: book.v2.XlsX goes
// to Excel and comes out as book.v2.pdf. Types that Office is not asked to convert must not reach
// the callback.
TEST(AutoConverter, FallsBackToOfficeByExtensionWithoutLibreOffice) {
    struct Case {
        const char* input;
        std::optional<OfficeApplication> application;
        const char* output;
    };
    const Case cases[] = {
        {"Report.DOCX", OfficeApplication::word, "Report.pdf"},
        {"old.doc", OfficeApplication::word, "old.pdf"},
        {"book.xls", OfficeApplication::excel, "book.pdf"},
        {"book.v2.XlsX", OfficeApplication::excel, "book.v2.pdf"},
        {"deck.ppt", OfficeApplication::powerpoint, "deck.pdf"},
        {"deck.pptx", OfficeApplication::powerpoint, "deck.pdf"},
        {"notes.txt", std::nullopt, nullptr},
        {"scan.pdf", std::nullopt, nullptr},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        OfficeRecorder office;
        // The program path does not exist, which leaves Office as the one converter to try. The
        // inputs are not created either, since the recorder just notes their paths.
        const AutoConverter converter(options_with({"/nonexistent/soffice"}, office.attempt()));

        EXPECT_FALSE(converter.convert_to_pdf(folder / c.input, folder / "out").has_value());

        const auto calls = office.calls();
        if (!c.application) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Stops here if the count is wrong, because the checks below index the first call.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].application, *c.application);
        EXPECT_EQ(calls[0].input, folder / c.input);
        EXPECT_EQ(calls[0].output, folder / "out" / c.output);
    }
}

TEST(AutoConverter, AnswersNullWhenNoConverterIsInstalled) {
    ScratchFolder folder;
    auto options = AutoConverterOptions::defaults();
    options.libreoffice_programs = {folder / "missing" / "soffice"};
    const auto source = stored_source(folder, "letter.docx");

    EXPECT_FALSE(AutoConverter(options).convert_to_pdf(source, folder / "out").has_value());
    // The output folder is made even when no converter produces anything.
    EXPECT_TRUE(fs::is_directory(folder / "out"));

    // An exception from the callback has to end as an empty result and not reach the caller.
    options.office_com = [](OfficeApplication, const fs::path&,
                            const fs::path&) -> std::optional<fs::path> {
        throw std::runtime_error("automation unavailable");
    };
    EXPECT_FALSE(AutoConverter(options).convert_to_pdf(source, folder / "out").has_value());
}

TEST(AutoConverter, LetsOnlyAFailureToCreateTheOutputFolderEscape) {
    ScratchFolder folder;
    // A regular file where a parent folder is needed, so creating "out" beneath it must fail.
    const auto blocker = folder / "file";
    std::ofstream(blocker) << "x";
    const AutoConverter converter(options_with({}, {}));
    EXPECT_THROW(converter.convert_to_pdf(folder / "a.docx", blocker / "out"),
                 fs::filesystem_error);
}

TEST(AutoConverter, AcceptsTheExpectedPdfWhateverTheExitStatus) {
    ScratchFolder folder;
    OfficeRecorder office;
    const AutoConverter converter(
        options_with({test_script("failing_soffice.sh")}, office.attempt()));

    // Report.docx is not created; the script alone decides what appears in the output folder. The
    // PDF is expected under the input's stem, and once it is there Office must not be asked.
    const auto pdf = converter.convert_to_pdf(folder / "Report.docx", folder / "out");

    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(*pdf, folder / "out" / "Report.pdf");
    EXPECT_TRUE(office.calls().empty());
}

TEST(AutoConverter, LeavesNoTruncatedPdfOfAKilledRunForTheNextAttempt) {
    ScratchFolder folder;
    // Like the real automation, this attempt reports whatever file it finds.
    const OfficeComAttempt office_that_converts_nothing =
        [](OfficeApplication, const fs::path&, const fs::path& output) -> std::optional<fs::path> {
        // With an error code, a failing file check gives false instead of an exception.
        std::error_code error;
        return fs::is_regular_file(output, error) ? std::optional(output) : std::nullopt;
    };
    const AutoConverter converter(
        options_with({test_script("partial_soffice.sh")}, office_that_converts_nothing, 1s));

    const auto pdf = converter.convert_to_pdf(folder / "Report.docx", folder / "out");

    EXPECT_FALSE(pdf.has_value());
    EXPECT_FALSE(fs::exists(folder / "out" / "Report.pdf"));
}

// The first program exceeds its limit in both cases. With no other program the recorder is called
// and yields no PDF; with a second program that delivers, Office is left alone.
TEST(AutoConverter, KillsAHungLibreOfficeWithItsChildrenAndTriesTheNextConverter) {
    struct Case {
        const char* name;
        std::vector<fs::path> programs;
        bool expect_pdf;
        bool expect_office_attempt;
    };
    const Case cases[] = {
        {"then Office", {test_script("slow_soffice.sh")}, false, true},
        {"then the second installation",
         {test_script("slow_soffice.sh"), test_script("failing_soffice.sh")},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        OfficeRecorder office;
        // Long enough for the stand-in to start its child on a loaded machine.
        const AutoConverter converter(options_with(c.programs, office.attempt(), 4s));
        const auto output_dir = folder / "out";

        const auto pdf = converter.convert_to_pdf(folder / "Report.docx", output_dir);

        EXPECT_EQ(pdf.has_value(), c.expect_pdf);
        EXPECT_EQ(!office.calls().empty(), c.expect_office_attempt);
        const auto sleeper = output_dir / "sleeper.pid";
        // Must hold before the file is read: std::stol throws on the empty text that a missing
        // file would give.
        ASSERT_TRUE(fs::exists(sleeper));
        // Polls for about 20 seconds at most, since a killed process takes a moment to go; a
        // zombie already counts as gone.
        EXPECT_TRUE(eventually_gone(std::stol(file_text(sleeper))));
    }
}

} // namespace
} // namespace orvik
