// Paper sizes, the sheet size rule and the scale rule.
#include "config/settings.hpp"
#include "core/pdf_engine.hpp"

#include <algorithm>
#include <utility>

namespace orvik {

// An inch is 72 points or 25.4 mm, so 210 mm gives about 595.28 points.
double mm_to_points(double mm) {
    return mm * 72.0 / 25.4;
}

const std::map<std::string, PaperSizePt, std::less<>>& PAPER_SIZES_PT() {
    // Built on the first call and shared afterwards.
    static const auto sizes = [] {
        std::map<std::string, PaperSizePt, std::less<>> table;
        for (const auto& paper : config::PAPER_SIZES_MM) {
            table.emplace(std::string(paper.name),
                          PaperSizePt{mm_to_points(paper.width_mm), mm_to_points(paper.height_mm)});
        }
        return table;
    }();
    return sizes;
}

PaperSizePt sheet_size(std::string_view paper_size, std::string_view orientation) {
    const auto& table = PAPER_SIZES_PT();
    auto found = table.find(paper_size);
    // An unknown name falls back to A4, so the settings must list A4 or at() throws.
    PaperSizePt size = found != table.end() ? found->second : table.at("A4");
    if (orientation == "landscape") {
        std::swap(size.width, size.height);
    }
    return size;
}

double scale_factor(int scale) {
    // 0 stands for 100 percent. The clamp turns 5 into 0.1 and 800 into 5.0.
    const double percent = scale == 0 ? 100.0 : static_cast<double>(scale);
    return std::clamp(percent / 100.0, 0.1, 5.0);
}

} // namespace orvik
