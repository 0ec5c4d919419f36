// The handlers behind document_routes.hpp, one per endpoint. Each receives
// the application state and the request (authorization already passed).
#pragma once

#include "agent/app.hpp"
#include "core/work_bound.hpp"

#include <string>
#include <string_view>

namespace orvik::documents_api {

http::Response create_document(AppState& state, http::Request& request);
http::Response get_document(AppState& state, http::Request& request);
http::Response delete_document(AppState& state, http::Request& request);
http::Response prepare_document(AppState& state, http::Request& request);

http::Response get_preparation(AppState& state, http::Request& request);
http::Response preparation_document(AppState& state, http::Request& request);
http::Response preview_prepared_page(AppState& state, http::Request& request);

http::Response combine_preparations(AppState& state, http::Request& request);
http::Response combine_source_documents(AppState& state, http::Request& request);
http::Response merge_preparations(AppState& state, http::Request& request);

// Pixels per point for a preview `width` pixels wide of a page of
// page_width × page_height points, capped at 8,000,000 pixels.
double preview_scale(double page_width, double page_height, int width);

// Asks whether the request's client has closed its connection; for the
// stop probes of heavy work (the request outlives the work).
StopProbe client_gone_probe(const http::Request& request);

// The last path component of a client's file name ("/" and "\" both
// separate), "document" when there is none.
std::string upload_filename(std::string_view client_name);
// The lower-case extension with its dot; "" for a name without a dot, whose
// last dot is its first character, or that ends in a dot.
std::string upload_extension(std::string_view filename);

} // namespace orvik::documents_api
