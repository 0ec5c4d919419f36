#pragma once

#include <nlohmann/json.hpp>

namespace orvik {
// Member order of every object the agent writes is the order of insertion.
using Json = nlohmann::ordered_json;
} // namespace orvik
