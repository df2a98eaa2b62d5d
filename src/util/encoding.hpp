// Text encodings of bytes: base64 (padded, strict decoder), base64url (unpadded), Z85, hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::util {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
// Appends the padded base64 of `data` to `out` in place; a run of pieces whose lengths are
// multiples of 3 (the last one excepted) appends the encoding of the whole.
void base64_append(std::string& out, std::span<const std::uint8_t> data);
// Strict: length a multiple of 4, padding required, no white space, zero trailing bits.
std::optional<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> data);  // no padding
inline std::string base64url_encode(std::string_view s) {
    return base64url_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
// Accepts unpadded input (and tolerates correct padding); refuses stray characters.
std::optional<Bytes> base64url_decode(std::string_view text);

// ZeroMQ Z85; the input length must be a multiple of 4 (answers nullopt otherwise).
std::optional<std::string> z85_encode(std::span<const std::uint8_t> data);
std::optional<Bytes> z85_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> data);  // lower case
inline std::string hex_encode(std::string_view s) {
    return hex_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::optional<Bytes> hex_decode(std::string_view text);
// Value of one hexadecimal digit, or -1.
int hex_digit(char c);

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace vantrel::util
