// Random bytes from the OS generator, tokens, UUID v4, and the clock.
#pragma once

#include <cstdint>
#include <string>

#include "util/encoding.hpp"

namespace vantrel::util {

Bytes random_bytes(std::size_t n);  // aborts the process if the OS generator fails
// 32 random bytes as 43 characters of unpadded base64url.
std::string random_token();
// Lower-case hyphenated UUID version 4.
std::string uuid_v4();
// Milliseconds since the Unix epoch, system clock, sub-milliseconds dropped.
std::int64_t now_ms();

}  // namespace vantrel::util
