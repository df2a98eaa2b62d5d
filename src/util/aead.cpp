/*
 * Runs AES-256-GCM through OpenSSL's EVP interface, with one context per call that is freed on
 * every way out. Both directions feed it in the same order: key and nonce, associated data,
 * message, final step. Encryption reads the tag after the final step; decryption must supply it
 * before. A nonce must not be used twice under one key, and that rule is the caller's to keep.
 */
#include "util/aead.hpp"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vantrel::util::aead {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes lengths as int: feed long inputs in chunks.
constexpr std::size_t kChunk = 1u << 30;

// A null `out` marks the input as associated data, which is authenticated but produces no output.
// Zero bytes make no call and succeed, so an empty message goes straight to the final step.
bool update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    while (n > 0) {
        const std::size_t step = n < kChunk ? n : kChunk;
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(step)) != 1) return false;
        if (out) out += written;
        in += step;
        n -= step;
    }
    return true;
}

Ctx start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, int enc) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize) return nullptr;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    // The cipher is chosen first without a key, because the nonce length can only be set on a
    // context that has a cipher, and must be set before the nonce is loaded.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1)
        return nullptr;
    return ctx;
}

}  // namespace

bool gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> plain, std::span<const std::uint8_t> aad,
                 std::uint8_t* cipher_out, std::uint8_t* tag_out) {
    Ctx ctx = start(key, nonce, 1);
    if (!ctx) return false;
    if (!aad.empty() && !update(ctx.get(), aad.data(), aad.size(), nullptr)) return false;
    if (!update(ctx.get(), plain.data(), plain.size(), cipher_out)) return false;
    int tail = 0;
    // GCM adds no padding, so this writes no bytes; it completes the tag, which can only be read
    // afterwards.
    if (EVP_CipherFinal_ex(ctx.get(), cipher_out + plain.size(), &tail) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                               tag_out) == 1;
}

bool gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> cipher, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> tag, std::uint8_t* plain_out) {
    // Failures are carried in `ok` instead of returning early, so each one reaches the wipe at the
    // end. When decrypting in place, that wipe destroys the ciphertext too.
    bool ok = tag.size() == kTagSize;
    Ctx ctx = ok ? start(key, nonce, 0) : nullptr;
    ok = ok && ctx;
    if (ok && !aad.empty()) ok = update(ctx.get(), aad.data(), aad.size(), nullptr);
    if (ok) ok = update(ctx.get(), cipher.data(), cipher.size(), plain_out);
    if (ok) {
        // The library takes the expected tag by non-const pointer; it only reads it.
        std::uint8_t expected[kTagSize];
        std::memcpy(expected, tag.data(), kTagSize);
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                 expected) == 1;
    }
    int tail = 0;
    // The final step compares the tag in constant time.
    if (ok) ok = EVP_CipherFinal_ex(ctx.get(), plain_out + cipher.size(), &tail) == 1;
    if (!ok && !cipher.empty()) OPENSSL_cleanse(plain_out, cipher.size());
    return ok;
}

}  // namespace vantrel::util::aead
