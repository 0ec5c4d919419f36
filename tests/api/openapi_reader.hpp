// Reads the operations of docs/openapi.yaml with a line-based reader. It
// relies on the file's regular layout: two-space indents, paths at level 1
// under "paths:", methods at level 2, an operation's "security: []" and
// "parameters:" at level 3, parameter entries as "- " items whose keys sit at
// level 5 (the "- " counts as indent), shared parameters at level 2 under
// "components:" / "parameters:", and block text ("|", ">-") skipped.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace orvik::testing {

struct OpenApiOperation {
    std::string method; // upper case
    std::string path;
    // "security: []": callable without the bearer token.
    bool open = false;
    // Names of the parameters declared "in: path", shared ones resolved.
    std::set<std::string> path_parameters;
};

std::vector<OpenApiOperation> read_openapi_operations(const std::filesystem::path& file);

} // namespace orvik::testing
