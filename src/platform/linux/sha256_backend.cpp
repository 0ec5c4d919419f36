// SHA-256 over OpenSSL's EVP interface.
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace orvik {

// Defined here so that the OpenSSL types stay within this file.
struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* handle) const noexcept { EVP_MD_CTX_free(handle); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

namespace {

// The EVP calls used here return 1 on success, so any other value throws.
void check(int ok, const char* what) {
    if (ok != 1) {
        throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
    }
}

} // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx.reset(EVP_MD_CTX_new());
    if (!context_->ctx) {
        throw std::runtime_error("SHA-256: EVP_MD_CTX_new failed");
    }
    check(EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

// Defaulted here, where Context is complete and can be destroyed.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Empty input does not change the digest, and data may be null then.
    if (size == 0) {
        return;
    }
    check(EVP_DigestUpdate(context_->ctx.get(), data, size), "EVP_DigestUpdate");
}

// Finalising ends the context's use: nothing here initialises it again, so neither update nor
// finish may follow.
std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length), "EVP_DigestFinal_ex");
    if (length != digest.size()) {
        throw std::runtime_error("SHA-256: unexpected digest length");
    }
    return digest;
}

} // namespace orvik
