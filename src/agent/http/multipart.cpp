/*
 * Looks up what was read from a form: file parts by a linear scan, text fields by map key.
 */
#include "agent/http/multipart.hpp"

#include <algorithm>

namespace orvik::http {

bool FormFields::has_file(std::string_view name) const {
    return std::any_of(files.begin(), files.end(),
                       [name](const FormPart& part) { return part.name == name; });
}

// The pointer refers into the map, so it lasts only as long as that entry.
const std::string* FormFields::field(std::string_view name) const {
    auto found = text.find(name);
    return found == text.end() ? nullptr : &found->second;
}

} // namespace orvik::http
