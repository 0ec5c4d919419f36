// A Yes/No question on the user's desktop, shown by zenity.
#pragma once

#include <chrono>
#include <string>

namespace orvik::platform {

// How long an unanswered question stays open before it counts as No.
inline constexpr std::chrono::minutes QUESTION_TIME_LIMIT{5};

// Shows `text` under `caption` with Yes and No ("نعم" and "لا", the window
// laid out right to left), No being the default, on the
// display named by DISPLAY or WAYLAND_DISPLAY. True only when the user chose
// Yes within `limit`; without a display or without zenity no dialog is shown
// and the answer is false. A dialog still open at the limit is closed.
bool ask_question(const std::string& caption, const std::string& text,
                  std::chrono::milliseconds limit = QUESTION_TIME_LIMIT);

} // namespace orvik::platform
