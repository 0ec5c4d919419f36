#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace orvik {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* handle) const noexcept { EVP_MD_CTX_free(handle); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

namespace {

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

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    check(EVP_DigestUpdate(context_->ctx.get(), data, size), "EVP_DigestUpdate");
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->ctx.get(), digest, &length), "EVP_DigestFinal_ex");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

std::string sha256_hex(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.finish_hex();
}

} // namespace orvik
