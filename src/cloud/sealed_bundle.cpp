/*
 * Seals a document into one self-contained string and opens it again, with helpers that make the
 * key and carry it as hex text. seal_bundle lays out head, nonce, ciphertext and tag in a single
 * buffer, and open_bundle cuts the same offsets apart. Nothing is kept between calls: the key
 * travels separately from the sealed string, and losing it makes the document unreadable.
 */
#include "cloud/sealed_bundle.hpp"

#include <cstring>

#include "util/aead.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::cloud {
namespace {

constexpr std::string_view kHead = "ZQVB1";
constexpr std::size_t kNonceAt = 5;
// The ciphertext starts at 5 + 12 = 17; with the 16-byte tag behind it the overhead is 33 bytes.
constexpr std::size_t kCipherAt = kNonceAt + util::aead::kNonceSize;

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

BundleKey new_bundle_key() {
    const util::Bytes raw = util::random_bytes(32);
    BundleKey key{};
    std::memcpy(key.data(), raw.data(), key.size());
    return key;
}

Result<std::string> seal_bundle(const BundleKey& key, std::string_view document) {
    if (document.size() > kMaxSealInput) return fail(AppError::internal("encrypt failed"));
    // A nonce must not repeat under one key, since GCM loses its protection then, so each call
    // draws a new one.
    const util::Bytes nonce = util::random_bytes(util::aead::kNonceSize);
    std::string out(document.size() + kSealOverhead, '\0');
    std::memcpy(out.data(), kHead.data(), kHead.size());
    std::memcpy(out.data() + kNonceAt, nonce.data(), nonce.size());
    std::uint8_t* cipher = bytes(out) + kCipherAt;
    // The tag goes right behind the ciphertext: a 100-byte document gives 133 bytes, with
    // ciphertext at 17 to 116 and the tag at 117 to 132.
    if (!util::aead::gcm_encrypt(key, nonce, {bytes(document), document.size()}, {}, cipher,
                                 cipher + document.size()))
        return fail(AppError::internal("encrypt failed"));
    return out;
}

std::string bundle_key_to_hex(const BundleKey& key) { return util::hex_encode(key); }

Result<BundleKey> bundle_key_from_hex(std::string_view text) {
    const std::string_view t = util::trim(text);
    BundleKey key{};
    if (t.size() != 64) return fail(AppError::validation("Bad key"));
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = util::hex_digit(t[2 * i]), lo = util::hex_digit(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail(AppError::validation("Bad key"));
        // Two digits make one byte, the high one first: "a3" gives 10 * 16 + 3 = 163.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

Result<std::string> open_bundle(const BundleKey& key, std::string_view sealed) {
    // The length test has to come first, because the subtraction below is unsigned and would wrap
    // on a shorter input. An empty document seals to exactly 33 bytes and passes with n = 0.
    if (sealed.size() < kSealOverhead || sealed.substr(0, kHead.size()) != kHead)
        return fail(AppError::validation("Not a Vantrel bundle"));
    const std::size_t n = sealed.size() - kSealOverhead;
    if (n > kMaxSealInput + 16) return fail(AppError::validation("The bundle key does not match"));
    // One working copy, decrypted in place and released only after the tag verified.
    std::string plain(sealed.substr(kCipherAt, n));
    const std::string_view tag = sealed.substr(sealed.size() - util::aead::kTagSize);
    // A wrong key and altered bytes both fail the tag check and get the same message. The head is
    // not part of the authenticated data; the comparison above covers it.
    if (!util::aead::gcm_decrypt(key, {bytes(sealed) + kNonceAt, util::aead::kNonceSize},
                                 {bytes(plain), n}, {}, {bytes(tag), tag.size()}, bytes(plain)))
        return fail(AppError::validation("The bundle key does not match"));
    return plain;
}

}  // namespace vantrel::cloud
