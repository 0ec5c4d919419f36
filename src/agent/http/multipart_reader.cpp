/*
 * Splits a multipart body that arrives in pieces of any size into parts, without gathering a whole
 * part in memory. The boundary is taken from the Content-Type, then each received piece goes to
 * feed(), a state machine that switches between scanning data for the delimiter and collecting a
 * part header. A parsed header goes to on_part and the bytes after it to on_data. Bytes that may
 * be the start of a delimiter wait in held_ for the next piece, and an unfinished header waits in
 * header_. The body counts as read only once the closing delimiter was seen.
 */
#include "agent/http/multipart_reader.hpp"

#include "agent/http/header_name.hpp"

#include <algorithm>
#include <cstring>

namespace orvik::http {

namespace {

constexpr std::string_view LINE_BREAK = "\r\n";
constexpr std::string_view HEADER_END = "\r\n\r\n";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
}

std::string_view trimmed(std::string_view text) {
    skip_blanks(text);
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// An unquoted word: everything up to a blank, ';' or '='.
std::string_view take_word(std::string_view& text) {
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end]) && text[end] != ';' && text[end] != '=') {
        ++end;
    }
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// Both views point into the header text being parsed, so they must be copied before that text goes
// away.
struct Parameter {
    std::string_view name;
    std::string_view value;
};

// One "; name=value" of a header value, the value quoted or a word. A quoted
// value ends at the next quote: browsers send quotes and line breaks of file
// names percent-encoded and backslashes as they are. nullopt at the end of
// the text; false in `ok` when the text is not a parameter list.
std::optional<Parameter> take_parameter(std::string_view& text, bool& ok) {
    skip_blanks(text);
    if (text.empty()) {
        return std::nullopt;
    }
    // Both ends of the loop in a caller look alike (nullopt), so callers must test `ok` after it
    // to tell a bad list from a finished one.
    if (text.front() != ';') {
        ok = false;
        return std::nullopt;
    }
    text.remove_prefix(1);
    skip_blanks(text);
    if (text.empty()) {
        return std::nullopt; // a trailing ';'
    }
    Parameter parameter;
    parameter.name = take_word(text);
    skip_blanks(text);
    if (parameter.name.empty() || text.empty() || text.front() != '=') {
        ok = false;
        return std::nullopt;
    }
    text.remove_prefix(1);
    skip_blanks(text);
    if (!text.empty() && text.front() == '"') {
        // For "a.txt" in quotes the closing quote is at 6: the value is the 5 characters from 1,
        // and 7 characters are removed.
        const std::size_t close = text.find('"', 1);
        if (close == std::string_view::npos) {
            ok = false;
            return std::nullopt;
        }
        parameter.value = text.substr(1, close - 1);
        text.remove_prefix(close + 1);
    } else {
        // The word may be empty, as in "name=" at the end of the text; that is no error here, and
        // a caller that needs a value checks for it.
        parameter.value = take_word(text);
    }
    return parameter;
}

bool is_boundary_char(char c) {
    static constexpr std::string_view OTHERS = "'()+_,-./:=? ";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           OTHERS.find(c) != std::string_view::npos;
}

bool is_header_name_char(char c) {
    static constexpr std::string_view OTHERS = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           OTHERS.find(c) != std::string_view::npos;
}

// Reads a Content-Disposition value into `part`: type form-data, a name and
// maybe a file name. Other parameters (such as filename*) are ignored.
bool read_disposition(std::string_view value, FormPart& part) {
    // take_word also advances `value`, so the loop below starts at the first ';' or the blanks
    // before it.
    if (!same_header_name(take_word(value), "form-data")) {
        return false;
    }
    bool has_name = false;
    bool has_filename = false;
    bool ok = true;
    while (auto parameter = take_parameter(value, ok)) {
        if (same_header_name(parameter->name, "name")) {
            // A repeated name is refused rather than letting one of the two win; the file name
            // below is treated the same way.
            if (has_name) {
                return false;
            }
            has_name = true;
            part.name = parameter->value;
        } else if (same_header_name(parameter->name, "filename")) {
            if (has_filename) {
                return false;
            }
            has_filename = true;
            part.filename = parameter->value;
        }
    }
    return ok && has_name;
}

// The part header from its block: the rest of the delimiter line (blanks
// only), then header lines, each "Name: value".
std::optional<FormPart> read_part_header(std::string_view block) {
    FormPart part;
    bool has_disposition = false;
    bool has_type = false;
    std::size_t lines = 0;
    for (bool first = true;; first = false) {
        // find gives npos when no line break is left, and min turns that into the rest of the
        // block. The last line ends this way, because the caller cuts the block before the blank
        // line.
        const std::size_t end = std::min(block.find(LINE_BREAK), block.size());
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(std::min(end + LINE_BREAK.size(), block.size()));
        if (first) {
            if (!trimmed(line).empty()) {
                return std::nullopt;
            }
        } else {
            if (++lines > MAX_PART_HEADER_LINES) {
                return std::nullopt;
            }
            // The colon must follow the name directly: a blank is not a name character, so "Name :
            // x" is refused. The search for '\r' and '\n' catches a lone one, which the split at
            // "\r\n" leaves inside a line.
            const std::size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos ||
                !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                             is_header_name_char) ||
                line.find_first_of("\r\n") != std::string_view::npos) {
                return std::nullopt;
            }
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = trimmed(line.substr(colon + 1));
            if (same_header_name(name, "Content-Disposition")) {
                if (has_disposition || !read_disposition(value, part)) {
                    return std::nullopt;
                }
                has_disposition = true;
            } else if (same_header_name(name, "Content-Type")) {
                if (has_type) {
                    return std::nullopt;
                }
                has_type = true;
                part.content_type = value;
            }
        }
        if (block.empty()) {
            break;
        }
    }
    if (!has_disposition) {
        return std::nullopt;
    }
    return part;
}

// Where `delimiter` is in `text`: `at` is its start when `whole`, otherwise
// the start of the trailing bytes that may begin it (text.size() if none).
struct Found {
    std::size_t at;
    bool whole;
};

// The delimiter needs at least two characters, since its second one is tested early. With
// "\r\n--X", the text "ab\r\n--X" gives {2, true}, while "ab\r\n" gives {2, false}: the last two
// bytes may still grow into a delimiter.
Found find_delimiter(std::string_view text, std::string_view delimiter) {
    const char first = delimiter.front();
    std::size_t from = 0;
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, first, text.size() - from);
        if (hit == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        const std::size_t left = text.size() - at;
        // A stray '\r' in binary data most often fails on the next byte.
        if (left < 2 || text[at + 1] == delimiter[1]) {
            if (left >= delimiter.size()) {
                if (std::memcmp(text.data() + at, delimiter.data(), delimiter.size()) == 0) {
                    return {at, true};
                }
            } else if (std::memcmp(text.data() + at, delimiter.data(), left) == 0) {
                return {at, false};
            }
        }
        // Moves on by one byte only, so that in "\r\r\n--X" the delimiter starting at the second
        // '\r' is still found.
        from = at + 1;
    }
    return {text.size(), false};
}

} // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    // Without a ';' the rest is empty and no boundary is found. The media type before it is not
    // checked here.
    std::string_view rest =
        content_type.substr(std::min(content_type.find(';'), content_type.size()));
    std::optional<std::string_view> boundary;
    bool ok = true;
    while (auto parameter = take_parameter(rest, ok)) {
        if (same_header_name(parameter->name, "boundary")) {
            if (boundary) {
                return std::nullopt;
            }
            boundary = parameter->value;
        }
    }
    // A space is allowed inside a boundary but not as its last character, which is why back() is
    // tested apart from the character set.
    if (!ok || !boundary || boundary->empty() || boundary->size() > MAX_BOUNDARY_CHARS ||
        boundary->back() == ' ' ||
        !std::all_of(boundary->begin(), boundary->end(), is_boundary_char)) {
        return std::nullopt;
    }
    return std::string(*boundary);
}

// The line break belongs to the delimiter, so it is not handed on as the end of a part's data.
// Starting with "\r\n" held makes a body that opens with "--X" match "\r\n--X" like any later
// delimiter.
MultipartReader::MultipartReader(std::string_view boundary, const PartStart& on_part,
                                 const Receiver& on_data)
    : delimiter_("\r\n--" + std::string(boundary)), on_part_(on_part), on_data_(on_data),
      // The first delimiter may open the body, with no line break before it.
      held_(LINE_BREAK) {}

bool MultipartReader::complete() const noexcept {
    return state_ == State::done;
}

// Each pass either takes bytes from `rest` or changes the state, until the piece is used up. Once
// a step fails, the state stays failed and later calls return false too. Bytes after the closing
// delimiter are ignored and count as success.
bool MultipartReader::feed(const char* data, std::size_t size) {
    std::string_view rest(data, size);
    while (!rest.empty()) {
        bool ok = true;
        switch (state_) {
        case State::preamble:
        case State::data:
            ok = take_data(rest);
            break;
        case State::after_delimiter:
            if (rest.front() == '-') {
                rest.remove_prefix(1);
                state_ = State::close_dash;
            } else {
                // The byte is left in `rest`, because it already belongs to the header block.
                state_ = State::header;
            }
            break;
        case State::close_dash:
            ok = rest.front() == '-';
            // Set before `ok` is looked at; for a byte other than '-' the code below replaces it
            // with failed.
            state_ = State::done;
            break;
        case State::header:
            ok = take_header(rest);
            break;
        case State::done:
            return true;
        case State::failed:
            return false;
        }
        if (!ok) {
            state_ = State::failed;
            held_.clear();
            header_.clear();
            return false;
        }
    }
    return state_ != State::failed;
}

// Bytes before the first delimiter are dropped and count as accepted. Empty runs do not reach the
// receiver.
bool MultipartReader::pass(const char* data, std::size_t size) const {
    return size == 0 || state_ == State::preamble || on_data_(data, size);
}

// Passes on data up to the next delimiter, or up to bytes that may begin one. held_ is a proper
// beginning of the delimiter on entry, so a match found through it ends among the new bytes.
bool MultipartReader::take_data(std::string_view& rest) {
    if (!held_.empty()) {
        // The held bytes and enough of the new ones for any delimiter that
        // starts among the held bytes.
        const std::size_t held_size = held_.size();
        // A delimiter starting at the last held byte needs this many more bytes, so if none is
        // found with the full number, none starts in held_.
        const std::size_t joined = std::min(rest.size(), delimiter_.size() - 1);
        held_.append(rest.data(), joined);
        const Found found = find_delimiter(held_, delimiter_);
        if (found.whole) {
            // Must come before the state changes: after_delimiter would make pass() deliver
            // preamble bytes as data.
            if (!pass(held_.data(), found.at)) {
                return false;
            }
            // Only the new bytes of the match are removed. With "\r\n-" held and "-X!" arriving
            // for "\r\n--X", the match is at 0 and 0 + 5 - 3 = 2 bytes go, leaving "!".
            rest.remove_prefix(found.at + delimiter_.size() - held_size);
            held_.clear();
            state_ = State::after_delimiter;
            return true;
        }
        if (joined == rest.size()) {
            if (!pass(held_.data(), found.at)) {
                return false;
            }
            // The whole piece was joined, so just the bytes that may still begin a delimiter are
            // kept.
            held_.erase(0, found.at);
            rest = {};
            return true;
        }
        // No delimiter starts among the held bytes: they are data.
        held_.resize(held_size);
        if (!pass(held_.data(), held_size)) {
            return false;
        }
        held_.clear();
    }
    const Found found = find_delimiter(rest, delimiter_);
    if (!pass(rest.data(), found.at)) {
        return false;
    }
    if (found.whole) {
        rest.remove_prefix(found.at + delimiter_.size());
        state_ = State::after_delimiter;
    } else {
        // At most one byte less than the delimiter is copied; the data before it went to the
        // receiver straight from the piece.
        held_.assign(rest.substr(found.at));
        rest = {};
    }
    return true;
}

// Collects the header block in header_ until its blank line, across as many pieces as needed. At
// most MAX_PART_HEADER_BYTES plus the 4 bytes of the blank line are gathered; reaching that size
// without finding the end is a failure.
bool MultipartReader::take_header(std::string_view& rest) {
    const std::size_t before = header_.size();
    const std::size_t room = MAX_PART_HEADER_BYTES + HEADER_END.size() - before;
    header_.append(rest.data(), std::min(rest.size(), room));
    // The search starts 3 bytes before the old end, so a "\r\n\r\n" split between two pieces is
    // found without scanning the earlier bytes again.
    const std::size_t end = header_.find(
        HEADER_END, before >= HEADER_END.size() ? before - (HEADER_END.size() - 1) : 0);
    if (end == std::string::npos) {
        rest = {};
        return header_.size() < MAX_PART_HEADER_BYTES + HEADER_END.size();
    }
    // Bytes copied past the blank line stay in `rest` as data. With 10 bytes gathered before and
    // the end at 8, 8 + 4 - 10 = 2 new bytes belong to the header.
    rest.remove_prefix(end + HEADER_END.size() - before);
    const std::optional<FormPart> part = read_part_header(std::string_view(header_).substr(0, end));
    header_.clear();
    if (!part) {
        return false;
    }
    state_ = State::data;
    return on_part_(*part);
}

bool read_multipart_body(std::string_view content_type, const RawBodyReader& read_raw,
                         const MultipartReader::PartStart& on_part,
                         const MultipartReader::Receiver& on_data) {
    const std::optional<std::string> boundary = multipart_boundary(content_type);
    if (!boundary) {
        return false;
    }
    MultipartReader reader(*boundary, on_part, on_data);
    const bool read =
        read_raw([&reader](const char* data, std::size_t size) { return reader.feed(data, size); });
    // Both are needed: a body cut off inside a part can be read without error while the reader
    // still waits for the closing delimiter.
    return read && reader.complete();
}

} // namespace orvik::http
