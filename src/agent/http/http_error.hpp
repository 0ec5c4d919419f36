// Refusals raised by handlers and by the request validation of the HTTP layer.
// The router turns them into replies (inside the CORS middleware); any other
// exception escaping a handler becomes a bare 500.
#pragma once

#include "common/json.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::http {

// A refusal with a status code; its reply body is {"detail": detail}.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    int status() const noexcept { return status_; }
    const std::string& detail() const noexcept { return detail_; }

  private:
    int status_;
    std::string detail_;
};

// One problem found by request validation.
//   loc:  where it is, e.g. {"path", "page_number"}, {"query", "width"},
//         {"body", "file"} (form fields are under "body").
//   msg:  English description.
//   type: machine-readable kind: "missing", "int_parsing",
//         "greater_than_equal", "less_than_equal", "multipart".
struct ValidationIssue {
    std::vector<std::string> loc;
    std::string msg;
    std::string type;
};

// A request whose shape is wrong (types, ranges, missing form parts). Always
// status 422 with the body
//   {"detail": [{"loc": [...], "msg": "...", "type": "..."}, ...]}
class RequestValidationError : public std::runtime_error {
  public:
    explicit RequestValidationError(std::vector<ValidationIssue> issues);
    RequestValidationError(std::vector<std::string> loc, std::string msg, std::string type);
    const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
    Json body() const;

  private:
    std::vector<ValidationIssue> issues_;
};

} // namespace orvik::http
