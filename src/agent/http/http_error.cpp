/*
 * Builds the validation refusal: the exception text comes from the first issue alone, while the
 * JSON body lists them all in order.
 */
#include "agent/http/http_error.hpp"

namespace orvik::http {

namespace {

std::string summary(const std::vector<ValidationIssue>& issues) {
    // An empty list is accepted and gets a fixed text, since front() needs an element.
    return issues.empty() ? std::string("request validation failed") : issues.front().msg;
}

} // namespace

RequestValidationError::RequestValidationError(std::vector<ValidationIssue> issues)
    : std::runtime_error(summary(issues)), issues_(std::move(issues)) {}

// Wraps one problem in a one-element list and delegates.
RequestValidationError::RequestValidationError(std::vector<std::string> loc, std::string msg,
                                               std::string type)
    : RequestValidationError(
          std::vector<ValidationIssue>{{std::move(loc), std::move(msg), std::move(type)}}) {}

Json RequestValidationError::body() const {
    Json detail = Json::array();
    for (const auto& issue : issues_) {
        detail.push_back({{"loc", issue.loc}, {"msg", issue.msg}, {"type", issue.type}});
    }
    return Json{{"detail", std::move(detail)}};
}

} // namespace orvik::http
