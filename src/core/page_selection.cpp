// Parsing of page-range texts typed into an Arabic interface.
#include "common/errors.hpp"
#include "common/utf8_text.hpp"
#include "core/pdf_engine.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace orvik {
namespace {

const char* const FORM_MESSAGE = "اكتب الصفحات مثل 2-6 أو 1،3،5،10";

// The text with Arabic digits, the Arabic comma and dashes replaced by their
// ASCII forms, white space as a single marker, anything else as a marker that
// never matches.
std::u32string normalized(std::string_view value) {
    std::u32string out;
    std::size_t i = 0;
    while (i < value.size()) {
        // A byte that is not well formed decodes as U+FFFD, which fails the
        // form check later: a stray byte never reads as a digit or a blank.
        const Utf8Character character = decode_utf8(value, i);
        i += character.length;
        char32_t cp = character.code;
        if (cp >= 0x0660 && cp <= 0x0669) {
            cp = U'0' + (cp - 0x0660);
        } else if (cp >= 0x06F0 && cp <= 0x06F9) {
            cp = U'0' + (cp - 0x06F0);
        } else if (cp == 0x060C) {
            cp = U',';
        } else if (cp == 0x2013 || cp == 0x2014) {
            cp = U'-';
        } else if (is_white_space(cp)) {
            cp = U' ';
        }
        out.push_back(cp);
    }
    const auto first = out.find_first_not_of(U' ');
    if (first == std::u32string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(U' ') - first + 1);
}

class PartParser {
  public:
    explicit PartParser(std::u32string_view part) : part_(part) {}

    // start and end of "N" or "N-M", or nullopt when the part has another form.
    std::optional<std::pair<std::int64_t, std::int64_t>> parse() {
        skip_spaces();
        auto first = number();
        if (!first) {
            return std::nullopt;
        }
        skip_spaces();
        std::int64_t second = *first;
        if (pos_ < part_.size() && part_[pos_] == U'-') {
            ++pos_;
            skip_spaces();
            auto end = number();
            if (!end) {
                return std::nullopt;
            }
            second = *end;
            skip_spaces();
        }
        if (pos_ != part_.size()) {
            return std::nullopt;
        }
        return std::pair{*first, second};
    }

  private:
    void skip_spaces() {
        while (pos_ < part_.size() && part_[pos_] == U' ') {
            ++pos_;
        }
    }
    // Saturates far above any page count instead of overflowing.
    std::optional<std::int64_t> number() {
        const std::size_t begin = pos_;
        std::int64_t value = 0;
        while (pos_ < part_.size() && part_[pos_] >= U'0' && part_[pos_] <= U'9') {
            value = std::min<std::int64_t>(value * 10 + (part_[pos_] - U'0'),
                                           std::numeric_limits<std::int32_t>::max() * 10LL);
            ++pos_;
        }
        if (pos_ == begin) {
            return std::nullopt;
        }
        return value;
    }

    std::u32string_view part_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<int> selected_pages(int page_count, std::string_view value) {
    const std::u32string text = normalized(value);
    std::vector<int> selection;
    if (text.empty()) {
        for (int index = 0; index < page_count; ++index) {
            selection.push_back(index);
        }
        return selection;
    }
    std::unordered_set<int> seen;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = text.find(U',', begin);
        const std::u32string_view part = std::u32string_view(text).substr(
            begin, comma == std::u32string::npos ? std::u32string::npos : comma - begin);
        auto range = PartParser(part).parse();
        if (!range) {
            throw InvalidValueError(FORM_MESSAGE);
        }
        const auto [start, end] = *range;
        if (!(1 <= start && start <= end && end <= page_count)) {
            throw InvalidValueError("اختيار الصفحات يجب أن يكون بين 1 و" +
                                    std::to_string(page_count));
        }
        for (auto page = start; page <= end; ++page) {
            const int index = static_cast<int>(page - 1);
            if (seen.insert(index).second) {
                selection.push_back(index);
            }
        }
        if (comma == std::u32string::npos) {
            break;
        }
        begin = comma + 1;
    }
    return selection;
}

} // namespace orvik
