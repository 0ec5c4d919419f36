// While it lives, the Content-Type of a form request reads as plain bytes:
// cpp-httplib runs its own multipart parser even on the raw content reader of
// a request whose Content-Type names a form, and the agent's MultipartReader
// reads those bytes instead. The request is the library's own object, which
// is not const; the original values come back on destruction.
#pragma once

#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

namespace orvik::http {

class HiddenFormType {
  public:
    explicit HiddenFormType(const httplib::Request& request)
        : entries_(const_cast<httplib::Request&>(request).headers.equal_range("Content-Type")) {
        for (auto entry = entries_.first; entry != entries_.second; ++entry) {
            kept_.push_back(std::exchange(entry->second, "application/octet-stream"));
        }
    }
    HiddenFormType(const HiddenFormType&) = delete;
    HiddenFormType& operator=(const HiddenFormType&) = delete;
    ~HiddenFormType() {
        auto entry = entries_.first;
        for (std::string& value : kept_) {
            (entry++)->second = std::move(value);
        }
    }

  private:
    std::pair<httplib::Headers::iterator, httplib::Headers::iterator> entries_;
    std::vector<std::string> kept_;
};

} // namespace orvik::http
