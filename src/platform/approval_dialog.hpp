// The native dialog that asks the user whether a web origin may pair.
#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

inline constexpr std::string_view APPROVAL_CAPTION = "ربط أورفيك للطباعة";

// The dialog's question for `origin`: three lines, one empty line between each.
std::string approval_text(const std::string& origin);

// Shows the dialog for `origin` (UTF-8) with Yes and No, No being the default,
// and returns whether the user approved. Where there is no such dialog the
// answer is always false.
bool approve_origin(const std::string& origin);

} // namespace orvik::platform
