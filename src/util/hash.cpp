/*
 * Computes SHA-256 and SHA-512 through OpenSSL. A Hasher is created for one kind, fed by any
 * number of update() calls and closed by one finish(); the one-shot functions feed a single piece
 * and sha256_file() feeds blocks, with the same digest for the same bytes.
 */
#include "util/hash.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

namespace vantrel::util {

struct Hasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(impl_->ctx, kind == HashKind::sha256 ? EVP_sha256() : EVP_sha512(), nullptr);
}
// Defaulted here, where Impl is complete, because unique_ptr needs that to delete it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::uint8_t> data) {
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

Bytes Hasher::finish() {
    // Sized for the largest digest, then cut to the real length: 32 or 64 bytes.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
    out.resize(len);
    return out;
}

Bytes sha256(std::span<const std::uint8_t> data) {
    Hasher h(HashKind::sha256);
    h.update(data);
    return h.finish();
}
Bytes sha256(std::string_view data) {
    Hasher h(HashKind::sha256);
    h.update(data);
    return h.finish();
}
Bytes sha512(std::string_view data) {
    Hasher h(HashKind::sha512);
    h.update(data);
    return h.finish();
}
std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

Result<Bytes> sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(AppError::internal("cannot open " + path.string()));
    Hasher h(HashKind::sha256);
    std::vector<char> buf(64 * 1024);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = in.gcount();
        // The last, short read ends the loop but its bytes still count: 150000 bytes arrive as
        // 65536, 65536 and 18928.
        if (n > 0) h.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    // Reaching the end of the file also sets the fail flag, so only bad() tells a read error
    // apart.
    if (in.bad()) return fail(AppError::internal("cannot read " + path.string()));
    return h.finish();
}

}  // namespace vantrel::util
