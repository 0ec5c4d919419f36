// Types of streamed multipart/form-data reading (see Request::read_form).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::http {

inline constexpr std::size_t DEFAULT_PIECE_SIZE = 1048576; // 1 MiB

// The header of one form part. `filename` is "" when the part had none.
struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
};

// Receives the bytes of one file part, piece by piece. A sink may take the
// piece's bytes by swapping them out (leaving a string of any content: the
// piece is cleared after each call), so that they are not copied again.
using PieceSink = std::function<void(std::string& piece)>;
// Called at the start of each file part; returns the sink for its bytes, or
// an empty function to drop the part.
using FilePartOpener = std::function<PieceSink(const FormPart& part)>;

struct FormFields {
    // Text fields (parts not named as file fields); the first value wins.
    std::map<std::string, std::string, std::less<>> text;
    // Headers of the file parts that were seen, in order.
    std::vector<FormPart> files;

    bool has_file(std::string_view name) const;
    const std::string* field(std::string_view name) const;
};

} // namespace orvik::http
