// Reproduces a print preparation or a merge from the command line.
//   orvik-impose IN OUT [SETTINGS_JSON]   prepare IN (a PDF or an image) into OUT
//   orvik-impose --merge OUT IN...        merge the inputs into OUT
//   orvik-impose --version | --help
// SETTINGS_JSON is a JSON text or the path of a file holding one.
#include "agent/settings/print_settings.hpp"
#include "common/json.hpp"
#include "config/settings.hpp"
#include "core/file_processor.hpp"
#include "core/pdf_engine.hpp"
#include "platform/command_line.hpp"
#include "platform/file_paths.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The argument is tried as a file first and otherwise parsed as it stands. The error_code overload
// matters because JSON text can be an impossible file name, for instance one that is too long, and
// must then fall through to the parser.
orvik::Json read_settings(const std::string& argument) {
    std::string text = argument;
    std::error_code error;
    const std::filesystem::path path = orvik::platform::path_from_utf8(argument);
    if (std::filesystem::is_regular_file(path, error)) {
        std::ifstream file(path);
        std::ostringstream content;
        content << file.rdbuf();
        text = content.str();
    }
    return orvik::Json::parse(text);
}

// Settings are normalised before anything reads them, so FileInfo and the printed line reflect the
// same values.
int prepare(const std::filesystem::path& input, const std::filesystem::path& output,
            const orvik::Json& raw) {
    const orvik::Json settings = orvik::normalize_settings(raw);
    const auto fi = orvik::FileInfo::from_settings(input, settings);
    const std::filesystem::path result = orvik::PdfEngine::prepare_for_print(fi);
    std::filesystem::copy_file(result, output, std::filesystem::copy_options::overwrite_existing);
    // The preparation can hand back the input path itself; without this test the user's own file
    // would be deleted after the copy.
    if (result != input) {
        std::filesystem::remove(result);
    }
    std::cout << settings.dump() << "\n";
    return 0;
}

constexpr const char* USAGE =
    "usage: orvik-impose IN OUT [SETTINGS_JSON]\n"
    "       orvik-impose --merge OUT IN...\n"
    "       orvik-impose --version | --help\n"
    "\n"
    "Prepares the PDF or image IN for printing with the print settings (a JSON\n"
    "text or a file holding one) into OUT, or merges PDFs into OUT, as the agent\n"
    "does.\n"
    "\n"
    "الاستخدام: orvik-impose IN OUT [SETTINGS_JSON]\n"
    "يجهّز ملف PDF أو الصورة IN للطباعة بإعدادات الطباعة (نص JSON أو ملف يحويه)\n"
    "في OUT، أو يدمج ملفات PDF في OUT، كما يفعل الوكيل.\n";

// Wrong usage gives 2 and writes to standard error, while --help prints the same text to standard
// output and gives 0.
int usage() {
    std::cerr << USAGE;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all = orvik::platform::utf8_arguments(argc, argv);
    // The program name is dropped, so args[0] is the first real argument.
    const std::vector<std::string> args(all.begin() + 1, all.end());
    // The index is not checked here; each branch below tests args.size() before calling it.
    const auto path = [&args](std::size_t index) {
        return orvik::platform::path_from_utf8(args[index]);
    };
    // These options count only when they stand alone; with a second argument, the first is taken
    // as IN.
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "orvik-impose " << orvik::config::APP_VERSION << "\n";
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << USAGE;
        return 0;
    }
    try {
        if (!args.empty() && args[0] == "--merge") {
            // The option, OUT and at least one input make three; inputs start at index 2 and keep
            // their command line order.
            if (args.size() < 3) {
                return usage();
            }
            std::vector<std::filesystem::path> inputs;
            for (std::size_t index = 2; index < args.size(); ++index) {
                inputs.push_back(path(index));
            }
            orvik::PdfEngine::merge_pdfs(inputs, path(1));
            return 0;
        }
        if (args.size() < 2 || args.size() > 3) {
            return usage();
        }
        // Without a third argument an empty object goes through the same normalisation as given
        // settings.
        return prepare(path(0), path(1),
                       args.size() == 3 ? read_settings(args[2]) : orvik::Json::object());
    } catch (const std::exception& error) {
        // Failures thrown while reading settings, preparing or merging end here as one line and
        // exit code 1, distinct from the 2 for wrong usage.
        std::cerr << "orvik-impose: " << error.what() << "\n";
        return 1;
    }
}
