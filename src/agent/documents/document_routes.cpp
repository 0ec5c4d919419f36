/*
 * Maps the document, preparation and combine URLs to their handlers. Each handler is wrapped by
 * client_route together with the AppState, and the names in braces are what handlers read through
 * path_param. The two functions are called separately by create_app on the same router.
 */
#include "agent/documents/document_routes.hpp"

#include "agent/documents/handlers.hpp"
#include "agent/pairing.hpp"

namespace orvik {

void register_document_routes(http::Router& router, AppState& state) {
    using namespace documents_api;
    router.post("/api/documents", client_route(state, &create_document));
    router.get("/api/documents/{document_id}", client_route(state, &get_document));
    router.del("/api/documents/{document_id}", client_route(state, &delete_document));
    router.post("/api/documents/{document_id}/prepare", client_route(state, &prepare_document));
    router.get("/api/preparations/{preparation_id}", client_route(state, &get_preparation));
    router.get("/api/preparations/{preparation_id}/document",
               client_route(state, &preparation_document));
    router.get("/api/preparations/{preparation_id}/pages/{page_number}",
               client_route(state, &preview_prepared_page));
}

void register_combine_routes(http::Router& router, AppState& state) {
    using namespace documents_api;
    router.post("/api/preparations/combine", client_route(state, &combine_preparations));
    // Has the same shape as /api/documents/{document_id}, but that pattern is registered only for
    // GET and DELETE, so this POST does not compete with it.
    router.post("/api/documents/combine", client_route(state, &combine_source_documents));
    router.post("/api/preparations/merge", client_route(state, &merge_preparations));
}

} // namespace orvik
