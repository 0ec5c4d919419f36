// Header names compare without regard to ASCII case.
#pragma once

#include <string_view>

namespace orvik::http {

bool same_header_name(std::string_view a, std::string_view b);

} // namespace orvik::http
