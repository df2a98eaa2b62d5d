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
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/hash.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

bool allowed_folder_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string path_text(const fs::path& path) {
    return util::utf8_lossy(path.native());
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
                               std::int64_t user_message_id_)
    : base_dir(std::move(base_dir_)),
      session_id(std::move(session_id_)),
      user_message_id(user_message_id_) {}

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

std::string file_content_hash(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kAbsentHash;
    util::Hasher hasher(util::HashKind::sha256);
    std::vector<std::uint8_t> buf(64 * 1024);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hasher.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    if (!ok) return kAbsentHash;
    return util::hex_encode(hasher.finish());
}

namespace {

bool already_recorded(const CheckpointManifest& m, const std::string& text) {
    return std::any_of(m.files.begin(), m.files.end(),
                       [&](const FileSnap& f) { return f.path == text; }) ||
           std::find(m.skipped.begin(), m.skipped.end(), text) != m.skipped.end();
}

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
    if (already_recorded(m, text)) return;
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
    if (already_recorded(m, text)) return;  // only the first state of a file within a turn

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            m.files.push_back({std::move(text), false, std::nullopt, std::nullopt});
        } else {
            // Unknown state (no rights, say): recording it as absent would let a rewind
            // delete a file that was there.
            add_skipped(m, std::move(text),
                        std::error_code(errno, std::generic_category()).message());
        }
        return;
    }

    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kCheckpointMaxFileBytes) return add_skipped(m, std::move(text), kTooLargeToKeep);
    if (m.files.size() >= kCheckpointMaxFiles)
        return add_skipped(m, std::move(text), kOverTurnFileLimit);
    if (state.bytes_copied + size > kCheckpointMaxTurnBytes)
        return add_skipped(m, std::move(text), kOverTurnByteLimit);

    std::string blob = std::to_string(m.files.size());
    fs::path blobs = *checkpoint_dir(state) / "blobs";
    std::error_code ec;
    fs::create_directories(blobs, ec);
    if (!ec) fs::copy_file(path, blobs / blob, fs::copy_options::overwrite_existing, ec);
    undo_if_dropped(state);
    if (ec) return add_skipped(m, std::move(text), ec.message());
    state.bytes_copied += size;
    m.files.push_back({std::move(text), true, std::move(blob), std::nullopt});
}

void write_checkpoint_manifest(TurnCheckpoint& state) {
    if (!state.manifest) return;
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    for (auto& f : state.manifest->files) f.after = file_content_hash(fs::path(f.path));
    fs::path dir = *checkpoint_dir(state);
    std::error_code ec;
    fs::create_directories(dir, ec);
    {
        std::ofstream out(dir / "manifest.json", std::ios::binary | std::ios::trunc);
        if (out) out << manifest_to_text(*state.manifest);
    }
    undo_if_dropped(state);
}

std::string manifest_to_text(const CheckpointManifest& m) {
    auto opt = [](const std::optional<std::string>& s) {
        return s ? ordered_json(*s) : ordered_json(nullptr);
    };
    ordered_json files = ordered_json::array();
    for (const auto& f : m.files) {
        ordered_json snap = ordered_json::object();
        snap["path"] = f.path;
        snap["existed"] = f.existed;
        snap["blob"] = opt(f.blob);
        snap["after"] = opt(f.after);
        files.push_back(std::move(snap));
    }
    ordered_json j = ordered_json::object();
    j["id"] = m.id;
    j["sessionId"] = m.session_id;
    j["userMessageId"] = m.user_message_id;
    j["createdAt"] = m.created_at;
    j["files"] = std::move(files);
    j["skipped"] = m.skipped;
    if (!m.skipped_reasons.empty()) {
        // Listed in the order of `skipped`.
        ordered_json reasons = ordered_json::object();
        for (const auto& p : m.skipped)
            if (auto it = m.skipped_reasons.find(p); it != m.skipped_reasons.end())
                reasons[p] = it->second;
        j["skippedReasons"] = std::move(reasons);
    }
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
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
                if (!ec)
                    fs::copy_file(folder / "blobs" / *f.blob, target,
                                  fs::copy_options::overwrite_existing, ec);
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
