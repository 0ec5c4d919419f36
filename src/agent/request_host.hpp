// The Host a request must name: the agent's own loopback address. A page of
// another site whose name was made to resolve to 127.0.0.1 (DNS rebinding)
// sends its own name, and is refused before any route runs.
#pragma once

#include <string_view>

namespace orvik {

// What a refused request reads.
inline constexpr const char* FOREIGN_HOST_MESSAGE =
    "رُفض الطلب: عنوان الخادم فيه ليس عنوان برنامج الطباعة على هذا الجهاز";

// True when `host` is "127.0.0.1:<port>", "localhost:<port>" or
// "[::1]:<port>" (the name in any letter case).
bool is_agent_host(std::string_view host, int port);

} // namespace orvik
