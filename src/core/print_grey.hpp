// BT.601 grey conversion of print bitmaps, in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik {

// Pixels [0, pixels) of packed RGB samples to grey in place on the calling
// thread: pixel i is read from bytes 3i … 3i + 2 and written to byte i.
void grey_pixels_in_place(std::uint8_t* samples, std::size_t pixels);

} // namespace orvik
