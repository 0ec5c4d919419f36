#include "platform/approval_dialog.hpp"

#include "platform/linux/desktop/question_dialog.hpp"

namespace orvik::platform {

bool approve_origin(const std::string& origin) {
    return ask_question(std::string(APPROVAL_CAPTION), approval_text(origin));
}

} // namespace orvik::platform
