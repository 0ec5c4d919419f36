// Parsing of page-range texts typed into an Arabic interface.
#include "common/errors.hpp"
#include "core/pdf_engine.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace orvik {
namespace {

const char* const FORM_MESSAGE = "اكتب الصفحات مثل 2-6 أو 1،3،5،10";

constexpr char32_t MALFORMED = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// A malformed, overlong or surrogate sequence comes back as U+FFFD, which
// fails the form check later (a stray byte must never read as a digit or a
// blank).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(s[i]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return MALFORMED;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return MALFORMED;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return MALFORMED;
    }
    return cp;
}

bool is_space(char32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 ||
           cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The text with Arabic digits, the Arabic comma and dashes replaced by their
// ASCII forms, white space as a single marker, anything else as a marker that
// never matches.
std::u32string normalized(std::string_view value) {
    std::u32string out;
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t cp = next_code_point(value, i);
        if (cp >= 0x0660 && cp <= 0x0669) {
            cp = U'0' + (cp - 0x0660);
        } else if (cp >= 0x06F0 && cp <= 0x06F9) {
            cp = U'0' + (cp - 0x06F0);
        } else if (cp == 0x060C) {
            cp = U',';
        } else if (cp == 0x2013 || cp == 0x2014) {
            cp = U'-';
        } else if (is_space(cp)) {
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
