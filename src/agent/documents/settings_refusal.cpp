/*
 * Turns the error thrown for unacceptable print settings into an HTTP refusal that carries the
 * error's own text and status.
 */
#include "agent/documents/settings_refusal.hpp"

#include "agent/http/http_error.hpp"
#include "agent/settings/print_settings.hpp"

namespace orvik::documents_api {

Json normalized_or_refused(const Json& raw) {
    try {
        return normalize_settings(raw);
    } catch (const SettingsError& error) {
        throw http::HttpError(SettingsError::status, error.what());
    }
}

} // namespace orvik::documents_api
