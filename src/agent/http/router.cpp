/*
 * Keeps routes as lists of path segments and picks one by comparing them with the segments of the
 * request's path. Patterns and paths go through the same split_path, so both follow the same rules
 * for slashes. dispatch scans all routes, gathers the methods that fit the path, stores the
 * winner's parameters in the request and then runs its handler; reply_for_refusal turns the two
 * known refusal exceptions into replies.
 */
#include "agent/http/router.hpp"

#include "agent/http/http_error.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace orvik::http {

namespace {

// Empty segments are kept, so a trailing slash counts: "/a" gives one segment, "/a/" gives "a" and
// "", and "/" gives a single empty one. The views point into the given path, which must outlive
// them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/') {
        return segments;
    }
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return segments;
}

} // namespace

void Router::add(std::string method, std::string_view pattern, Handler handler) {
    Route route{std::move(method), {}, std::move(handler), 0};
    for (auto part : split_path(pattern)) {
        // A parameter needs at least one character between its braces; "{}" is taken as literal
        // text.
        bool parameter = part.size() > 2 && part.front() == '{' && part.back() == '}';
        if (parameter) {
            route.segments.push_back({std::string(part.substr(1, part.size() - 2)), true});
        } else {
            route.segments.push_back({std::string(part), false});
            ++route.literal_count;
        }
    }
    routes_.push_back(std::move(route));
}

std::vector<Router::RouteName> Router::routes() const {
    std::vector<RouteName> names;
    names.reserve(routes_.size());
    for (const auto& route : routes_) {
        std::string pattern;
        for (const auto& segment : route.segments) {
            pattern += segment.is_parameter ? "/{" + segment.text + "}" : "/" + segment.text;
        }
        names.push_back({route.method, pattern.empty() ? "/" : pattern});
    }
    return names;
}

Response Router::dispatch(Request& request) const {
    auto segments = split_path(request.path());
    // HEAD is served by the GET route, but the handler still sees "HEAD" in request.method().
    const std::string method = request.method() == "HEAD" ? "GET" : request.method();

    const Route* best = nullptr;
    std::map<std::string, std::string, std::less<>> best_params;
    std::set<std::string> allowed_methods;

    for (const auto& route : routes_) {
        if (route.segments.size() != segments.size()) {
            continue;
        }
        std::map<std::string, std::string, std::less<>> params;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& segment = route.segments[i];
            if (segment.is_parameter) {
                // An empty segment cannot fill a parameter: "/api/jobs/" does not match
                // "/api/jobs/{job_id}" although both have three segments.
                matches = !segments[i].empty();
                params.emplace(segment.text, std::string(segments[i]));
            } else {
                matches = segment.text == segments[i];
            }
        }
        if (!matches) {
            continue;
        }
        // Recorded before the method is compared, so a path known only under other methods ends as
        // 405 rather than 404. The set removes repeats and sorts the names for the Allow header.
        allowed_methods.insert(route.method);
        // For /api/preparations/combine the literal route counts 3 literals and
        // /api/preparations/{id} counts 2, so the literal one wins in either order of
        // registration. On a tie the route registered first stays.
        if (route.method == method && (!best || route.literal_count > best->literal_count)) {
            best = &route;
            best_params = std::move(params);
        }
    }

    if (!best) {
        if (allowed_methods.empty()) {
            return Response::detail(404, "Not Found");
        }
        auto response = Response::detail(405, "Method Not Allowed");
        std::string allow;
        for (const auto& name : allowed_methods) {
            allow += (allow.empty() ? "" : ", ") + name;
        }
        response.set_header("Allow", allow);
        return response;
    }

    // Must come before the handler, which reads its parameters from the request.
    request.set_path_params(std::move(best_params));
    try {
        return best->handler(request);
    } catch (...) {
        return reply_for_refusal(std::current_exception());
    }
}

// Needs a non-null exception, since it works by rethrowing it. There is no catch-all clause, so
// other types pass through to the caller.
Response reply_for_refusal(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& refusal) {
        return Response::detail(refusal.status(), refusal.detail());
    } catch (const RequestValidationError& invalid) {
        return Response::json(422, invalid.body());
    }
}

} // namespace orvik::http
