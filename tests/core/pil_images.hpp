// Fixture images written by PIL (Debian's python3-pil): CMYK JPEGs as
// Photoshop and most tools write them (Adobe APP14 marker, inverted
// samples) and PNG, TIFF and WebP files with an Exif Orientation.
#pragma once

#include "core/fixtures.hpp"

#include <filesystem>
#include <string>

namespace orvik::test {

// Four quadrant colours of the PIL images: top left, top right, bottom
// left, bottom right (none of them near white).
inline constexpr Rgb PIL_QUADRANTS[4] = {
    {200, 40, 60}, {30, 120, 200}, {60, 160, 70}, {230, 190, 40}};

// Runs a Python script that has `from PIL import Image` and a function
// quadrants(width, height) (an RGB image of PIL_QUADRANTS) at hand, in
// `folder`. Throws std::runtime_error when it fails.
void run_pil(const std::string& script, const std::filesystem::path& folder);

} // namespace orvik::test
