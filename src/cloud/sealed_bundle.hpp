// The sealed form of a bundle document: "ZQVB1", a 12-byte nonce, the AES-256-GCM
// ciphertext and its 16-byte tag, under a key made fresh for each move.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::cloud {

using BundleKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kSealOverhead = 33;
inline constexpr std::uint64_t kMaxSealInput = 68'719'476'736ull;  // 2^36

BundleKey new_bundle_key();
// INTERNAL "encrypt failed" (500) when the cipher refuses the document.
Result<std::string> seal_bundle(const BundleKey& key, std::string_view document);
std::string bundle_key_to_hex(const BundleKey& key);
// Trims white space; 64 hex digits of either case, else VALIDATION_ERROR "Bad key".
Result<BundleKey> bundle_key_from_hex(std::string_view text);
// VALIDATION_ERROR "Not a Vantrel bundle" or "The bundle key does not match" (400).
Result<std::string> open_bundle(const BundleKey& key, std::string_view sealed);

}  // namespace vantrel::cloud
