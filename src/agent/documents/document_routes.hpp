// Registration of the document, preparation, combine and merge endpoints.
// Handlers read `state.document_manager` and `state.store` at request time,
// so an embedder may replace the document manager after assembly.
#pragma once

#include "agent/app.hpp"

namespace orvik {

// POST /api/documents, GET and DELETE /api/documents/{document_id},
// POST /api/documents/{document_id}/prepare, GET /api/preparations/{id},
// GET /api/preparations/{id}/document and
// GET /api/preparations/{id}/pages/{page_number}.
void register_document_routes(http::Router& router, AppState& state);

// POST /api/preparations/combine, POST /api/documents/combine and
// POST /api/preparations/merge.
void register_combine_routes(http::Router& router, AppState& state);

} // namespace orvik
