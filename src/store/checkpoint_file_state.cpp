#include "store/checkpoint_file_state.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <vector>

#include "store/checkpoint_io.hpp"
#include "store/checkpoint_record.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using detail::ns_of;
using detail::open_regular;
using detail::Opened;

std::string file_content_hash(const fs::path& path, const rt::CancelToken* cancel) {
    Opened in = open_regular(path);
    if (!in.fd) return kAbsentHash;
    util::Hasher hasher(util::HashKind::sha256);
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        if (cancel && cancel->cancelled()) return kAbsentHash;
        ssize_t n = ::read(in.fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kAbsentHash;
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    }
    return util::hex_encode(hasher.finish());
}

namespace {

// A file past the copy limit is known by what identifies it: a rename moves it without
// touching any of these, and a chmod changes only its ctime.
constexpr std::string_view kIdentityPrefix = "identity:";
// The form of an earlier version: "stat:<size>:<mtime ns>:<ctime ns>:<inode>". Its ctime
// changed with every rename and chmod, so it is not compared.
constexpr std::string_view kStatPrefix = "stat:";

std::string identity_state(const struct stat& st) {
    return std::string(kIdentityPrefix) + std::to_string(st.st_dev) + ":" +
           std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(ns_of(st.st_mtim));
}

// Whether the file (its metadata `st`) is the one a size-and-times state recorded.
bool same_identity(const struct stat& st, std::string_view after) {
    if (after.starts_with(kIdentityPrefix)) return identity_state(st) == after;
    // "stat:<size>:<mtime ns>:" + any ctime + ":<inode>".
    const std::string head = std::string(kStatPrefix) + std::to_string(st.st_size) + ":" +
                             std::to_string(ns_of(st.st_mtim)) + ":";
    const std::string tail = ":" + std::to_string(st.st_ino);
    if (after.size() <= head.size() + tail.size() || !after.starts_with(head) ||
        !after.ends_with(tail))
        return false;
    const std::string_view ctime =
        after.substr(head.size(), after.size() - head.size() - tail.size());
    return std::all_of(ctime.begin(), ctime.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool unchanged_since_turn(const fs::path& path, const std::string& after,
                          std::optional<std::uint64_t> hash_limit) {
    const Opened now = open_regular(path, /*open=*/false);
    const bool regular = !now.error && !now.not_regular;
    if (after.starts_with(kIdentityPrefix) || after.starts_with(kStatPrefix))
        return regular && same_identity(now.st, after);
    if (after == kAbsentHash) {
        if (!regular) return true;
        return !open_regular(path).fd;  // a file that opens is there
    }
    if (!regular) return false;
    if (hash_limit && static_cast<std::uint64_t>(now.st.st_size) > *hash_limit) return false;
    return file_content_hash(path) == after;
}

std::string file_after_state(const fs::path& path, const rt::CancelToken* cancel) {
    const Opened o = open_regular(path, /*open=*/false);
    if (o.error || o.not_regular) return kAbsentHash;
    if (static_cast<std::uint64_t>(o.st.st_size) > kCheckpointMaxFileBytes)
        return identity_state(o.st);
    return file_content_hash(path, cancel);
}

}  // namespace vantrel::store
