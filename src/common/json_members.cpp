/*
 * Looks up members of JSON values; a miss yields one shared null, so text_of needs only a type
 * test.
 */
#include "common/json_members.hpp"

namespace orvik {

namespace {

// Lives as long as the program, so a reference returned for a miss stays valid.
const Json NULL_VALUE;

} // namespace

const Json& member_or_null(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return NULL_VALUE;
    }
    const auto found = object.find(key);
    return found == object.end() ? NULL_VALUE : *found;
}

std::string text_of(const Json& object, std::string_view key, std::string_view fallback) {
    const Json& value = member_or_null(object, key);
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

} // namespace orvik
