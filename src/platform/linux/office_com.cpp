// Microsoft Office automation does not exist here.
#include "platform/office_com.hpp"

namespace orvik::platform {

std::optional<std::filesystem::path> convert_with_office_com(OfficeApplication,
                                                             const std::filesystem::path&,
                                                             const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace orvik::platform
