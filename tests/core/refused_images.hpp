// Image uploads that must be refused: verification throws ImageDecodeError,
// placement throws, and no temporary PDF is left. Each test file
// instantiates RefusedImages with its own inputs.
#pragma once

#include "core/engine_test_base.hpp"

#include <functional>
#include <ostream>
#include <string>

namespace orvik::test {

struct RefusedImage {
    const char* name;
    std::function<std::string()> bytes;
};

class RefusedImages : public EngineTest, public ::testing::WithParamInterface<RefusedImage> {};

inline void PrintTo(const RefusedImage& image, std::ostream* out) {
    *out << image.name;
}

inline std::string refused_image_name(const ::testing::TestParamInfo<RefusedImage>& info) {
    return info.param.name;
}

} // namespace orvik::test
