/*
 * Answers a handler's questions about one HTTP request: its headers, its query and path values,
 * and its body. The body can be taken once: read_body, read_json and read_form all pass through
 * take_body, while finish_body marks it taken and drains what is left. Body bytes arrive through
 * callbacks that go on accepting data after a refusal, so the connection stays usable. Wrong
 * values and forms end in RequestValidationError, whereas a plain body over its limit comes back
 * as nullopt.
 */
#include "agent/http/request.hpp"

#include "agent/http/header_name.hpp"
#include "agent/http/http_error.hpp"
#include "agent/http/integer_text.hpp"
#include "common/json_text.hpp"
#include "common/utf8_text.hpp"

#include <algorithm>
#include <exception>

namespace orvik::http {

namespace {

// path_param returns a reference, so its answer for an unknown name must outlive the call.
const std::string EMPTY;

// What the user reads when a form's text, or the headers of its many file
// parts, pass MAX_FORM_TEXT_BYTES.
constexpr const char* TOO_MANY_FILE_PARTS_MESSAGE =
    "الطلب يحمل ملفات أكثر مما يمكن استقباله دفعة واحدة؛ أرسلها على دفعات أصغر";
constexpr const char* FORM_TEXT_TOO_LONG_MESSAGE = "بيانات النموذج النصية أطول من 64KB";

} // namespace

Request::Request(std::string method, std::string path, HeaderList headers, QueryList query,
                 std::unique_ptr<BodySource> body)
    : method_(std::move(method)), path_(std::move(path)), headers_(std::move(headers)),
      query_(std::move(query)), body_(std::move(body)) {}

// The first matching header wins, and names match without regard to ASCII case.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (same_header_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Unlike header names, query names must match exactly; the first of several equal names wins.
std::optional<std::string> Request::query(std::string_view name) const {
    for (const auto& [key, value] : query_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The fallback is returned as it is, without a range check. Both bounds are inclusive: with 1 to
// 100, "100" passes and "0" is refused as greater_than_equal.
std::int64_t Request::query_int(std::string_view name, std::int64_t fallback, std::int64_t minimum,
                                std::int64_t maximum) const {
    auto text = query(name);
    if (!text) {
        return fallback;
    }
    std::vector<std::string> loc{"query", std::string(name)};
    auto value = parse_integer(*text);
    if (!value) {
        throw RequestValidationError(loc, "Input should be a valid integer", "int_parsing");
    }
    if (*value < minimum) {
        throw RequestValidationError(
            loc, "Input should be greater than or equal to " + std::to_string(minimum),
            "greater_than_equal");
    }
    if (*value > maximum) {
        throw RequestValidationError(
            loc, "Input should be less than or equal to " + std::to_string(maximum),
            "less_than_equal");
    }
    return *value;
}

const std::string& Request::path_param(std::string_view name) const {
    auto found = path_params_.find(name);
    return found == path_params_.end() ? EMPTY : found->second;
}

// Checks only that the value is an integer; unlike query_int it applies no range, so that is left
// to the caller.
std::int64_t Request::path_int(std::string_view name) const {
    auto value = parse_integer(path_param(name));
    if (!value) {
        throw RequestValidationError({"path", std::string(name)}, "Input should be a valid integer",
                                     "int_parsing");
    }
    return *value;
}

void Request::set_path_params(std::map<std::string, std::string, std::less<>> params) {
    path_params_ = std::move(params);
}

void Request::take_body() {
    if (body_taken_) {
        throw std::logic_error("request body read twice");
    }
    // Set before any byte is read, so an attempt that fails or finds no body also uses up the one
    // permitted read.
    body_taken_ = true;
}

// A missing body gives an empty string, and nullopt means the body was longer than the limit.
std::optional<std::string> Request::read_body(std::size_t limit) {
    take_body();
    std::string bytes;
    if (!body_ || !body_->has_body()) {
        return bytes;
    }
    bool too_long = false;
    body_->read([&](const char* data, std::size_t size) {
        // The subtraction cannot wrap, because bytes never grows past limit. With a limit of 10
        // and 6 bytes held, a chunk of 4 still fits and one of 5 makes the body too long.
        if (!too_long && size <= limit - bytes.size()) {
            bytes.append(data, size);
        } else if (!too_long) {
            too_long = true;
            // Swapping with a temporary frees the memory, which clear() need not do, while the
            // rest of the body is read and dropped.
            std::string().swap(bytes);
        }
        return true; // read to the end so the connection stays usable
    });
    if (too_long) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<Json> Request::read_json() {
    std::optional<std::string> bytes = read_body();
    if (!bytes) {
        return std::nullopt;
    }
    return parse_client_json(*bytes);
}

// Streams the form: text values are gathered in the result, and file bytes go to the sinks in
// pieces. Refusals are thrown only after reading has ended, so a sink may already have received
// data when this throws.
FormFields Request::read_form(const std::vector<std::string>& file_fields,
                              const FilePartOpener& open_file, std::size_t piece_size,
                              std::size_t max_file_parts) {
    take_body();
    if (!body_ || !body_->is_multipart()) {
        throw RequestValidationError({"body"}, "Expected a multipart/form-data body", "multipart");
    }
    // A piece size of zero would let the loop in on_data take nothing and never end.
    if (piece_size == 0) {
        piece_size = DEFAULT_PIECE_SIZE;
    }

    FormFields fields;
    // Holds the first exception from open_file or a sink until the body has been read, since
    // throwing it inside a callback would cut the reading short.
    std::exception_ptr failure;
    std::optional<std::string> oversized_field;
    bool oversized_by_file_parts = false;
    PieceSink sink;
    std::string* text_target = nullptr;
    std::string text_name;
    std::size_t text_total = 0; // names and values of all text fields
    std::string piece;

    // Hands the gathered piece to the current sink. The piece is emptied even when there is no
    // sink or a failure is pending, so the next one starts from nothing.
    auto deliver = [&] {
        if (sink && !failure && !piece.empty()) {
            try {
                sink(piece);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        piece.clear();
    };

    auto on_part = [&](const FormPart& part) {
        // The tail of the previous file part must reach its own sink before that sink is replaced.
        deliver();
        sink = nullptr;
        text_target = nullptr;
        if (failure) {
            return true;
        }
        bool is_file =
            std::find(file_fields.begin(), file_fields.end(), part.name) != file_fields.end();
        if (is_file) {
            // Only the first file part's header is free: every other one
            // counts against the text budget, so a flood of parts is refused
            // instead of being remembered.
            if (!fields.files.empty()) {
                text_total += part.name.size() + part.filename.size() + part.content_type.size();
                if (text_total > MAX_FORM_TEXT_BYTES && !oversized_field) {
                    oversized_field = part.name;
                    oversized_by_file_parts = true;
                }
            }
            // A part over either bound is skipped without a sink, so its bytes are dropped.
            // Passing max_file_parts alone is not an error; passing the text budget is.
            if (oversized_field || fields.files.size() >= max_file_parts) {
                return true;
            }
            FormPart kept{part.name, valid_utf8_text(part.filename), part.content_type};
            fields.files.push_back(kept);
            try {
                sink = open_file ? open_file(kept) : nullptr;
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            text_name = part.name;
            text_total += part.name.size();
            if (text_total > MAX_FORM_TEXT_BYTES) {
                // Keeps the name of the first field that broke the budget, which the error later
                // reports.
                oversized_field = oversized_field.value_or(part.name);
                return true;
            }
            auto [slot, inserted] = fields.text.try_emplace(part.name);
            // A repeated field gets no target, so its value is neither stored nor counted, though
            // its name was.
            text_target = inserted ? &slot->second : nullptr;
        }
        return true;
    };

    auto on_data = [&](const char* data, std::size_t size) {
        if (failure) {
            return true; // keep reading so the connection stays usable
        }
        if (text_target) {
            // Counted before appending, so the text kept never exceeds the budget.
            text_total += size;
            if (text_total > MAX_FORM_TEXT_BYTES) {
                oversized_field = oversized_field.value_or(text_name);
                text_target->clear();
                text_target = nullptr;
                return true;
            }
            text_target->append(data, size);
        } else if (sink) {
            while (size > 0 && !failure) {
                // Never zero, because a full piece is delivered and emptied at once. With a piece
                // size of 4, a chunk of 10 gives two full pieces and leaves 2 bytes for later.
                std::size_t take = std::min(size, piece_size - piece.size());
                piece.append(data, take);
                data += take;
                size -= take;
                if (piece.size() == piece_size) {
                    deliver();
                }
            }
        }
        return true;
    };

    bool well_formed = body_->read_multipart(on_part, on_data);
    // The last part has no successor to trigger its delivery, so its tail is sent here, but only
    // if the body ended properly.
    if (well_formed) {
        deliver();
    }
    // A handler's own exception takes precedence over a malformed body, and that over the text
    // budget.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!well_formed) {
        throw RequestValidationError({"body"}, "Malformed multipart/form-data body", "multipart");
    }
    if (oversized_field) {
        throw RequestValidationError({"body", *oversized_field},
                                     oversized_by_file_parts ? TOO_MANY_FILE_PARTS_MESSAGE
                                                             : FORM_TEXT_TOO_LONG_MESSAGE,
                                     "string_too_long");
    }
    return fields;
}

// True when there is no body or its end was reached within the limit. It does not go through
// take_body, so it may follow an earlier read.
bool Request::finish_body(std::size_t limit) noexcept {
    if (!body_ || !body_->has_body()) {
        return true;
    }
    body_taken_ = true;
    try {
        return body_->complete() || body_->drain(limit);
    } catch (...) {
        // Letting an exception leave a noexcept function would end the process, so it is reported
        // as an unfinished body.
        return false;
    }
}

// Without a probe the client counts as still there.
bool Request::client_gone() const {
    return client_gone_ && client_gone_();
}

void Request::set_client_gone_probe(std::function<bool()> probe) {
    client_gone_ = std::move(probe);
}

} // namespace orvik::http
