// Exact-path routing with one-segment parameters.
//
// How an endpoint module registers its routes:
//
//   // agent/document_routes.hpp
//   void register_document_routes(http::Router& router, AppState& state);
//
//   // agent/document_routes.cpp
//   void register_document_routes(http::Router& router, AppState& state) {
//       router.get("/api/documents/{document_id}",
//                  client_route(state, [&state](http::Request& request, const std::string&) {
//                      const std::string& id = request.path_param("document_id");
//                      auto record = state.store->get_document(id);
//                      if (!record) throw http::HttpError(404, "...");
//                      return http::success(200, {{"document", public_document(*record)}});
//                  }));
//   }
//
// create_app (agent/app.cpp) calls each module's register function.
// - Patterns are matched exactly; "{name}" matches one non-empty path segment,
//   read with Request::path_param (or path_int for integers: a non-integer
//   is then a 422, raised when the handler asks, i.e. after authorization).
// - Literal segments win over parameters: POST /api/preparations/combine goes
//   to the combine route even though POST /api/preparations/{id} might exist.
// - Unknown path: 404 {"detail": "Not Found"}; known path, other method: 405
//   {"detail": "Method Not Allowed"} with an Allow header.
// - HttpError becomes {"detail": ...} with its status; RequestValidationError
//   becomes 422 {"detail": [{"loc", "msg", "type"}...]}. Other exceptions
//   escape to the server, which answers a bare 500.
// - Handlers run on the server's worker threads (a pool of 16): blocking work
//   (decoding, preparing, merging) simply runs inline in the handler.
// - client_route (agent/pairing.hpp) wraps a handler with require_client, so
//   authorization refusals (400/401) come before the handler's own checks.
#pragma once

#include "agent/http/request.hpp"
#include "agent/http/response.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::http {

using Handler = std::function<Response(Request& request)>;

class Router {
  public:
    // `method` is upper case ("GET", "POST", "DELETE", ...).
    void add(std::string method, std::string_view pattern, Handler handler);
    void get(std::string_view pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(std::string_view pattern, Handler handler) {
        add("POST", pattern, std::move(handler));
    }
    void del(std::string_view pattern, Handler handler) {
        add("DELETE", pattern, std::move(handler));
    }

    // Finds the route and runs it; refusals become replies (see above).
    Response dispatch(Request& request) const;

    struct RouteName {
        std::string method;
        std::string pattern; // as registered, e.g. "/api/jobs/{job_id}"
    };
    // The registered routes, in registration order.
    std::vector<RouteName> routes() const;

  private:
    struct Segment {
        std::string text;
        bool is_parameter = false;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
        int literal_count = 0;
    };

    std::vector<Route> routes_;
};

// Turns a refusal into its reply; rethrows anything else.
Response reply_for_refusal(std::exception_ptr error);

} // namespace orvik::http
