// SHA-256 and SHA-512, one-shot and streaming.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "util/app_error.hpp"
#include "util/encoding.hpp"

namespace vantrel::util {

enum class HashKind { sha256, sha512 };

class Hasher {
public:
    explicit Hasher(HashKind kind);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data) {
        update({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    }
    Bytes finish();  // the hasher may not be used afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Bytes sha256(std::span<const std::uint8_t> data);
Bytes sha256(std::string_view data);
Bytes sha512(std::string_view data);
std::string sha256_hex(std::string_view data);
// Streams the file in blocks; never reads it whole.
Result<Bytes> sha256_file(const std::filesystem::path& path);

}  // namespace vantrel::util
