// The system's cryptographically secure random source and the identifiers made from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvik {

// Bytes from the secure random source (src/platform/<os>/secure_random.cpp);
// throws std::runtime_error when it fails.
std::vector<unsigned char> secure_random_bytes(std::size_t count);

// A random version-4 UUID in canonical 36-character lower-case form.
std::string new_uuid4();

// URL-safe Base64 without padding.
std::string base64url_encode(const unsigned char* data, std::size_t size);

} // namespace orvik
