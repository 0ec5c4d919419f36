// GET /status: the agent's state as a small right-to-left Arabic page for
// the user's browser (the tray's status command opens it). It names the
// version, the listening address, the paired sites, the printers and the
// latest jobs; no token, digest or file path is ever on it.
#pragma once

#include "agent/app.hpp"
#include "agent/http/request.hpp"
#include "agent/http/response.hpp"

#include <string>
#include <string_view>

namespace orvik {

inline constexpr std::string_view STATUS_PAGE_PATH = "/status";
// How many of the latest jobs the page lists.
inline constexpr int STATUS_PAGE_JOBS = 10;

// Text made safe to stand in HTML text and in quoted attribute values.
std::string html_escaped(std::string_view text);

// The page, for a browser navigation: a request without an Origin whose
// Accept names text/html. A page of a site (an Origin) is refused with 403,
// a client that does not take HTML with 406.
http::Response status_page(App& app, const http::Request& request);

// Registers GET STATUS_PAGE_PATH.
void register_status_page(App& app);

} // namespace orvik
