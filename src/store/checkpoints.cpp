#include "store/checkpoints.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;

namespace {

bool allowed_folder_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// A path's own bytes: a name that is not UTF-8 keeps them, so that a rewind puts back and
// removes the very file the tool changed (the manifest carries such bytes in base64).
const std::string& path_text(const fs::path& path) {
    return path.native();
}

std::int64_t ns_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::error_code errno_code(int e) {
    return {e, std::generic_category()};
}

using platform::Fd;

struct Opened {
    Fd fd;              // open only for a regular file
    struct stat st {};  // of the open file
    int error = 0;      // errno when the path could not be looked at or opened
    bool not_regular = false;
};

// A regular file opened for reading. Anything else is not opened at all, and the open
// itself never blocks (a named pipe would wait for a writer); the type is checked again on
// the open file, so a pipe put in place after the first look is not read either. With
// `open` false only the first look is taken (`st` filled, no descriptor).
Opened open_regular(const fs::path& path, bool open = true) {
    Opened o;
    if (::stat(path.c_str(), &o.st) != 0) {
        o.error = errno;
        return o;
    }
    if (!S_ISREG(o.st.st_mode)) {
        o.not_regular = true;
        return o;
    }
    if (!open) return o;
    o.fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!o.fd) {
        o.error = errno;
        return o;
    }
    if (::fstat(o.fd.get(), &o.st) != 0) {
        o.error = errno;
        o.fd.reset();
        return o;
    }
    if (!S_ISREG(o.st.st_mode)) {
        o.not_regular = true;
        o.fd.reset();
    }
    return o;
}

// Something other than a regular file stands at the path (a dangling link or nothing at
// all does not count).
bool is_other_than_regular(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Copies the open file's content into `out` from its start, with the kernel's copy where
// it can, and gives `out` the source's permission bits.
std::error_code copy_contents(const Opened& in, const Fd& out) {
    constexpr std::size_t kChunk = 1 << 20;
    bool kernel_copy = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n = 0;
        if (kernel_copy) {
            n = ::copy_file_range(in.fd.get(), nullptr, out.get(), nullptr, kChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernel_copy = false;  // the offsets stay where the kernel left them
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(128 * 1024);
            n = ::read(in.fd.get(), buf.data(), buf.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w =
                    ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno_code(errno);
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_code(errno);
        if (n == 0) break;
    }
    if (::fchmod(out.get(), in.st.st_mode & 07777) != 0) return errno_code(errno);
    return {};
}

// Writes the saved copy over `target` (created when missing). A target that is no regular
// file, also one that turned into one after the first look, answers not_supported without
// having been truncated or waited on.
std::error_code copy_over(const fs::path& blob, const fs::path& target) {
    Opened in = open_regular(blob);
    if (!in.fd)
        return in.not_regular ? std::make_error_code(std::errc::not_supported)
                              : errno_code(in.error);
    if (is_other_than_regular(target)) return std::make_error_code(std::errc::not_supported);
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    // ENXIO: a named pipe without a reader, or a socket.
    if (!out)
        return errno == ENXIO ? std::make_error_code(std::errc::not_supported) : errno_code(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return errno_code(errno);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    if (::ftruncate(out.get(), 0) != 0) return errno_code(errno);
    return copy_contents(in, out);
}

// Only a plain name can be joined below a checkpoint folder.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// What pruning needs of a manifest, remembered by the manifest file's identity: a manifest
// is written once, so a session's next turn does not read the checkpoints before it whole
// again (that of a turn that deleted a big folder holds 500 entries).
struct ManifestHead {
    std::string id;
    std::int64_t created_at = 0;
};
struct FileKey {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};
struct HeadCache {
    std::mutex mu;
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

void remember_head(const fs::path& manifest_path, const CheckpointManifest& m) {
    auto key = file_key(manifest_path);
    if (!key) return;
    auto& cache = head_cache();
    std::lock_guard lock(cache.mu);
    if (cache.heads.size() >= kHeadsRemembered) cache.heads.clear();
    cache.heads[manifest_path.string()] = {*key, {m.id, m.created_at}};
}

void forget_heads_below(const fs::path& folder) {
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
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        return a.id < b.id;
    });
    return out;
}

void remove_checkpoint_folder(const fs::path& session_dir, std::string_view id) {
    if (!is_checkpoint_id(id)) return;  // never follow a foreign id out of the session folder
    std::error_code ec;
    fs::remove_all(session_dir / std::string(id), ec);
    forget_heads_below(session_dir / std::string(id));
}

void prune_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    auto list = list_heads(base_dir, session_id);
    const std::size_t n = list.size();
    const std::size_t over = n > kCheckpointsKept ? n - kCheckpointsKept : 0;
    const std::int64_t now = util::now_ms();
    const fs::path session_dir = checkpoints_dir(base_dir, session_id);
    for (std::size_t i = 0; i < n; ++i) {
        if (i < over || list[i].created_at < now - kCheckpointMaxAgeMs)
            remove_checkpoint_folder(session_dir, list[i].id);
    }
}

void start_checkpoint(TurnCheckpoint& state) {
    CheckpointManifest m;
    m.id = std::to_string(util::now_ms()) + "-" + util::uuid_v4().substr(0, 8);
    m.session_id = state.session_id;
    m.user_message_id = state.user_message_id;
    m.created_at = util::now_ms();
    state.manifest = std::move(m);
    prune_checkpoints(state.base_dir, state.session_id);
}

std::optional<std::int64_t> read_i64(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// Absent or null reads as none; any other non-string rejects.
bool read_optional_text(const nlohmann::json& obj, const char* key,
                        std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<FileSnap> read_file_snap(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    FileSnap snap;
    auto path = v.find("path");
    auto existed = v.find("existed");
    if (path == v.end() || !path->is_string()) return std::nullopt;
    if (existed == v.end() || !existed->is_boolean()) return std::nullopt;
    snap.path = path->get<std::string>();
    // A name that is not UTF-8: its bytes.
    if (auto bytes = v.find("pathBytes"); bytes != v.end() && !bytes->is_null()) {
        if (!bytes->is_string()) return std::nullopt;
        auto decoded = util::base64_decode(bytes->get<std::string>());
        if (!decoded) return std::nullopt;
        snap.path.assign(decoded->begin(), decoded->end());
    }
    snap.existed = existed->get<bool>();
    if (!read_optional_text(v, "blob", snap.blob)) return std::nullopt;
    if (!read_optional_text(v, "after", snap.after)) return std::nullopt;
    return snap;
}

// Tracks the objects being parsed so that a member given twice in the manifest or in one of
// its file entries rejects the text (the JSON library would silently keep the last one).
class DuplicateMemberCheck {
  public:
    bool duplicate = false;

    bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start: {
                Kind k = stack_.empty()                      ? Kind::manifest
                         : stack_.back().kind == Kind::files ? Kind::snap
                                                             : Kind::other;
                stack_.push_back({k, {}, {}});
                break;
            }
            case E::array_start: {
                bool files = !stack_.empty() && stack_.back().kind == Kind::manifest &&
                             stack_.back().last_key == "files";
                stack_.push_back({files ? Kind::files : Kind::other, {}, {}});
                break;
            }
            case E::key: {
                if (stack_.empty() || !parsed.is_string()) break;
                auto& top = stack_.back();
                top.last_key = parsed.get<std::string>();
                if ((top.kind == Kind::manifest || top.kind == Kind::snap) &&
                    !top.seen.insert(top.last_key).second)
                    duplicate = true;
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack_.empty()) stack_.pop_back();
                break;
            case E::value:
                break;
        }
        return true;
    }

  private:
    enum class Kind { manifest, files, snap, other };
    struct Frame {
        Kind kind;
        std::set<std::string> seen;
        std::string last_key;
    };
    std::vector<Frame> stack_;
};

// Checkpoint folders of deleted sessions, by full path: a turn still running when its
// session is deleted must not bring the folder back. Session ids are never reused.
std::mutex& dropped_mutex() {
    static std::mutex m;
    return m;
}
std::set<fs::path>& dropped_dirs() {
    static std::set<fs::path> dirs;
    return dirs;
}
bool is_dropped(const fs::path& session_dir) {
    std::lock_guard lock(dropped_mutex());
    return dropped_dirs().contains(session_dir);
}
// After a write: when the session was deleted meanwhile, take back what the write made.
void undo_if_dropped(const TurnCheckpoint& state) {
    const fs::path dir = checkpoints_dir(state.base_dir, state.session_id);
    if (!is_dropped(dir)) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

TurnCheckpoint::TurnCheckpoint(fs::path base_dir_, std::string session_id_,
                               std::int64_t user_message_id_, std::optional<rt::CancelToken> stop_)
    : base_dir(std::move(base_dir_)),
      session_id(std::move(session_id_)),
      user_message_id(user_message_id_),
      stop(std::move(stop_)) {}

TurnCheckpoint::~TurnCheckpoint() {
    try {
        write_checkpoint_manifest(*this);
    } catch (...) {
        // The checkpoint keeps its blobs without a manifest; the turn is over either way.
    }
}

std::string session_folder_name(std::string_view session_id) {
    std::string kept;
    for (char c : session_id)
        if (allowed_folder_char(c)) kept.push_back(c);
    if (!kept.empty() && kept.size() == session_id.size()) return kept;
    // '.' never occurs in a clean id, so these names cannot meet one.
    if (kept.empty()) kept = "session";
    return kept + "." + util::sha256_hex(session_id).substr(0, 16);
}

fs::path checkpoints_dir(const fs::path& base_dir, std::string_view session_id) {
    return base_dir / "checkpoints" / session_folder_name(session_id);
}

std::optional<fs::path> checkpoint_dir(const TurnCheckpoint& state) {
    if (!state.manifest) return std::nullopt;
    return checkpoints_dir(state.base_dir, state.session_id) / state.manifest->id;
}

bool is_checkpoint_id(std::string_view id) {
    auto dash = id.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 20) return false;
    for (std::size_t i = 0; i < dash; ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    auto tail = id.substr(dash + 1);
    if (tail.size() != 8) return false;
    return std::all_of(tail.begin(), tail.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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

constexpr std::string_view kStatPrefix = "stat:";

std::string stat_state(const struct stat& st) {
    return std::string(kStatPrefix) + std::to_string(st.st_size) + ":" +
           std::to_string(ns_of(st.st_mtim)) + ":" + std::to_string(ns_of(st.st_ctim)) + ":" +
           std::to_string(st.st_ino);
}

// Whether the file at `path` is still in the state that `after` recorded. Bounded: a file
// past the limit of the manifest is never read (its digest, when one was recorded, was of a
// smaller file), nor is one whose recorded state is "absent".
bool unchanged_since_turn(const fs::path& path, const std::string& after,
                          std::optional<std::uint64_t> hash_limit) {
    const Opened now = open_regular(path, /*open=*/false);
    const bool regular = !now.error && !now.not_regular;
    if (after.starts_with(kStatPrefix)) return regular && stat_state(now.st) == after;
    if (after == kAbsentHash) {
        if (!regular) return true;
        return !open_regular(path).fd;  // a file that opens is there
    }
    if (!regular) return false;
    if (hash_limit && static_cast<std::uint64_t>(now.st.st_size) > *hash_limit) return false;
    return file_content_hash(path) == after;
}

}  // namespace

std::string file_after_state(const fs::path& path, const rt::CancelToken* cancel) {
    const Opened o = open_regular(path, /*open=*/false);
    if (o.error || o.not_regular) return kAbsentHash;
    if (static_cast<std::uint64_t>(o.st.st_size) > kCheckpointMaxFileBytes) return stat_state(o.st);
    return file_content_hash(path, cancel);
}

namespace {

// A folder walk under way: the folder it started at and how many files it has named as not
// kept so far.
struct Walk {
    std::string root;
    std::size_t named = 0;
};

void add_skipped(CheckpointManifest& m, std::string text, std::string reason, Walk* walk) {
    if (walk && walk->named >= kNamedSkipsPerWalk) {
        for (auto it = m.skipped_folders.rbegin(); it != m.skipped_folders.rend(); ++it) {
            if (it->path == walk->root && it->reason == reason) {
                ++it->count;
                return;
            }
        }
        m.skipped_folders.push_back({walk->root, std::move(reason), 1});
        return;
    }
    if (walk) ++walk->named;
    m.skipped_reasons[text] = std::move(reason);
    m.skipped.push_back(std::move(text));
}

void skip_path(TurnCheckpoint& state, const fs::path& path, std::string reason, Walk* walk) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    std::string text = path_text(path);
    if (!state.recorded.insert(text).second) return;
    add_skipped(*state.manifest, std::move(text), std::move(reason), walk);
}

void record_file(TurnCheckpoint& state, const fs::path& path, Walk* walk) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    CheckpointManifest& m = *state.manifest;

    std::string text = path_text(path);
    // Only the first state of a file within a turn; every branch below records the path.
    if (!state.recorded.insert(text).second) return;

    // Records the path when there is nothing to copy; false when the file is to be copied.
    auto recorded_without_copy = [&](const Opened& f) {
        if (f.not_regular) {
            add_skipped(m, std::move(text), kNotRegularFile, walk);
        } else if (f.error == ENOENT || f.error == ENOTDIR) {
            m.files.push_back({std::move(text), false, std::nullopt, std::nullopt});
        } else if (f.error) {
            // Unknown state (no rights, say): recording it as absent would let a rewind
            // delete a file that was there.
            add_skipped(m, std::move(text), errno_code(f.error).message(), walk);
        } else if (const auto size = static_cast<std::uint64_t>(f.st.st_size);
                   size > kCheckpointMaxFileBytes) {
            add_skipped(m, std::move(text), kTooLargeToKeep, walk);
        } else if (m.files.size() >= kCheckpointMaxFiles) {
            add_skipped(m, std::move(text), kOverTurnFileLimit, walk);
        } else if (state.bytes_copied + size > kCheckpointMaxTurnBytes) {
            add_skipped(m, std::move(text), kOverTurnByteLimit, walk);
        } else {
            return false;
        }
        return true;
    };
    // Looked at before the file is opened: past the limits (the 100,000 files of a
    // node_modules, say) nothing is opened at all. Then again on the open file, which is
    // what is copied.
    if (recorded_without_copy(open_regular(path, /*open=*/false))) return;
    Opened in = open_regular(path);
    if (recorded_without_copy(in)) return;
    const auto size = static_cast<std::uint64_t>(in.st.st_size);

    std::string blob = std::to_string(m.files.size());
    fs::path blobs = *checkpoint_dir(state) / "blobs";
    std::error_code ec;
    fs::create_directories(blobs, ec);
    if (!ec) {
        Fd out(::open((blobs / blob).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      0600));
        ec = out ? copy_contents(in, out) : errno_code(errno);
    }
    undo_if_dropped(state);
    if (ec) return add_skipped(m, std::move(text), ec.message(), walk);
    state.bytes_copied += size;
    m.files.push_back({std::move(text), true, std::move(blob), std::nullopt});
}

// Every regular file below dir, links not followed, no ignore rules.
void record_folder(TurnCheckpoint& state, const fs::path& dir, const rt::CancelToken& cancel) {
    Walk walk{path_text(dir)};
    std::vector<fs::path> pending{dir};
    while (!pending.empty() && !cancel.cancelled()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            skip_path(state, folder, ec.message(), &walk);
            continue;
        }
        for (const fs::directory_iterator end; it != end && !cancel.cancelled();) {
            std::error_code sec;
            const auto st = it->symlink_status(sec);
            if (sec)
                skip_path(state, it->path(), sec.message(), &walk);
            else if (fs::is_directory(st))
                pending.push_back(it->path());
            else if (fs::is_regular_file(st))
                record_file(state, it->path(), &walk);
            it.increment(ec);
            if (ec) {
                // The rest of this folder cannot be listed.
                skip_path(state, folder, ec.message(), &walk);
                break;
            }
        }
    }
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' ||
           (!folder.empty() && folder.back() == '/');
}

// Neither `from` nor anything below it has been recorded in this turn, except `from` itself
// as a path that did not exist then (what an earlier move of the turn brought there).
bool first_record_of(const TurnCheckpoint& state, const std::string& from) {
    for (const auto& p : state.recorded) {
        if (!is_at_or_below(p, from)) continue;
        if (p != from) return false;
        const auto& files = state.manifest->files;
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const FileSnap& f) { return f.path == from; });
        if (it == files.end() || it->existed) return false;
    }
    return true;
}

}  // namespace

void checkpoint_skip(TurnCheckpoint& state, const fs::path& path, std::string reason) {
    skip_path(state, path, std::move(reason), nullptr);
}

void checkpoint_file(TurnCheckpoint& state, const fs::path& path) {
    record_file(state, path, nullptr);
}

void checkpoint_path(TurnCheckpoint& state, const fs::path& path, const rt::CancelToken& cancel) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)))
        record_folder(state, path, cancel);
    else
        record_file(state, path, nullptr);
}

void checkpoint_move(TurnCheckpoint& state, const fs::path& from, const fs::path& to,
                     const rt::CancelToken& cancel) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    struct stat st {};
    const bool there = ::lstat(from.c_str(), &st) == 0;
    const bool whole = first_record_of(state, path_text(from));
    checkpoint_path(state, from, cancel);
    checkpoint_path(state, to, cancel);
    if (!there || cancel.cancelled() || !state.manifest) return;
    MovedThing moved;
    if (S_ISREG(st.st_mode))
        moved.kind = MovedThing::Kind::file;
    else if (S_ISDIR(st.st_mode))
        moved.kind = MovedThing::Kind::folder;
    else if (S_ISLNK(st.st_mode))
        moved.kind = MovedThing::Kind::link;
    else
        return;  // a named pipe, socket or device is left as the paths' entries say
    moved.device = st.st_dev;
    moved.inode = st.st_ino;
    if (moved.kind == MovedThing::Kind::file) {
        moved.size = static_cast<std::uint64_t>(st.st_size);
        moved.mtime_ns = ns_of(st.st_mtim);
    }
    CheckpointManifest& m = *state.manifest;
    m.moves.push_back({path_text(from), path_text(to), moved, m.files.size(), m.skipped.size(),
                       m.skipped_folders.size(), whole});
}

std::string skipped_reason(const CheckpointManifest& m, const std::string& path) {
    auto it = m.skipped_reasons.find(path);
    return it == m.skipped_reasons.end() ? std::string(kTooLargeToKeep) : it->second;
}

std::string skipped_folder_reason(const SkippedFolder& folder) {
    return folder.reason + " (" + std::to_string(folder.count) +
           (folder.count == 1 ? " more file in this folder)" : " more files in this folder)");
}

std::string moved_here_reason(std::string_view from) {
    return "holds what the agent moved here from " + util::utf8_lossy(from);
}

void write_checkpoint_manifest(TurnCheckpoint& state) {
    if (!state.manifest) return;
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    // A Stop pressed while the files are hashed ends the hashing; one that came before the
    // turn ended does not, or a stopped turn could never be undone.
    const rt::CancelToken* cancel = state.stop && !state.stop->cancelled() ? &*state.stop : nullptr;
    for (auto& f : state.manifest->files) f.after = file_after_state(fs::path(f.path), cancel);
    state.manifest->hash_limit = kCheckpointMaxFileBytes;
    fs::path dir = *checkpoint_dir(state);
    std::error_code ec;
    fs::create_directories(dir, ec);
    bool written = false;
    {
        std::ofstream out(dir / "manifest.json", std::ios::binary | std::ios::trunc);
        if (out) out << manifest_to_text(*state.manifest);
        out.close();
        written = out.good();
    }
    if (written) remember_head(dir / "manifest.json", *state.manifest);
    undo_if_dropped(state);
}

namespace {

// A JSON string as the library writes it (UTF-8 kept, control characters escaped), without
// building a value for it.
void append_json_string(std::string& out, std::string_view text) {
    if (!util::utf8_valid(text))
        return util::json_read::append_string_literal(out, util::utf8_lossy(text));
    util::json_read::append_string_literal(out, text);
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_json_string(out, *text);
    else
        out += "null";
}

// `"name": "<text>"`, and for bytes that are not UTF-8 also `"<name>Bytes": "<base64>"`,
// from which they are read back.
void append_path(std::string& out, std::string_view indent, std::string_view name,
                 const std::string& bytes) {
    out += indent;
    out += '"';
    out += name;
    out += "\": ";
    append_json_string(out, bytes);
    if (util::utf8_valid(bytes)) return;
    out += ",\n";
    out += indent;
    out += '"';
    out += name;
    out += "Bytes\": \"" + util::base64_encode(bytes) + "\"";
}

const char* kind_text(MovedThing::Kind k) {
    switch (k) {
        case MovedThing::Kind::folder:
            return "folder";
        case MovedThing::Kind::link:
            return "link";
        case MovedThing::Kind::file:
            break;
    }
    return "file";
}

}  // namespace

std::string manifest_to_text(const CheckpointManifest& m) {
    // Two blanks per level, ": " after a name, an empty list as "[]", no final line break.
    std::string out;
    out.reserve(256 + m.files.size() * 160 + m.skipped.size() * 200);
    out += "{\n  \"id\": ";
    append_json_string(out, m.id);
    out += ",\n  \"sessionId\": ";
    append_json_string(out, m.session_id);
    out += ",\n  \"userMessageId\": " + std::to_string(m.user_message_id);
    out += ",\n  \"createdAt\": " + std::to_string(m.created_at);
    out += ",\n  \"files\": ";
    if (m.files.empty()) out += "[]";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        const FileSnap& f = m.files[i];
        out += i == 0 ? "[\n    {\n      \"path\": " : ",\n    {\n      \"path\": ";
        append_json_string(out, f.path);
        out += f.existed ? ",\n      \"existed\": true" : ",\n      \"existed\": false";
        out += ",\n      \"blob\": ";
        append_optional(out, f.blob);
        out += ",\n      \"after\": ";
        append_optional(out, f.after);
        if (!util::utf8_valid(f.path))
            out += ",\n      \"pathBytes\": \"" + util::base64_encode(f.path) + "\"";
        out += "\n    }";
    }
    if (!m.files.empty()) out += "\n  ]";
    out += ",\n  \"skipped\": ";
    if (m.skipped.empty()) out += "[]";
    for (std::size_t i = 0; i < m.skipped.size(); ++i) {
        out += i == 0 ? "[\n    " : ",\n    ";
        append_json_string(out, m.skipped[i]);
    }
    if (!m.skipped.empty()) out += "\n  ]";
    // The reasons, in the order of `skipped` (written when there are any).
    bool first = true;
    for (const auto& p : m.skipped) {
        auto it = m.skipped_reasons.find(p);
        if (it == m.skipped_reasons.end()) continue;
        out += first ? ",\n  \"skippedReasons\": {\n    " : ",\n    ";
        first = false;
        append_json_string(out, p);
        out += ": ";
        append_json_string(out, it->second);
    }
    if (!first) out += "\n  }";
    // The bytes of the skipped names that are not UTF-8, by position in `skipped`.
    first = true;
    for (std::size_t i = 0; i < m.skipped.size(); ++i) {
        if (util::utf8_valid(m.skipped[i])) continue;
        out += first ? ",\n  \"skippedBytes\": {\n    \"" : ",\n    \"";
        first = false;
        out += std::to_string(i) + "\": \"" + util::base64_encode(m.skipped[i]) + "\"";
    }
    if (!first) out += "\n  }";
    for (std::size_t i = 0; i < m.skipped_folders.size(); ++i) {
        const SkippedFolder& f = m.skipped_folders[i];
        out += i == 0 ? ",\n  \"skippedFolders\": [\n    {\n" : ",\n    {\n";
        append_path(out, "      ", "path", f.path);
        out += ",\n      \"reason\": ";
        append_json_string(out, f.reason);
        out += ",\n      \"count\": " + std::to_string(f.count) + "\n    }";
    }
    if (!m.skipped_folders.empty()) out += "\n  ]";
    for (std::size_t i = 0; i < m.moves.size(); ++i) {
        const MoveSnap& mv = m.moves[i];
        out += i == 0 ? ",\n  \"moves\": [\n    {\n" : ",\n    {\n";
        append_path(out, "      ", "from", mv.from);
        out += ",\n";
        append_path(out, "      ", "to", mv.to);
        out += ",\n      \"kind\": \"";
        out += kind_text(mv.moved.kind);
        out += "\",\n      \"device\": " + std::to_string(mv.moved.device);
        out += ",\n      \"inode\": " + std::to_string(mv.moved.inode);
        out += ",\n      \"size\": " + std::to_string(mv.moved.size);
        out += ",\n      \"mtimeNs\": " + std::to_string(mv.moved.mtime_ns);
        out += ",\n      \"filesAt\": " + std::to_string(mv.files_at);
        out += ",\n      \"skippedAt\": " + std::to_string(mv.skipped_at);
        out += ",\n      \"foldersAt\": " + std::to_string(mv.folders_at);
        out += mv.whole ? ",\n      \"whole\": true\n    }" : ",\n      \"whole\": false\n    }";
    }
    if (!m.moves.empty()) out += "\n  ]";
    if (m.hash_limit) out += ",\n  \"hashLimit\": " + std::to_string(*m.hash_limit);
    out += "\n}";
    return out;
}

namespace {

std::optional<std::uint64_t> read_u64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// A path member: the text, or the bytes of "<name>Bytes" when it is there.
std::optional<std::string> read_path(const nlohmann::json& obj, const std::string& name) {
    auto text = obj.find(name);
    if (text == obj.end() || !text->is_string()) return std::nullopt;
    auto bytes = obj.find(name + "Bytes");
    if (bytes == obj.end() || bytes->is_null()) return text->get<std::string>();
    if (!bytes->is_string()) return std::nullopt;
    auto decoded = util::base64_decode(bytes->get<std::string>());
    if (!decoded) return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

std::optional<SkippedFolder> read_skipped_folder(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    SkippedFolder f;
    auto path = read_path(v, "path");
    auto reason = v.find("reason");
    auto count = v.find("count");
    if (!path || reason == v.end() || !reason->is_string() || count == v.end()) return std::nullopt;
    auto n = read_u64(*count);
    if (!n) return std::nullopt;
    f.path = std::move(*path);
    f.reason = reason->get<std::string>();
    f.count = *n;
    return f;
}

std::optional<MoveSnap> read_move(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    MoveSnap mv;
    auto from = read_path(v, "from");
    auto to = read_path(v, "to");
    auto kind = v.find("kind");
    auto whole = v.find("whole");
    if (!from || !to || kind == v.end() || !kind->is_string() || whole == v.end() ||
        !whole->is_boolean())
        return std::nullopt;
    mv.from = std::move(*from);
    mv.to = std::move(*to);
    const std::string k = kind->get<std::string>();
    if (k == "file")
        mv.moved.kind = MovedThing::Kind::file;
    else if (k == "folder")
        mv.moved.kind = MovedThing::Kind::folder;
    else if (k == "link")
        mv.moved.kind = MovedThing::Kind::link;
    else
        return std::nullopt;
    mv.whole = whole->get<bool>();
    std::uint64_t* numbers[] = {&mv.moved.device, &mv.moved.inode, &mv.moved.size};
    const char* names[] = {"device", "inode", "size"};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        auto it = v.find(names[i]);
        if (it == v.end()) return std::nullopt;
        auto n = read_u64(*it);
        if (!n) return std::nullopt;
        *numbers[i] = *n;
    }
    std::size_t* at[] = {&mv.files_at, &mv.skipped_at, &mv.folders_at};
    const char* at_names[] = {"filesAt", "skippedAt", "foldersAt"};
    for (std::size_t i = 0; i < std::size(at); ++i) {
        auto it = v.find(at_names[i]);
        if (it == v.end()) return std::nullopt;
        auto n = read_u64(*it);
        if (!n) return std::nullopt;
        *at[i] = static_cast<std::size_t>(*n);
    }
    auto mtime = v.find("mtimeNs");
    if (mtime == v.end()) return std::nullopt;
    auto ns = read_i64(*mtime);
    if (!ns) return std::nullopt;
    mv.moved.mtime_ns = *ns;
    return mv;
}

}  // namespace

std::optional<CheckpointManifest> parse_manifest(std::string_view text) {
    if (!util::utf8_valid(text)) return std::nullopt;
    DuplicateMemberCheck check;
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), std::ref(check), false);
    if (j.is_discarded() || check.duplicate || !j.is_object()) return std::nullopt;

    CheckpointManifest m;
    auto id = j.find("id");
    auto session = j.find("sessionId");
    auto user = j.find("userMessageId");
    auto created = j.find("createdAt");
    auto files = j.find("files");
    if (id == j.end() || !id->is_string()) return std::nullopt;
    if (session == j.end() || !session->is_string()) return std::nullopt;
    if (user == j.end() || created == j.end() || files == j.end()) return std::nullopt;
    auto user_id = read_i64(*user);
    auto created_at = read_i64(*created);
    if (!user_id || !created_at || !files->is_array()) return std::nullopt;
    m.id = id->get<std::string>();
    m.session_id = session->get<std::string>();
    m.user_message_id = *user_id;
    m.created_at = *created_at;
    for (const auto& f : *files) {
        auto snap = read_file_snap(f);
        if (!snap) return std::nullopt;
        m.files.push_back(std::move(*snap));
    }
    if (auto skipped = j.find("skipped"); skipped != j.end()) {
        if (!skipped->is_array()) return std::nullopt;
        for (const auto& s : *skipped) {
            if (!s.is_string()) return std::nullopt;
            m.skipped.push_back(s.get<std::string>());
        }
    }
    // The reasons only add words to a restore: a malformed member is passed over.
    if (auto reasons = j.find("skippedReasons"); reasons != j.end() && reasons->is_object()) {
        for (const auto& [p, why] : reasons->items())
            if (why.is_string()) m.skipped_reasons[p] = why.get<std::string>();
    }
    // The counted folders, the moves and the bytes of names say what a restore may do and
    // report: a manifest with a malformed one is not ours.
    if (auto bytes = j.find("skippedBytes"); bytes != j.end()) {
        if (!bytes->is_object()) return std::nullopt;
        for (const auto& [at, b] : bytes->items()) {
            std::size_t k = 0;
            auto [end, ec] = std::from_chars(at.data(), at.data() + at.size(), k);
            if (ec != std::errc{} || end != at.data() + at.size() || k >= m.skipped.size() ||
                !b.is_string())
                return std::nullopt;
            auto decoded = util::base64_decode(b.get<std::string>());
            if (!decoded) return std::nullopt;
            std::string raw(decoded->begin(), decoded->end());
            if (auto why = m.skipped_reasons.find(m.skipped[k]); why != m.skipped_reasons.end())
                m.skipped_reasons[raw] = why->second;
            m.skipped[k] = std::move(raw);
        }
    }
    if (auto folders = j.find("skippedFolders"); folders != j.end()) {
        if (!folders->is_array()) return std::nullopt;
        for (const auto& f : *folders) {
            auto folder = read_skipped_folder(f);
            if (!folder) return std::nullopt;
            m.skipped_folders.push_back(std::move(*folder));
        }
    }
    if (auto moves = j.find("moves"); moves != j.end()) {
        if (!moves->is_array()) return std::nullopt;
        for (const auto& v : *moves) {
            auto mv = read_move(v);
            if (!mv || mv->files_at > m.files.size()) return std::nullopt;
            if (!m.moves.empty() && mv->files_at < m.moves.back().files_at) return std::nullopt;
            m.moves.push_back(std::move(*mv));
        }
    }
    if (auto limit = j.find("hashLimit"); limit != j.end()) {
        m.hash_limit = read_u64(*limit);
        if (!m.hash_limit) return std::nullopt;
    }
    return m;
}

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

namespace {

bool same_thing(const struct stat& st, const MovedThing& t) {
    if (static_cast<std::uint64_t>(st.st_dev) != t.device ||
        static_cast<std::uint64_t>(st.st_ino) != t.inode)
        return false;
    switch (t.kind) {
        case MovedThing::Kind::file:
            return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == t.size &&
                   ns_of(st.st_mtim) == t.mtime_ns;
        case MovedThing::Kind::folder:
            return S_ISDIR(st.st_mode);
        case MovedThing::Kind::link:
            return S_ISLNK(st.st_mode);
    }
    return false;
}

bool is_at(const std::string& path, const MovedThing& t) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && same_thing(st, t);
}

// Moves what the move took to `to` back to `from`, when it is still the same thing there
// and `from` is free; never replaces anything.
bool move_back(const MoveSnap& mv) {
    if (!is_at(mv.to, mv.moved)) return false;
    const fs::path from(mv.from);
    std::error_code ec;
    if (from.has_parent_path()) fs::create_directories(from.parent_path(), ec);
    if (ec) return false;
    if (::renameat2(AT_FDCWD, mv.to.c_str(), AT_FDCWD, mv.from.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: only onto a free path.
    struct stat there {};
    if (::lstat(mv.from.c_str(), &there) == 0 || errno != ENOENT) return false;
    return ::rename(mv.to.c_str(), mv.from.c_str()) == 0;
}

// Both regular files with the same bytes (a file of at most the copy limit and its copy).
bool same_content(const fs::path& a, const fs::path& b) {
    Opened x = open_regular(a), y = open_regular(b);
    if (!x.fd || !y.fd || x.st.st_size != y.st.st_size) return false;
    std::vector<char> bx(64 * 1024), by(64 * 1024);
    for (;;) {
        ssize_t n = ::read(x.fd.get(), bx.data(), bx.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t got = 0; got < n;) {
            ssize_t k = ::read(y.fd.get(), by.data() + got, static_cast<std::size_t>(n - got));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            got += k;
        }
        if (std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(n)) != 0) return false;
    }
}

// The state of a recorded path when the rewind begins, before anything is touched.
enum class Before { as_left, not_regular, changed };

struct Outcome {
    bool set = false;
    bool restored = false;
    std::string reason;  // when not restored
};

Outcome restored_outcome() {
    return {true, true, {}};
}
Outcome skipped_outcome(std::string reason) {
    return {true, false, std::move(reason)};
}

// Undoes one checkpoint, the turn's steps last first. The report lists the file entries in
// manifest order, then the paths that were not kept and the counted folders.
void restore_checkpoint(const CheckpointManifest& m, const fs::path& folder,
                        RestoreReport& report) {
    const std::size_t n = m.files.size();
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) index.emplace(m.files[i].path, i);
    auto index_of = [&](const std::string& p) -> std::optional<std::size_t> {
        auto it = index.find(p);
        if (it == index.end()) return std::nullopt;
        return it->second;
    };

    std::vector<Before> before(n, Before::as_left);
    for (std::size_t i = 0; i < n; ++i) {
        const FileSnap& f = m.files[i];
        const fs::path target(f.path);
        // What stands there now is no file (a named pipe, say): neither read nor replaced nor
        // removed.
        if (is_other_than_regular(target))
            before[i] = Before::not_regular;
        else if (f.after && !unchanged_since_turn(target, *f.after, m.hash_limit))
            before[i] = Before::changed;
    }

    std::vector<char> undone(m.moves.size(), 0);
    auto try_undo = [&](std::size_t j) {
        const MoveSnap& mv = m.moves[j];
        // A folder holds what the turn changed in it earlier; moved back, its files could
        // not be told from what the user changed since.
        if (mv.moved.kind == MovedThing::Kind::folder && !mv.whole) return false;
        if (auto k = index_of(mv.to); k && before[*k] == Before::changed) return false;
        return move_back(mv);
    };
    auto vacated = [&](const std::string& p) {
        for (std::size_t j = 0; j < m.moves.size(); ++j)
            if (undone[j] && m.moves[j].to == p) return true;
        return false;
    };
    // Whether an undone folder move recorded entry i while walking its source.
    auto moved_back_with = [&](std::size_t i) -> bool {
        for (std::size_t j = m.moves.size(); j-- > 0;) {
            const MoveSnap& mv = m.moves[j];
            if (undone[j] && mv.moved.kind == MovedThing::Kind::folder && i < mv.files_at &&
                m.files[i].path != mv.from && is_at_or_below(m.files[i].path, mv.from))
                return true;
        }
        return false;
    };

    std::vector<Outcome> out(n);
    auto restore_entry = [&](std::size_t i) -> Outcome {
        const FileSnap& f = m.files[i];
        const fs::path target(f.path);
        if (before[i] == Before::not_regular && !vacated(f.path))
            return skipped_outcome(kNotRegularFile);
        if (before[i] == Before::changed) return skipped_outcome(kChangedAfterTurn);
        // Its earlier content was not kept: deleting it would destroy a file the agent never
        // created.
        if (f.existed && !f.blob) return skipped_outcome(kNoSavedCopy);
        std::error_code ec;
        if (f.existed) {
            if (!is_plain_name(*f.blob))
                return skipped_outcome(std::make_error_code(std::errc::invalid_argument).message());
            const fs::path blob = folder / "blobs" / *f.blob;
            // Back with its folder: it is kept as it came, the saved copy or a later change.
            if (moved_back_with(i))
                return same_content(target, blob) ? restored_outcome()
                                                  : skipped_outcome(kChangedAfterTurn);
            if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
            if (!ec) ec = copy_over(blob, target);
            if (ec == std::errc::not_supported) return skipped_outcome(kNotRegularFile);
        } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            ec = std::error_code(errno, std::generic_category());
        }
        return ec ? skipped_outcome(ec.message()) : restored_outcome();
    };
    // The destination of a move that was not undone holds the moved thing. It is removed or
    // replaced only when that thing is back at its source from a saved copy.
    auto kept_elsewhere = [&](std::size_t j) {
        const MoveSnap& mv = m.moves[j];
        if (mv.moved.kind != MovedThing::Kind::file) return false;
        auto k = index_of(mv.from);
        return k && m.files[*k].existed && m.files[*k].blob && out[*k].set && out[*k].restored;
    };
    auto holds_moved = [&](std::size_t i) -> std::optional<std::size_t> {
        for (std::size_t j = 0; j < m.moves.size(); ++j) {
            const MoveSnap& mv = m.moves[j];
            if (undone[j] || mv.to != m.files[i].path) continue;
            if (is_at(mv.from, mv.moved)) continue;  // the move did not happen
            if (!kept_elsewhere(j)) return j;
        }
        return std::nullopt;
    };
    auto moved_away = [&](std::size_t i) {
        for (std::size_t j = 0; j < m.moves.size(); ++j)
            if (!undone[j] && m.moves[j].to == m.files[i].path) return true;
        return false;
    };

    std::vector<std::size_t> deferred;
    std::size_t next_move = m.moves.size();
    for (std::size_t i = n;;) {
        while (next_move > 0 && m.moves[next_move - 1].files_at >= i) {
            --next_move;
            undone[next_move] = try_undo(next_move);
        }
        if (i == 0) break;
        --i;
        if (moved_away(i))
            deferred.push_back(i);
        else
            out[i] = restore_entry(i);
    }
    std::sort(deferred.begin(), deferred.end());
    for (std::size_t i : deferred) {
        if (before[i] == Before::changed)
            out[i] = skipped_outcome(kChangedAfterTurn);
        else if (auto j = holds_moved(i))
            out[i] = skipped_outcome(moved_here_reason(m.moves[*j].from));
        else
            out[i] = restore_entry(i);
    }

    // A path without a copy is back as it was when an undone move took it whole, and
    // nothing below where it went was left uncopied later in the turn.
    std::vector<char> later_gap(m.moves.size(), 0);
    for (std::size_t j = 0; j < m.moves.size(); ++j) {
        const MoveSnap& mv = m.moves[j];
        if (!undone[j] || !mv.whole) continue;
        for (std::size_t k = mv.skipped_at; k < m.skipped.size() && !later_gap[j]; ++k)
            later_gap[j] = is_at_or_below(m.skipped[k], mv.to);
        for (std::size_t k = mv.folders_at; k < m.skipped_folders.size() && !later_gap[j]; ++k)
            later_gap[j] = is_at_or_below(m.skipped_folders[k].path, mv.to);
    }
    auto moved_back_whole = [&](const std::string& p, std::size_t k, bool counted) {
        for (std::size_t j = 0; j < m.moves.size(); ++j) {
            const MoveSnap& mv = m.moves[j];
            if (!undone[j] || !mv.whole || later_gap[j]) continue;
            if (k >= (counted ? mv.folders_at : mv.skipped_at)) continue;
            if (mv.moved.kind == MovedThing::Kind::folder ? is_at_or_below(p, mv.from)
                                                          : p == mv.from)
                return true;
        }
        return false;
    };

    for (std::size_t i = 0; i < n; ++i) {
        if (out[i].restored)
            report.restored.push_back(m.files[i].path);
        else
            report.skipped.emplace_back(m.files[i].path, out[i].reason);
    }
    for (std::size_t k = 0; k < m.skipped.size(); ++k) {
        const std::string& p = m.skipped[k];
        if (moved_back_whole(p, k, false))
            report.restored.push_back(p);
        else
            report.skipped.emplace_back(p, skipped_reason(m, p));
    }
    for (std::size_t k = 0; k < m.skipped_folders.size(); ++k) {
        const SkippedFolder& f = m.skipped_folders[k];
        if (moved_back_whole(f.path, k, true))
            report.restored.push_back(f.path);
        else
            report.skipped.emplace_back(f.path, skipped_folder_reason(f));
    }
}

}  // namespace

RestoreReport restore_checkpoints(const fs::path& base_dir, std::string_view session_id,
                                  std::int64_t message_id) {
    RestoreReport report;
    auto list = list_checkpoints(base_dir, session_id);
    const fs::path session_dir = checkpoints_dir(base_dir, session_id);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const CheckpointManifest& m = *it;
        if (m.user_message_id < message_id) continue;
        if (!is_checkpoint_id(m.id)) continue;  // not a folder of ours to read from or remove
        restore_checkpoint(m, session_dir / m.id, report);
        remove_checkpoint_folder(session_dir, m.id);
    }
    std::sort(report.restored.begin(), report.restored.end());
    report.restored.erase(std::unique(report.restored.begin(), report.restored.end()),
                          report.restored.end());
    return report;
}

void remove_session_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    std::error_code ec;
    fs::remove_all(checkpoints_dir(base_dir, session_id), ec);
    forget_heads_below(checkpoints_dir(base_dir, session_id));
}

}  // namespace vantrel::store

namespace vantrel::store {

void drop_session_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    const fs::path dir = checkpoints_dir(base_dir, session_id);
    {
        std::lock_guard lock(dropped_mutex());
        dropped_dirs().insert(dir);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    forget_heads_below(dir);
}

fs::path computer_media_dir(const fs::path& workspace, std::string_view session_id) {
    return workspace / "media" / "computer" / session_folder_name(session_id);
}

}  // namespace vantrel::store
