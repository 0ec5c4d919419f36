#include "platform/approval_dialog.hpp"

namespace orvik::platform {

// No native approval dialog here: pairing is refused unless auto-approval or
// an injected callback decides.
bool approve_origin(const std::string&) {
    return false;
}

} // namespace orvik::platform
