// DEVMODE codes of the print settings, the paper names drivers report, the
// fit of a page bitmap and the spooler document's title.
#include "services/printing/printer_service.hpp"

#include "common/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <thread>
#include <utility>

namespace orvik {

namespace {

// The name is spelled as callers get it back; the same rows serve lookups from name to code and
// from code to name.
struct PaperCode {
    std::string_view size;
    std::int16_t code;
};
// Each lookup returns its first match, so sizes must stay distinct when upper-cased and codes must
// not repeat.
constexpr std::array<PaperCode, 5> PAPER_CODES{{
    {"A3", platform::DMPAPER_A3},
    {"A4", platform::DMPAPER_A4},
    {"A5", platform::DMPAPER_A5},
    {"A6", platform::DMPAPER_A6},
    {"Letter", platform::DMPAPER_LETTER},
}};

} // namespace

// Ignores case but not blanks: "a3" finds A3, while "A 3" matches no row and falls back to A4.
std::int16_t paper_code(std::string_view paper_size) {
    const std::string key = upper_ascii(paper_size);
    for (const PaperCode& paper : PAPER_CODES) {
        if (upper_ascii(paper.size) == key) {
            return paper.code;
        }
    }
    return platform::DMPAPER_A4;
}

std::optional<std::string> paper_size_of_code(std::int16_t code) {
    for (const PaperCode& paper : PAPER_CODES) {
        if (paper.code == code) {
            return std::string(paper.size);
        }
    }
    return std::nullopt;
}

// The match is exact and case-sensitive; any other text, even empty, prints on one side.
std::int16_t duplex_code(std::string_view sides_mode) {
    if (sides_mode == "two_sides_long") {
        return platform::DMDUP_VERTICAL;
    }
    if (sides_mode == "two_sides_short") {
        return platform::DMDUP_HORIZONTAL;
    }
    return platform::DMDUP_SIMPLEX;
}

std::int16_t orientation_code(std::string_view orientation) {
    return orientation == "landscape" ? platform::DMORIENT_LANDSCAPE : platform::DMORIENT_PORTRAIT;
}

std::int16_t color_code(std::string_view print_type) {
    return print_type == "color" ? platform::DMCOLOR_COLOR : platform::DMCOLOR_MONOCHROME;
}

std::optional<std::string> known_paper_size(std::string_view driver_name) {
    std::string compact;
    for (const char character : driver_name) {
        // Blanks inside the name go too, so " a 4 " becomes "A4". The cast is needed because
        // isspace is undefined for negative char values.
        if (!std::isspace(static_cast<unsigned char>(character))) {
            compact += upper_ascii(character);
        }
    }
    for (const PaperCode& paper : PAPER_CODES) {
        if (upper_ascii(paper.size) == compact) {
            return std::string(paper.size);
        }
    }
    return std::nullopt;
}

// The smaller of the two ratios keeps both sides within the area. For an area of 1000 × 1500 and a
// bitmap of 500 × 1000 the ratios are 2 and 1.5, giving 750 × 1500 at left 125, top 0. Bitmap
// sides must be positive, as they are divisors.
PlacedBitmap fit_bitmap(int printable_width, int printable_height, int bitmap_width,
                        int bitmap_height) {
    const double ratio =
        std::min(static_cast<double>(printable_width) / static_cast<double>(bitmap_width),
                 static_cast<double>(printable_height) / static_cast<double>(bitmap_height));
    PlacedBitmap placed;
    // Rounding down avoids overrunning the area; the minimum of 1 keeps a very thin bitmap from
    // vanishing.
    placed.width = std::max(1, static_cast<int>(std::floor(bitmap_width * ratio)));
    placed.height = std::max(1, static_cast<int>(std::floor(bitmap_height * ratio)));
    placed.left = std::max(0, (printable_width - placed.width) / 2);
    placed.top = std::max(0, (printable_height - placed.height) / 2);
    return placed;
}

int rendering_dpi(int logpixelsx) {
    // Tested before the clamp, which would turn 0 into 150.
    if (logpixelsx == 0) {
        return 300;
    }
    return std::clamp(logpixelsx, 150, 600);
}

std::string spool_document_title(const std::filesystem::path& pdf_path) {
    return document_title_from_name(pdf_path.filename().string());
}

std::string document_title_from_name(std::string_view name) {
    std::size_t characters = 0;
    std::size_t end = 0;
    // Between passes, end sits on a character boundary, so the cut never splits a UTF-8 sequence:
    // 120 two-byte letters keep 240 bytes.
    while (end < name.size() && characters < 120) {
        ++end;
        // Continuation bytes belong to the character just started.
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            ++end;
        }
        ++characters;
    }
    return std::string(name.substr(0, end));
}

// A steady clock keeps wait deadlines unaffected by changes to the system time.
SpoolClock SpoolClock::system() {
    return SpoolClock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::duration<double> pause) { std::this_thread::sleep_for(pause); }};
}

PrinterService::PrinterService(platform::WindowsModules modules, SpoolClock clock)
    : modules_(std::move(modules)), clock_(std::move(clock)) {}

} // namespace orvik
