/*
 * Makes the signed release material that the updater tests serve and install. A key pair generated
 * in memory signs manifest text, archives are packed in memory by libarchive, and digests and
 * signatures come out as base64 text ready for a manifest or signature reply. The file helpers put
 * program files on disk and read them back for comparison.
 */
#include "updater/release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::testing {

// Leaves the generated key in `pkey`, which this object owns; the context is needed only during
// generation.
SigningKey::SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    pkey = key;
}

// Frees the key once: copying is deleted, so no second object can hold the same pointer.
SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey)); }

std::vector<std::uint8_t> SigningKey::public_key() const {
    std::vector<std::uint8_t> out(32);
    std::size_t len = out.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey), out.data(), &len);
    return out;
}

std::string SigningKey::public_key_base64() const { return util::base64_encode(public_key()); }

// Ed25519 does its own hashing, so the digest argument is null and the whole message goes through
// one EVP_DigestSign call. The raw signature is 64 bytes, 88 characters in base64.
std::string SigningKey::sign_base64(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey));
    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return util::base64_encode(sig);
}

std::string make_archive(const std::vector<ArchiveMember>& members, bool xz) {
    archive* a = archive_write_new();
    if (xz)
        archive_write_add_filter_xz(a);
    else
        archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive writes into this fixed 64 MiB buffer and keeps `used` at the number of bytes
    // written, so the compressed archive has to fit in it.
    std::vector<char> buf(64u << 20);
    std::size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, m.mode);
        if (m.type == 'd') {
            archive_entry_set_filetype(e, AE_IFDIR);
        } else if (m.type == 'l') {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.content.c_str());
        } else if (m.type == 'h') {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.content.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, la_int64_t(m.content.size()));
        }
        archive_write_header(a, e);
        // For links `content` is the target, already stored in the header, and folders have no
        // data.
        if (m.type == 'f') archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    // Closing flushes the compressor and the end of the archive into `buf`; `used` is final only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

std::string sha512_base64(const std::string& bytes) {
    return util::base64_encode(util::sha512(bytes));
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    // The +1 gives seed 0 a nonzero state, since xorshift would stay at zero. With seed 0, x goes
    // 1, 8193, 8193, 270369 (0x42021), so the first byte is 0x21.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return s;
}

// A file that can't be opened reads as an empty string, with no error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes, unsigned mode) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // chmod sets the exact mode, whatever the umask.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), mode);
}

}  // namespace vantrel::testing
