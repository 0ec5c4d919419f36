// The JSON forms in which documents and preparations leave the agent. File
// paths never appear in them.
#pragma once

#include "common/json.hpp"

namespace orvik {

// The document record without `source_path` and `pdf_path`, followed by
// `preview_available` (true exactly when the status is "ready").
Json public_document(const Json& record);

// The preparation record without `prepared_path`, followed by
// `document_available` (a non-empty `prepared_path`) and `billable_sides`
// (`output_sides` × `copies`).
Json public_preparation(const Json& record);

} // namespace orvik
