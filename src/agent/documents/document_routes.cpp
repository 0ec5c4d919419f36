#include "agent/documents/document_routes.hpp"

#include "agent/documents/handlers.hpp"
#include "agent/pairing.hpp"

namespace orvik {

namespace {

using Endpoint = http::Response (*)(AppState&, http::Request&);

http::Handler guarded(AppState& state, Endpoint endpoint) {
    return client_route(state, [&state, endpoint](http::Request& request, const std::string&) {
        return endpoint(state, request);
    });
}

} // namespace

void register_document_routes(http::Router& router, AppState& state) {
    using namespace documents_api;
    router.post("/api/documents", guarded(state, &create_document));
    router.get("/api/documents/{document_id}", guarded(state, &get_document));
    router.del("/api/documents/{document_id}", guarded(state, &delete_document));
    router.post("/api/documents/{document_id}/prepare", guarded(state, &prepare_document));
    router.get("/api/preparations/{preparation_id}", guarded(state, &get_preparation));
    router.get("/api/preparations/{preparation_id}/document",
               guarded(state, &preparation_document));
    router.get("/api/preparations/{preparation_id}/pages/{page_number}",
               guarded(state, &preview_prepared_page));
}

void register_combine_routes(http::Router& router, AppState& state) {
    using namespace documents_api;
    router.post("/api/preparations/combine", guarded(state, &combine_preparations));
    router.post("/api/documents/combine", guarded(state, &combine_source_documents));
    router.post("/api/preparations/merge", guarded(state, &merge_preparations));
}

} // namespace orvik
