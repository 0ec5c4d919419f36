// libFuzzer target for page-range texts: the first two bytes give the page
// count (0 to 4095), the rest is the text. A refusal must be an
// InvalidValueError; an accepted selection names each page of the document
// at most once, and the empty text names them all in order.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "core/pdf_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int page_count = data[0] | ((data[1] & 0x0f) << 8);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<int> pages;
    try {
        pages = orvik::selected_pages(page_count, text);
    } catch (const orvik::InvalidValueError&) {
        return 0;
    }
    if (pages.size() > static_cast<std::size_t>(page_count)) {
        std::abort(); // a page was named twice
    }
    std::vector<bool> seen(static_cast<std::size_t>(page_count), false);
    for (const int page : pages) {
        if (page < 0 || page >= page_count || seen[static_cast<std::size_t>(page)]) {
            std::abort(); // outside the document, or named twice
        }
        seen[static_cast<std::size_t>(page)] = true;
    }
    if (text.empty()) {
        for (std::size_t index = 0; index < pages.size(); ++index) {
            if (pages[index] != static_cast<int>(index) || pages.size() != seen.size()) {
                std::abort(); // the empty text must name every page in order
            }
        }
    }
    return 0;
}
