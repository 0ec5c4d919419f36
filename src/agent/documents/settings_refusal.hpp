// Print settings read from a request body.
#pragma once

#include "common/json.hpp"

namespace orvik::documents_api {

// normalize_settings, with a SettingsError refused as http::HttpError 422.
Json normalized_or_refused(const Json& raw);

} // namespace orvik::documents_api
