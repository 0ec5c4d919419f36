// Reading members of JSON objects (stored records, request bodies, settings)
// whose value may be missing or of another type.
#pragma once

#include "common/json.hpp"

#include <string>
#include <string_view>

namespace orvik {

// The member, or a null value when it is missing or `object` is no object.
const Json& member_or_null(const Json& object, std::string_view key);

// The member's text, or `fallback` when it is missing or not a string.
std::string text_of(const Json& object, std::string_view key, std::string_view fallback = {});

} // namespace orvik
