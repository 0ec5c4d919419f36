/*
 * Builds the approval question by placing the origin, unchanged, between fixed Arabic texts set
 * apart by empty lines.
 */
#include "platform/approval_dialog.hpp"

namespace orvik::platform {

std::string approval_text(const std::string& origin) {
    return "يريد موقع نظام أورفيك الاتصال بالطباعة الصامتة على هذا الجهاز."
           "\n\n"
           "الموقع: " +
           origin +
           "\n\n"
           "هل تسمح لهذا الموقع بإرسال مهام إلى طابعاتك؟";
}

} // namespace orvik::platform
