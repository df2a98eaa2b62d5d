#include "store/checkpoints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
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

std::string path_text(const fs::path& path) {
    return util::utf8_lossy(path.native());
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

void remove_checkpoint_folder(const fs::path& session_dir, std::string_view id) {
    if (!is_checkpoint_id(id)) return;  // never follow a foreign id out of the session folder
    std::error_code ec;
    fs::remove_all(session_dir / std::string(id), ec);
}

void prune_checkpoints(const fs::path& base_dir, std::string_view session_id) {
    auto list = list_checkpoints(base_dir, session_id);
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

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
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

void add_skipped(CheckpointManifest& m, std::string text, std::string reason) {
    m.skipped_reasons[text] = std::move(reason);
    m.skipped.push_back(std::move(text));
}

}  // namespace

void checkpoint_skip(TurnCheckpoint& state, const fs::path& path, std::string reason) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    CheckpointManifest& m = *state.manifest;
    std::string text = path_text(path);
    if (!state.recorded.insert(text).second) return;
    add_skipped(m, std::move(text), std::move(reason));
}

std::string skipped_reason(const CheckpointManifest& m, const std::string& path) {
    auto it = m.skipped_reasons.find(path);
    return it == m.skipped_reasons.end() ? std::string(kTooLargeToKeep) : it->second;
}

void checkpoint_file(TurnCheckpoint& state, const fs::path& path) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    CheckpointManifest& m = *state.manifest;

    std::string text = path_text(path);
    // Only the first state of a file within a turn; every branch below records the path.
    if (!state.recorded.insert(text).second) return;

    // Records the path when there is nothing to copy; false when the file is to be copied.
    auto recorded_without_copy = [&](const Opened& f) {
        if (f.not_regular) {
            add_skipped(m, std::move(text), kNotRegularFile);
        } else if (f.error == ENOENT || f.error == ENOTDIR) {
            m.files.push_back({std::move(text), false, std::nullopt, std::nullopt});
        } else if (f.error) {
            // Unknown state (no rights, say): recording it as absent would let a rewind
            // delete a file that was there.
            add_skipped(m, std::move(text), errno_code(f.error).message());
        } else if (const auto size = static_cast<std::uint64_t>(f.st.st_size);
                   size > kCheckpointMaxFileBytes) {
            add_skipped(m, std::move(text), kTooLargeToKeep);
        } else if (m.files.size() >= kCheckpointMaxFiles) {
            add_skipped(m, std::move(text), kOverTurnFileLimit);
        } else if (state.bytes_copied + size > kCheckpointMaxTurnBytes) {
            add_skipped(m, std::move(text), kOverTurnByteLimit);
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
    if (ec) return add_skipped(m, std::move(text), ec.message());
    state.bytes_copied += size;
    m.files.push_back({std::move(text), true, std::move(blob), std::nullopt});
}

void write_checkpoint_manifest(TurnCheckpoint& state) {
    if (!state.manifest) return;
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    // A Stop pressed while the files are hashed ends the hashing; one that came before the
    // turn ended does not, or a stopped turn could never be undone.
    const rt::CancelToken* cancel = state.stop && !state.stop->cancelled() ? &*state.stop : nullptr;
    for (auto& f : state.manifest->files) f.after = file_content_hash(fs::path(f.path), cancel);
    fs::path dir = *checkpoint_dir(state);
    std::error_code ec;
    fs::create_directories(dir, ec);
    {
        std::ofstream out(dir / "manifest.json", std::ios::binary | std::ios::trunc);
        if (out) out << manifest_to_text(*state.manifest);
    }
    undo_if_dropped(state);
}

namespace {

// A JSON string as the library writes it (UTF-8 kept, control characters escaped), without
// building a value for it: a manifest of a turn that deleted a node_modules holds 100,000
// paths twice, and the turn's end waits for this text.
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
    out += "\n}";
    return out;
}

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

RestoreReport restore_checkpoints(const fs::path& base_dir, std::string_view session_id,
                                  std::int64_t message_id) {
    RestoreReport report;
    auto list = list_checkpoints(base_dir, session_id);
    const fs::path session_dir = checkpoints_dir(base_dir, session_id);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const CheckpointManifest& m = *it;
        if (m.user_message_id < message_id) continue;
        if (!is_checkpoint_id(m.id)) continue;  // not a folder of ours to read from or remove
        const fs::path folder = session_dir / m.id;
        for (const FileSnap& f : m.files) {
            const fs::path target(f.path);
            // What stands there now is no file (a named pipe, say): neither read nor replaced
            // nor removed.
            if (is_other_than_regular(target)) {
                report.skipped.emplace_back(f.path, kNotRegularFile);
                continue;
            }
            if (f.after && file_content_hash(target) != *f.after) {
                report.skipped.emplace_back(f.path, kChangedAfterTurn);
                continue;
            }
            std::error_code ec;
            if (f.existed && !f.blob) {
                // Its earlier content was not kept: deleting it would destroy a file the
                // agent never created.
                report.skipped.emplace_back(f.path, kNoSavedCopy);
                continue;
            }
            if (f.existed) {
                if (!is_plain_name(*f.blob)) {
                    report.skipped.emplace_back(
                        f.path, std::make_error_code(std::errc::invalid_argument).message());
                    continue;
                }
                if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
                if (!ec) ec = copy_over(folder / "blobs" / *f.blob, target);
                if (ec == std::errc::not_supported) {
                    report.skipped.emplace_back(f.path, kNotRegularFile);
                    continue;
                }
            } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
                ec = std::error_code(errno, std::generic_category());
            }
            if (ec)
                report.skipped.emplace_back(f.path, ec.message());
            else
                report.restored.push_back(f.path);
        }
        for (const auto& p : m.skipped) report.skipped.emplace_back(p, skipped_reason(m, p));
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
}

fs::path computer_media_dir(const fs::path& workspace, std::string_view session_id) {
    return workspace / "media" / "computer" / session_folder_name(session_id);
}

}  // namespace vantrel::store
