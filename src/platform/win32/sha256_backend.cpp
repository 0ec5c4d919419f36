// SHA-256 over Windows' CNG (BCrypt), with a SHA-256 provider opened for
// each digest.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>

#include "common/sha256.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvik {

namespace {

// An NTSTATUS is a failure when negative.
void check(NTSTATUS status, const char* what) {
    if (status < 0) {
        throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
    }
}

struct CloseProvider {
    void operator()(BCRYPT_ALG_HANDLE handle) const noexcept {
        BCryptCloseAlgorithmProvider(handle, 0);
    }
};
struct DestroyHash {
    void operator()(BCRYPT_HASH_HANDLE handle) const noexcept { BCryptDestroyHash(handle); }
};

} // namespace

// Members are destroyed in reverse order, so the hash goes before the provider it was created
// from. Swapping the two would close the provider first.
struct Sha256::Context {
    std::unique_ptr<void, CloseProvider> provider;
    std::unique_ptr<void, DestroyHash> hash;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    check(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    // Handed over at once, so that the provider is closed if creating the hash throws.
    context_->provider.reset(provider);
    BCRYPT_HASH_HANDLE hash = nullptr;
    check(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
    context_->hash.reset(hash);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    // BCryptHashData takes a ULONG length, so larger input goes in pieces: 5368709120 bytes become
    // 4294967295 and then 1073741825. A size of 0 makes no call.
    while (size > 0) {
        const ULONG piece =
            static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        check(BCryptHashData(context_->hash.get(), bytes, piece, 0), "BCryptHashData");
        bytes += piece;
        size -= piece;
    }
}

// Ends the computation. The hash was created without the reusable flag, so a later update or
// finish fails and throws; a new digest needs a new object.
std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    check(
        BCryptFinishHash(context_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
    return digest;
}

} // namespace orvik
