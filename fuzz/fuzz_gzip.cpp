// libFuzzer target for decode_gzip_file: the first two bytes choose the declared
// size, the rest is the compressed transfer. Every refusal must be one of the
// documented kinds, and the decoded file must never outgrow the declared size.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "common/sha256.hpp"
#include "services/documents/transfer.hpp"

namespace {

const std::filesystem::path& scratch_folder() {
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("orvik-fuzz-gzip-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::int64_t declared = 1 + (data[0] | (data[1] << 8));
    const auto source = scratch_folder() / "transfer.gz";
    const auto target = scratch_folder() / "source";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    }
    try {
        orvik::decode_gzip_file(source, target, 104857600, declared, orvik::sha256_hex(""));
    } catch (const orvik::InvalidValueError&) {
    } catch (const orvik::GzipDecodeError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    std::error_code error;
    const auto written = std::filesystem::file_size(target, error);
    if (!error && static_cast<std::int64_t>(written) > declared) {
        std::abort();
    }
    return 0;
}
