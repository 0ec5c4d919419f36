// The error the PDF library reported, with its own text.
#pragma once

#include <stdexcept>
#include <string>

namespace orvik {

class MupdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace orvik
