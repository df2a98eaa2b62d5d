// Release material made in the test: an Ed25519 key pair, signatures, tar archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::testing {

struct SigningKey {
    SigningKey();  // a fresh key pair
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    std::vector<std::uint8_t> public_key() const;  // raw 32 bytes
    std::string public_key_base64() const;
    std::string sign_base64(const std::string& message) const;
    void* pkey = nullptr;
};

struct ArchiveMember {
    std::string name;
    std::string content;
    char type = 'f';  // 'f' file, 'd' folder, 'l' symlink (content = target), 'h' hard link
    unsigned mode = 0644;
};

// A .tar.gz (or .tar.xz) of the members, in order.
std::string make_archive(const std::vector<ArchiveMember>& members, bool xz = false);

// Standard base64 SHA-512 of the bytes.
std::string sha512_base64(const std::string& bytes);

// Reproducible bytes that do not compress much.
std::string noise(std::size_t size, std::uint32_t seed = 1);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes, unsigned mode = 0644);

}  // namespace vantrel::testing
