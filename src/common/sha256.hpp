// Streaming SHA-256 over the platform's crypto library (OpenSSL on Linux,
// BCrypt on Windows; src/platform/<os>/sha256_backend.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvik {

// Feed bytes with update(), then take the digest once with finish_hex().
// Throws std::runtime_error when the crypto library fails.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }

    // The digest as 64 lower-case hexadecimal digits; the object cannot be
    // updated afterwards.
    std::string finish_hex();

  private:
    // The 32 digest bytes; ends the computation.
    std::array<unsigned char, 32> finish();

    struct Context;
    std::unique_ptr<Context> context_;
};

// Lower-case hexadecimal SHA-256 of a whole buffer.
std::string sha256_hex(std::string_view data);

} // namespace orvik
