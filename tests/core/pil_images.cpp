/*
 * Runs a fixture script in a Python child process, behind a prelude that draws the quadrant
 * picture from the colours the C++ tests compare with.
 */
#include "core/pil_images.hpp"

#include "platform/process.hpp"

#include <chrono>
#include <stdexcept>

namespace orvik::test {

void run_pil(const std::string& script, const std::filesystem::path& folder) {
    std::string colours;
    // Gives "(200,40,60),(30,120,200)," and so on; Python accepts the trailing comma in a list.
    for (const Rgb& c : PIL_QUADRANTS) {
        colours += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                   std::to_string(c.b) + "),";
    }
    // Colour k = 2 goes to (0, height // 2), bottom left. An odd width or height leaves its last
    // column or row black.
    const std::string prelude =
        "from PIL import Image\n"
        "def quadrants(width, height):\n"
        "    im = Image.new('RGB', (width, height))\n"
        "    colours = [" +
        colours +
        "]\n"
        "    for k, colour in enumerate(colours):\n"
        "        x, y = (k % 2) * (width // 2), (k // 2) * (height // 2)\n"
        "        im.paste(colour, (x, y, x + width // 2, y + height // 2))\n"
        "    return im\n";
    platform::ProcessOptions options;
    options.working_directory = folder;
    options.discard_output = false;
    auto python =
        platform::ChildProcess::start({"/usr/bin/python3", "-c", prelude + script}, options);
    const auto exit = python.wait_for(std::chrono::seconds(60));
    // Having no exit status after 60 seconds fails like a non-zero code.
    if (!exit || exit->exit_code != 0) {
        throw std::runtime_error("PIL fixture script failed (python3-pil installed?)");
    }
}

} // namespace orvik::test
