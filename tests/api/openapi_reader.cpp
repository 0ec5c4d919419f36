/*
 * Turns a YAML description into a list of operations in one pass over its lines, without a YAML
 * library. parse reduces a raw line to a level, a key and a value, and the loop in
 * read_openapi_operations combines these with the keys it remembers from shallower levels to tell
 * what the line belongs to. Parameters gather in a list beside the operations and in a map of
 * shared ones. References are resolved only after the last line, because an operation may refer to
 * an entry that comes further down.
 */
#include "api/openapi_reader.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

namespace orvik::testing {

namespace {

constexpr std::size_t INDENT = 2;
const std::set<std::string> METHODS = {"get", "put", "post", "delete", "options", "head", "patch"};

struct Line {
    std::size_t level = 0;
    bool item = false; // begins with "- "
    std::string key;
    std::string value;
};

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Strips one matching pair of quotes and leaves escapes inside as they are. The size check keeps a
// lone quote character from counting as both ends.
std::string unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// A "key: value" line; nullopt for blank lines, comments and block text.
std::optional<Line> parse(const std::string& raw) {
    const auto spaces = raw.find_first_not_of(' ');
    if (spaces == std::string::npos || raw[spaces] == '#') {
        return std::nullopt;
    }
    Line line;
    std::string rest = raw.substr(spaces);
    std::size_t column = spaces;
    // The dash and its space count as indent, which puts the first key of an item on the same
    // level as the keys below it: with the dash at column 8, the key is at column 10, level 5.
    if (rest.rfind("- ", 0) == 0) {
        line.item = true;
        rest.erase(0, 2);
        column += 2;
    }
    const auto colon = rest.find(':');
    // Only the first colon is looked at, and it must end the line or be followed by a space. So "-
    // a:b" gives no line, while later colons stay in the value.
    if (colon == std::string::npos || (colon + 1 < rest.size() && rest[colon + 1] != ' ')) {
        return std::nullopt;
    }
    line.level = column / INDENT;
    line.key = unquote(trim(rest.substr(0, colon)));
    line.value = unquote(trim(rest.substr(colon + 1)));
    return line;
}

struct Parameter {
    std::string name;
    std::string in;
    std::string ref;
};

} // namespace

std::vector<OpenApiOperation> read_openapi_operations(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<OpenApiOperation> operations;
    // parameters[i] belongs to operations[i], so both lists must grow together.
    std::vector<std::vector<Parameter>> parameters; // per operation
    std::map<std::string, Parameter> shared;

    std::string section;        // level 0 key
    std::string component;      // level 1 key under components
    std::string path;           // level 1 key under paths
    std::string shared_name;    // level 2 key under components/parameters
    bool in_parameters = false; // inside an operation's "parameters:"
    Parameter* current = nullptr;
    std::optional<std::size_t> block_column; // inside block text deeper than this

    for (std::string raw; std::getline(in, raw);) {
        const auto column = raw.find_first_not_of(' ');
        if (block_column) {
            // A block opened by a key at column 6 swallows blank lines and lines starting at
            // column 7 or beyond. The first line at column 6 or less ends it and is then parsed as
            // usual.
            if (column == std::string::npos || column > *block_column) {
                continue;
            }
            block_column.reset();
        }
        const auto parsed = parse(raw);
        if (!parsed) {
            continue;
        }
        const Line& line = *parsed;
        if (line.value == "|" || line.value == ">-" || line.value == ">") {
            block_column = column;
        }
        if (line.level == 0) {
            section = line.key;
            path.clear();
            component.clear();
            continue;
        }
        if (section == "paths") {
            if (line.level == 1) {
                path = line.key;
            } else if (line.level == 2 && !line.item && METHODS.count(line.key) > 0) {
                std::string method = line.key;
                std::transform(method.begin(), method.end(), method.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                operations.push_back({method, path, false, {}});
                parameters.emplace_back();
                in_parameters = false;
                current = nullptr;
            } else if (line.level == 3 && !operations.empty()) {
                // Each level 3 key ends the parameter list before it, so entries under another key
                // are not taken for parameters.
                in_parameters = line.key == "parameters";
                current = nullptr;
                if (line.key == "security" && line.value == "[]") {
                    operations.back().open = true;
                }
            } else if (in_parameters && line.level == 5 && line.item) {
                // Growing the list may move its entries, so the pointer is taken afresh for each
                // one. The same line then reaches the check below, which stores the key after the
                // dash.
                current = &parameters.back().emplace_back();
            }
            if (in_parameters && current && line.level == 5) {
                if (line.key == "name")
                    current->name = line.value;
                if (line.key == "in")
                    current->in = line.value;
                if (line.key == "$ref")
                    current->ref = line.value;
            }
        } else if (section == "components") {
            if (line.level == 1) {
                component = line.key;
            } else if (component == "parameters" && line.level == 2) {
                shared_name = line.key;
            } else if (component == "parameters" && line.level == 3) {
                if (line.key == "name")
                    shared[shared_name].name = line.value;
                if (line.key == "in")
                    shared[shared_name].in = line.value;
            }
        }
    }

    const std::string prefix = "#/components/parameters/";
    for (std::size_t i = 0; i < operations.size(); ++i) {
        for (Parameter parameter : parameters[i]) {
            // A reference to "#/components/parameters/JobId" looks up JobId. The loop variable is
            // a copy, so swapping in the shared entry leaves the collected list unchanged.
            if (parameter.ref.rfind(prefix, 0) == 0) {
                const auto found = shared.find(parameter.ref.substr(prefix.size()));
                if (found == shared.end()) {
                    throw std::runtime_error("unknown parameter " + parameter.ref);
                }
                parameter = found->second;
            }
            if (parameter.in == "path") {
                operations[i].path_parameters.insert(parameter.name);
            }
        }
    }
    return operations;
}

} // namespace orvik::testing
