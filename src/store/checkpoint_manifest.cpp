/*
 * Turns a checkpoint manifest into JSON text by hand and reads such text back, refusing it whole
 * when a part that matters is malformed. Writing appends straight to one string; reading builds a
 * JSON tree, has a parse callback watch for repeated members, then fills the struct list by list.
 * Names are raw bytes, which JSON text cannot always hold, so one that is not UTF-8 travels twice:
 * as lossy text and as base64, and the base64 wins on reading. Reading order matters: byte names
 * are keyed to `skipped` and its reasons, and moves are checked against `files`, so those lists
 * must be filled first.
 */
#include "store/checkpoint_manifest.hpp"

#include <charconv>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/encoding.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {

namespace {

// Accepts whole numbers that fit a signed 64-bit value. The JSON library parses 5 as unsigned and
// -5 as signed, and its integer test answers true for both, so the unsigned case is told apart
// first. 9223372036854775808, one above the largest signed value, gives none instead of wrapping
// to a negative number; a fraction such as 5.0 or a string also gives none.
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

// Reads one entry of `files`. `path` must be there as text even when `pathBytes` gives the real
// name, and `existed` must be a true boolean, not 0 or 1. Any wrong type gives none, on which
// parse_manifest drops the whole manifest and not just this entry.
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
        // The decoded bytes replace the text read above, which for such a name is only a lossy
        // rendering and would not find the file on disk.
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
    // Only ever set, never cleared, so one instance serves one parse. The caller reads it after
    // the parse has ended.
    bool duplicate = false;

    bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // Each object or array start pushes a frame and each end pops one, so the top frame is
        // always the container that the next key belongs to. For
        // {"files":[{"path":"a","path":"b"}]} the stack grows to manifest, files, snap; the second
        // "path" is already in the snap frame's set, and `duplicate` becomes true.
        switch (event) {
            case E::object_start: {
                // The outermost object is the manifest, and an object directly inside its `files`
                // array is a file entry. An object nested any deeper, or held by another member,
                // is `other`, and its repeated keys are not recorded.
                Kind k = stack_.empty()                      ? Kind::manifest
                         : stack_.back().kind == Kind::files ? Kind::snap
                                                             : Kind::other;
                stack_.push_back({k, {}, {}});
                break;
            }
            case E::array_start: {
                // The key event comes before the value's own start event, so `last_key` still
                // names the member this array belongs to. Testing the parent's kind as well keeps
                // a "files" array inside some other object from counting.
                bool files = !stack_.empty() && stack_.back().kind == Kind::manifest &&
                             stack_.back().last_key == "files";
                stack_.push_back({files ? Kind::files : Kind::other, {}, {}});
                break;
            }
            case E::key: {
                if (stack_.empty() || !parsed.is_string()) break;
                auto& top = stack_.back();
                top.last_key = parsed.get<std::string>();
                // insert reports false in `second` when the key was already in the set; that is
                // the whole test for a repeat.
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
        // True keeps the value in the parsed tree. A false here would make the library drop it, so
        // a repeat is only noted in `duplicate` and the parse runs on.
        return true;
    }

  private:
    enum class Kind { manifest, files, snap, other };
    // State of one open container: `seen` fills only for the manifest and file entries, while
    // `last_key` follows the newest key of any object and is what the array case looks at.
    struct Frame {
        Kind kind;
        std::set<std::string> seen;
        std::string last_key;
    };
    std::vector<Frame> stack_;
};

// A JSON string as the library writes it (UTF-8 kept, control characters escaped), without
// building a value for it.
void append_json_string(std::string& out, std::string_view text) {
    // Invalid bytes are replaced before quoting, so the manifest as a whole stays valid UTF-8,
    // which parse_manifest demands before anything else. The lost bytes survive only where the
    // caller also writes a base64 member.
    if (!util::utf8_valid(text))
        return util::json_read::append_string_literal(out, util::utf8_lossy(text));
    util::json_read::append_string_literal(out, text);
}

// An absent value is written as null, not left out; read_optional_text takes both the same way.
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

// read_move compares against these exact words and rejects others, so a new kind needs its word in
// both places.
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

// Builds the text member by member. `files` and `skipped` are written even when empty, while the
// later lists appear only when they have something to say. Each entry after the first brings its
// own leading comma, so no trailing one can arise, and a list's closing bracket is written under
// the same condition as its opening one.
std::string manifest_to_text(const CheckpointManifest& m) {
    // Two blanks per level, ": " after a name, an empty list as "[]", no final line break.
    std::string out;
    // A rough guess that saves regrowing the string, not a limit: 10 files and 2 skipped names
    // reserve 256 + 1600 + 400 = 2256 bytes, and longer text simply grows it.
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
        // Comes last in the entry instead of next to `path`; read_file_snap finds members by name,
        // so the position does not matter to it.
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
    // Walks `skipped` and not the map, so a reason whose path is not in the list is not written.
    // `first` opens the object at the first reason found and also decides whether it has to be
    // closed.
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
    // The key is the index in the full list, valid names included: with a valid name at 0 and an
    // invalid one at 1, the only member is "1". Changing the order in which `skipped` is written
    // would therefore break the pairing.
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
        // Both names go through append_path, so each can carry its own bytes member, `fromBytes`
        // or `toBytes`, independently of the other.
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
    // An empty list and no list are different states: a set but empty `links` is written as "[]",
    // an unset one leaves the member out. parse_manifest restores the same distinction.
    if (m.links) {
        out += ",\n  \"links\": ";
        if (m.links->empty()) out += "[]";
        for (std::size_t i = 0; i < m.links->size(); ++i) {
            const LinkSnap& l = (*m.links)[i];
            out += i == 0 ? "[\n    {\n" : ",\n    {\n";
            append_path(out, "      ", "path", l.path);
            out += ",\n";
            append_path(out, "      ", "target", l.target);
            out += "\n    }";
        }
        if (!m.links->empty()) out += "\n  ]";
    }
    out += "\n}";
    return out;
}

namespace {

// Gives none for negative numbers, fractions and non-numbers. The signed value is fetched only
// after the type test, and the cast only follows the test for zero or more, so -1 cannot turn into
// a huge count.
std::optional<std::uint64_t> read_u64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// A path member: the text, or the bytes of "<name>Bytes" when it is there.
std::optional<std::string> read_path(const nlohmann::json& obj, const std::string& name) {
    // The text member is required even if the bytes are present, and a null bytes member counts as
    // absent. Bytes that fail to decode reject the path; falling back to the lossy text would name
    // a different file.
    auto text = obj.find(name);
    if (text == obj.end() || !text->is_string()) return std::nullopt;
    auto bytes = obj.find(name + "Bytes");
    if (bytes == obj.end() || bytes->is_null()) return text->get<std::string>();
    if (!bytes->is_string()) return std::nullopt;
    auto decoded = util::base64_decode(bytes->get<std::string>());
    if (!decoded) return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

// All three members are required, and `count` must be a whole number of zero or more.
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

// Reads one move as manifest_to_text writes it; every member is required, and an unknown kind word
// rejects the move instead of passing for a file.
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
    // The two arrays are paired by index, so a number added to one needs its name at the same
    // place in the other.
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
    // Signed, unlike the numbers above: a modification time before 1970 is negative and must still
    // be read.
    auto ns = read_i64(*mtime);
    if (!ns) return std::nullopt;
    mv.moved.mtime_ns = *ns;
    return mv;
}

}  // namespace

// Gives either a complete manifest or none, never a partly filled one. `id`, `sessionId`,
// `userMessageId`, `createdAt` and `files` are required; the remaining members may be missing,
// which leaves their fields at their defaults.
std::optional<CheckpointManifest> parse_manifest(std::string_view text) {
    if (!util::utf8_valid(text)) return std::nullopt;
    DuplicateMemberCheck check;
    // The library keeps its own copy of the callback, so without std::ref the duplicate would be
    // noted in that copy and `check` would stay false. The last argument turns off exceptions:
    // broken JSON comes back as a discarded value, tested next.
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
    // These are only tested for presence here, so that the reads below never dereference the end
    // iterator; their types are checked right after.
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
            // The whole key has to be a decimal index into `skipped`. With two skipped names "0"
            // and "1" pass, while "2", "1x", "-1" and an empty key reject the manifest.
            auto [end, ec] = std::from_chars(at.data(), at.data() + at.size(), k);
            if (ec != std::errc{} || end != at.data() + at.size() || k >= m.skipped.size() ||
                !b.is_string())
                return std::nullopt;
            auto decoded = util::base64_decode(b.get<std::string>());
            if (!decoded) return std::nullopt;
            std::string raw(decoded->begin(), decoded->end());
            // Until now the reason is filed under the lossy text, which `skipped[k]` still holds.
            // It is copied to the raw name before that entry is overwritten; the other way round
            // the lookup would miss, and skipped_reason would fall back to its default for this
            // path.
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
            // `files_at` may equal the number of files, which places the move after the last
            // entry. Together with the next check it must never decrease: with 3 files, 0, 2, 2, 3
            // is accepted, while 2, 1 or a 4 is refused.
            if (!mv || mv->files_at > m.files.size()) return std::nullopt;
            if (!m.moves.empty() && mv->files_at < m.moves.back().files_at) return std::nullopt;
            m.moves.push_back(std::move(*mv));
        }
    }
    if (auto links = j.find("links"); links != j.end()) {
        if (!links->is_array()) return std::nullopt;
        // Set before the loop so that an empty array gives an empty list, not an unset one.
        m.links.emplace();
        for (const auto& v : *links) {
            if (!v.is_object()) return std::nullopt;
            auto path = read_path(v, "path");
            auto target = read_path(v, "target");
            if (!path || !target) return std::nullopt;
            m.links->push_back({std::move(*path), std::move(*target)});
        }
    }
    if (auto limit = j.find("hashLimit"); limit != j.end()) {
        // When the member is there it must be a valid number; null is refused too, unlike for the
        // optional texts.
        m.hash_limit = read_u64(*limit);
        if (!m.hash_limit) return std::nullopt;
    }
    return m;
}

// The lookup needs the path's raw bytes, the form `skipped` holds after parsing. A path without a
// recorded reason, as when a malformed `skippedReasons` was passed over, gets the too-large
// wording.
std::string skipped_reason(const CheckpointManifest& m, const std::string& path) {
    auto it = m.skipped_reasons.find(path);
    return it == m.skipped_reasons.end() ? std::string(kTooLargeToKeep) : it->second;
}

// Adds the count to the reason: for the reason "r", a count of 1 gives "r (1 more file in this
// folder)" and 3 gives "r (3 more files in this folder)". Zero takes the plural.
std::string skipped_folder_reason(const SkippedFolder& folder) {
    return folder.reason + " (" + std::to_string(folder.count) +
           (folder.count == 1 ? " more file in this folder)" : " more files in this folder)");
}

}  // namespace vantrel::store
