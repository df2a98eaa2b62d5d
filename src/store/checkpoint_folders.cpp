/*
 * Maps sessions to checkpoint folders and lists, prunes and deletes what is in them. Pruning needs
 * just the id and time of a manifest, so these are cached by path and trusted while the file's
 * identity is unchanged. Two process-wide tables, the cache and the set of dropped folders, have a
 * mutex each, and the two locks are not held together. Both tables compare paths as given, so the
 * same base folder must be spelled the same way in every call.
 */
#include "store/checkpoint_folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "store/checkpoint_io.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using detail::ns_of;
using detail::read_text_file;

namespace {

// Plain ranges keep the test independent of the locale. '.' and '/' are left out, so a name made
// of these characters cannot climb out of its parent folder.
bool allowed_folder_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// What pruning needs of a manifest, remembered by the manifest file's identity: a manifest
// is written once, so a session's next turn does not read the checkpoints before it whole
// again (that of a turn that deleted a big folder holds 500 entries).
struct ManifestHead {
    std::string id;
    std::int64_t created_at = 0;
};
// Identity of a manifest file at one moment. With ctime in it, a rewrite that keeps the size and
// puts back the mtime still counts as a change.
struct FileKey {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
struct HeadCache {
    std::mutex mu;
    // Guarded by mu and shared by all sessions; a lost entry costs one more read of its manifest.
    std::unordered_map<std::string, std::pair<FileKey, ManifestHead>> heads;  // by path
};
HeadCache& head_cache() {
    static HeadCache cache;
    return cache;
}
constexpr std::size_t kHeadsRemembered = 4096;

std::optional<FileKey> file_key(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

void forget_heads_below(const fs::path& folder) {
    // The closing slash keeps a folder "s1" from also matching the entries of "s10".
    const std::string prefix = folder.string() + "/";
    auto& cache = head_cache();
    std::lock_guard lock(cache.mu);
    std::erase_if(cache.heads, [&](const auto& e) { return e.first.starts_with(prefix); });
}

// The id and creation time of every manifest that list_checkpoints would list, in its order.
std::vector<ManifestHead> list_heads(const fs::path& base_dir, std::string_view session_id) {
    std::vector<ManifestHead> out;
    std::error_code ec;
    fs::directory_iterator it(checkpoints_dir(base_dir, session_id), ec);
    if (ec) return out;
    auto& cache = head_cache();
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path manifest = it->path() / "manifest.json";
        // The file is looked at before the cache, so an entry whose manifest is gone is not
        // listed.
        const auto key = file_key(manifest);
        if (!key) continue;
        {
            std::lock_guard lock(cache.mu);
            auto hit = cache.heads.find(manifest.string());
            if (hit != cache.heads.end() && hit->second.first == *key) {
                out.push_back(hit->second.second);
                continue;
            }
        }
        // Read and parsed without the lock, so a slow disk does not hold up other sessions. Two
        // threads may parse the same manifest, and both then store the same head.
        auto text = read_text_file(manifest);
        if (!text) continue;
        auto m = parse_manifest(*text);
        if (!m) continue;
        // Remembered under the key read before the text: a write in between reads again.
        {
            std::lock_guard lock(cache.mu);
            if (cache.heads.size() >= kHeadsRemembered) cache.heads.clear();
            cache.heads[manifest.string()] = {*key, {m->id, m->created_at}};
        }
        out.push_back({m->id, m->created_at});
    }
    // Oldest first, which prune_checkpoints relies on; the id settles equal times, so the order
    // does not depend on the directory's.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        return a.id < b.id;
    });
    return out;
}

// Checkpoint folders of deleted sessions, by full path: a turn still running when its
// session is deleted must not bring the folder back. Session ids are never reused.
std::mutex& dropped_mutex() {
    static std::mutex m;
    return m;
}
// Entries are added and not taken out, and they last as long as the process.
std::set<fs::path>& dropped_dirs() {
    static std::set<fs::path> dirs;
    return dirs;
}

}  // namespace

namespace detail {

void remember_head(const fs::path& manifest_path, const CheckpointManifest& m) {
    // The manifest must already be in its final place, as the key comes from the file on disk; if
    // it is not there, nothing is remembered.
    auto key = file_key(manifest_path);
    if (!key) return;
    auto& cache = head_cache();
    std::lock_guard lock(cache.mu);
    if (cache.heads.size() >= kHeadsRemembered) cache.heads.clear();
    cache.heads[manifest_path.string()] = {*key, {m.id, m.created_at}};
}

void remove_checkpoint_folder(const fs::path& session_dir, std::string_view id) {
    // In pruning the id comes from the manifest's text, not from the folder's name, so it could
    // hold something like "../x".
    if (!is_checkpoint_id(id)) return;  // never follow a foreign id out of the session folder
    std::error_code ec;
    fs::remove_all(session_dir / std::string(id), ec);
    forget_heads_below(session_dir / std::string(id));
}

void prune_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    auto list = list_heads(base_dir, session_id);
    const std::size_t n = list.size();
    // The test comes before the subtraction because the sizes are unsigned and would wrap. With 33
    // listed and 30 kept, over is 3 and indexes 0 to 2 go; with 30 or fewer it is 0.
    const std::size_t over = n > kCheckpointsKept ? n - kCheckpointsKept : 0;
    const std::int64_t now = util::now_ms();
    const fs::path session_dir = checkpoints_dir(base_dir, session_id);
    for (std::size_t i = 0; i < n; ++i) {
        // Age counts on its own, so even the newest checkpoint goes once it is past the limit; one
        // exactly at the limit stays.
        if (i < over || list[i].created_at < now - kCheckpointMaxAgeMs)
            remove_checkpoint_folder(session_dir, list[i].id);
    }
}

bool is_dropped(const fs::path& session_dir) {
    std::lock_guard lock(dropped_mutex());
    return dropped_dirs().contains(session_dir);
}

}  // namespace detail

std::string session_folder_name(std::string_view session_id) {
    std::string kept;
    for (char c : session_id)
        if (allowed_folder_char(c)) kept.push_back(c);
    // Equal sizes mean that no character was filtered out. "ab/c" keeps "abc" and goes on to
    // become "abc." plus 16 hash digits, apart from the folder of a session really called "abc".
    if (!kept.empty() && kept.size() == session_id.size()) return kept;
    // '.' never occurs in a clean id, so these names cannot meet one.
    if (kept.empty()) kept = "session";
    return kept + "." + util::sha256_hex(session_id).substr(0, 16);
}

fs::path checkpoints_dir(const fs::path& base_dir, std::string_view session_id) {
    return base_dir / "checkpoints" / session_folder_name(session_id);
}

bool is_checkpoint_id(std::string_view id) {
    // Splits at the first dash, so a second one falls into the tail and fails there.
    // "1700000000000-0a1b2c3d" has its dash at 13 and a tail of 8 and passes; 20 digits are enough
    // for any 64-bit number.
    auto dash = id.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 20) return false;
    for (std::size_t i = 0; i < dash; ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    auto tail = id.substr(dash + 1);
    if (tail.size() != 8) return false;
    return std::all_of(tail.begin(), tail.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads every manifest whole, without the cache, because callers get the full contents. Its sort
// must stay the same as the one in list_heads.
std::vector<CheckpointManifest> list_checkpoints(const fs::path& base_dir,
                                                 std::string_view session_id) {
    std::vector<CheckpointManifest> out;
    std::error_code ec;
    fs::directory_iterator it(checkpoints_dir(base_dir, session_id), ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto text = read_text_file(it->path() / "manifest.json");
        if (!text) continue;
        if (auto m = parse_manifest(*text)) out.push_back(std::move(*m));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        return a.id < b.id;
    });
    return out;
}

// Leaves no mark in dropped_dirs, so a later checkpoint of the session may create the folder
// again.
void remove_session_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    std::error_code ec;
    fs::remove_all(checkpoints_dir(base_dir, session_id), ec);
    forget_heads_below(checkpoints_dir(base_dir, session_id));
}

void drop_session_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    const fs::path dir = checkpoints_dir(base_dir, session_id);
    {
        // Marked before the removal: the other way round, a running turn could write between the
        // two steps, find no mark and leave the folder behind.
        std::lock_guard lock(dropped_mutex());
        dropped_dirs().insert(dir);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    forget_heads_below(dir);
}

// Lies under the workspace and not the checkpoints folder, so removing a session's checkpoints
// does not touch it.
fs::path computer_media_dir(const fs::path& workspace, std::string_view session_id) {
    return workspace / "media" / "computer" / session_folder_name(session_id);
}

}  // namespace vantrel::store
