// AES-256-GCM (NIST SP 800-38D): 256-bit key, 96-bit nonce, 128-bit tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::util::aead {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Encrypts `plain` into `cipher_out` (same length) and writes the tag. False when the cipher
// refuses (a key or nonce of the wrong size, or a message beyond what the library takes).
bool gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> plain, std::span<const std::uint8_t> aad,
                 std::uint8_t* cipher_out, std::uint8_t* tag_out);

// Decrypts `cipher` into `plain_out` (same length; may be the cipher buffer itself) and
// verifies the tag. False when the tag does not verify; `plain_out` is then zeroed, so no
// unverified plaintext is left behind.
bool gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> cipher, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> tag, std::uint8_t* plain_out);

}  // namespace vantrel::util::aead
