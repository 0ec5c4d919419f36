// Conversion of Word, Excel and PowerPoint files to PDF: LibreOffice's command
// line first, then the matching Microsoft Office application through COM.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/office_com.hpp"

namespace orvik {

using OfficeComAttempt = std::function<std::optional<std::filesystem::path>(
    platform::OfficeApplication application, const std::filesystem::path& input_path,
    const std::filesystem::path& output_path)>;

struct AutoConverterOptions {
    // soffice programs tried in order; missing files are skipped.
    std::vector<std::filesystem::path> libreoffice_programs;
    // Limit of one LibreOffice run; a run still going is killed with all it started.
    std::chrono::milliseconds libreoffice_timeout{std::chrono::seconds(60)};
    // The Office automation attempt.
    OfficeComAttempt office_com;

    // This system's LibreOffice locations, 60 seconds, the platform's COM attempt.
    static AutoConverterOptions defaults();
};

// Stateless apart from its options; safe to use from several threads at once.
// Every result is the PDF's path in `output_dir`, named after the input without
// its last extension plus ".pdf", or nullopt when the attempt failed.
class AutoConverter {
  public:
    AutoConverter();
    explicit AutoConverter(AutoConverterOptions options);
    virtual ~AutoConverter() = default;

    // LibreOffice, then Word (.doc/.docx), Excel (.xls/.xlsx) or PowerPoint
    // (.ppt/.pptx) by the case-insensitive extension. The only error that
    // escapes is a failure to create `output_dir` (std::filesystem::filesystem_error).
    virtual std::optional<std::filesystem::path>
    convert_to_pdf(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_dir) const;

    std::optional<std::filesystem::path>
    convert_with_libreoffice(const std::filesystem::path& input_path,
                             const std::filesystem::path& output_dir) const;
    std::optional<std::filesystem::path>
    convert_with_word_com(const std::filesystem::path& input_path,
                          const std::filesystem::path& output_dir) const;
    std::optional<std::filesystem::path>
    convert_with_excel_com(const std::filesystem::path& input_path,
                           const std::filesystem::path& output_dir) const;
    std::optional<std::filesystem::path>
    convert_with_powerpoint_com(const std::filesystem::path& input_path,
                                const std::filesystem::path& output_dir) const;

    const AutoConverterOptions& options() const noexcept { return options_; }

  private:
    std::optional<std::filesystem::path>
    run_libreoffice(const std::filesystem::path& program, const std::filesystem::path& input_path,
                    const std::filesystem::path& output_dir,
                    const std::filesystem::path& expected_output) const;

    AutoConverterOptions options_;
};

// The expected PDF for an input: `output_dir` / (input stem + ".pdf").
std::filesystem::path converted_pdf_path(const std::filesystem::path& input_path,
                                         const std::filesystem::path& output_dir);

// convert_to_pdf with the default options.
std::optional<std::filesystem::path> convert_to_pdf(const std::filesystem::path& input_path,
                                                    const std::filesystem::path& output_dir);

} // namespace orvik
