// docs/openapi.yaml against the router that create_app assembles: the same
// routes and methods, every path parameter declared, the bearer scheme
// required exactly where the agent requires a token, and the preflight that
// the CORS layer answers on every path.
#include "api/openapi_reader.hpp"
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>
#include <set>
#include <string>

namespace orvik::testing {
namespace {

const std::filesystem::path DESCRIPTION =
    std::filesystem::path(ORVIK_SOURCE_DIR) / "docs" / "openapi.yaml";

using RouteKey = std::pair<std::string, std::string>; // method, path pattern

// Collects the names between braces. Group 1 leaves the braces out, so "/a/{id}/b/{n}" gives id
// and n, and a path without placeholders gives an empty set.
std::set<std::string> template_parameters(const std::string& path) {
    static const std::regex parameter(R"(\{([^}]+)\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), parameter);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

std::string listing(const std::set<RouteKey>& keys) {
    std::string text;
    for (const auto& [method, path] : keys) {
        text += "  " + method + " " + path + "\n";
    }
    return text.empty() ? "  (none)\n" : text;
}

// OPTIONS is answered by the CORS layer before routing, so it is described
// on every path but served by no route.
std::vector<OpenApiOperation> routed(std::vector<OpenApiOperation> operations) {
    std::erase_if(operations,
                  [](const OpenApiOperation& operation) { return operation.method == "OPTIONS"; });
    return operations;
}

class OpenApiDescription : public ::testing::Test {
  protected:
    AgentSession session;
    std::vector<OpenApiOperation> all_operations = read_openapi_operations(DESCRIPTION);
    std::vector<OpenApiOperation> operations = routed(all_operations);
};

TEST_F(OpenApiDescription, ListsExactlyTheRoutesTheRouterServes) {
    std::set<RouteKey> served;
    for (const auto& route : session.app().router().routes()) {
        // Patterns are compared as plain text, so a placeholder must have the same name in the
        // router and in the description.
        served.insert({route.method, route.pattern});
    }
    std::set<RouteKey> described;
    for (const auto& operation : operations) {
        // insert reports false for a pair already present. Without this check the set would hide a
        // repeated operation.
        EXPECT_TRUE(described.insert({operation.method, operation.path}).second)
            << operation.method << " " << operation.path << " is described twice";
    }

    // set_difference needs sorted input, which std::set provides. Running it in both directions
    // tells a route missing from the description from one the router lacks.
    std::set<RouteKey> undescribed;
    std::set<RouteKey> unserved;
    std::set_difference(served.begin(), served.end(), described.begin(), described.end(),
                        std::inserter(undescribed, undescribed.end()));
    std::set_difference(described.begin(), described.end(), served.begin(), served.end(),
                        std::inserter(unserved, unserved.end()));
    EXPECT_TRUE(undescribed.empty()) << "served but not in docs/openapi.yaml:\n"
                                     << listing(undescribed);
    EXPECT_TRUE(unserved.empty()) << "in docs/openapi.yaml but not served:\n" << listing(unserved);
    // Two empty sets would pass the checks above, so at least one route has to be there.
    EXPECT_FALSE(served.empty());
}

TEST_F(OpenApiDescription, DeclaresEveryPathParameterOfEachOperation) {
    for (const auto& operation : all_operations) {
        EXPECT_EQ(operation.path_parameters, template_parameters(operation.path))
            << operation.method << " " << operation.path;
    }
}

// A request with the page's origin and no token: the agent's 401 must
// appear exactly on the operations the description guards with the bearer
// scheme. Path parameters are filled with an identifier that names nothing.
TEST_F(OpenApiDescription, RequiresTheBearerTokenWhereTheAgentDoes) {
    httplib::Client client("127.0.0.1", session.port());
    const httplib::Headers origin{{"Origin", TEST_ORIGIN}};
    static const std::regex parameter(R"(\{[^}]+\})");
    for (const auto& operation : operations) {
        const std::string path = std::regex_replace(operation.path, parameter, "1");
        const auto send = [&]() {
            // GET and DELETE go out as they are; any other method is sent as a POST with an empty
            // JSON object.
            if (operation.method == "GET") {
                return client.Get(path, origin);
            }
            if (operation.method == "DELETE") {
                return client.Delete(path, origin);
            }
            return client.Post(path, origin, "{}", "application/json");
        };
        const httplib::Result reply = send();
        // A result without a response must not be dereferenced, so a failed request ends the test
        // here.
        ASSERT_TRUE(reply) << operation.method << " " << path;
        // An open operation may still refuse the made-up identifier with another status, so only
        // 401 counts as asking for a token.
        if (operation.open) {
            EXPECT_NE(reply->status, 401) << operation.method << " " << path << " is open";
        } else {
            EXPECT_EQ(reply->status, 401)
                << operation.method << " " << path << " is described as needing the token";
        }
    }
}

// Every described API path has its preflight, open to every origin, and the
// agent answers it as described: 204 for the session's paired origin, 403
// for an origin it does not know. The status page is for a browser's own
// navigation, never for a page's request, and has none.
TEST_F(OpenApiDescription, DescribesThePreflightOfEveryPath) {
    std::set<std::string> paths;
    std::set<std::string> preflights;
    for (const auto& operation : all_operations) {
        if (operation.path.starts_with("/api/")) {
            paths.insert(operation.path);
        }
        if (operation.method == "OPTIONS") {
            EXPECT_TRUE(operation.open) << operation.path;
            EXPECT_TRUE(preflights.insert(operation.path).second) << operation.path;
        }
    }
    EXPECT_EQ(preflights, paths);

    httplib::Client client("127.0.0.1", session.port());
    static const std::regex parameter(R"(\{[^}]+\})");
    for (const auto& path : preflights) {
        const std::string target = std::regex_replace(path, parameter, "1");
        const httplib::Result paired = client.Options(target, {{"Origin", TEST_ORIGIN}});
        ASSERT_TRUE(paired) << target;
        EXPECT_EQ(paired->status, 204) << target << " from the paired origin";
        const httplib::Result stranger =
            client.Options(target, {{"Origin", "https://elsewhere.test"}});
        ASSERT_TRUE(stranger) << target;
        EXPECT_EQ(stranger->status, 403) << target;
    }
}

} // namespace
} // namespace orvik::testing
