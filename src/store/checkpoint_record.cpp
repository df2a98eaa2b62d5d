#include "store/checkpoint_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "store/checkpoint_file_state.hpp"
#include "store/checkpoint_folders.hpp"
#include "store/checkpoint_io.hpp"
#include "store/checkpoint_paths.hpp"
#include "util/random.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using detail::errno_code;
using detail::is_at_or_below;
using detail::is_dropped;
using detail::ns_of;
using detail::copy_contents;
using detail::open_regular;
using detail::Opened;
using detail::path_text;
using platform::Fd;

namespace {

void start_checkpoint(TurnCheckpoint& state) {
    CheckpointManifest m;
    m.id = std::to_string(util::now_ms()) + "-" + util::uuid_v4().substr(0, 8);
    m.session_id = state.session_id;
    m.user_message_id = state.user_message_id;
    m.created_at = util::now_ms();
    m.links.emplace();
    state.manifest = std::move(m);
    detail::prune_checkpoints(state.base_dir, state.session_id);
}

// After a write: when the session was deleted meanwhile, take back what the write made.
void undo_if_dropped(const TurnCheckpoint& state) {
    const fs::path dir = checkpoints_dir(state.base_dir, state.session_id);
    if (!is_dropped(dir)) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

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

// Notes the links on the way to `path` (a rewind follows those and no other); answers where
// the path leads.
detail::RecordedWay note_way(TurnCheckpoint& state, const fs::path& path) {
    return detail::record_way(path, *state.manifest->links, state.links_known);
}

void record_file(TurnCheckpoint& state, const fs::path& path, Walk* walk) {
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    CheckpointManifest& m = *state.manifest;

    std::string text = path_text(path);
    // Only the first state of a file within a turn; every branch below records the path.
    if (!state.recorded.insert(text).second) return;
    // A folder walk noted the way to its folder, and follows no link below it.
    if (!walk) {
        const auto way = note_way(state, path);
        // A link that leads nowhere: what the tool writes through it is a file of its own,
        // which the rewind removes, leaving the link as it was.
        if (way.through_link && !way.exists) record_file(state, fs::path(way.real), nullptr);
    }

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
    if (is_dropped(checkpoints_dir(state.base_dir, state.session_id))) return;
    if (!state.manifest) start_checkpoint(state);
    (void)note_way(state, dir);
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

std::optional<fs::path> checkpoint_dir(const TurnCheckpoint& state) {
    if (!state.manifest) return std::nullopt;
    return checkpoints_dir(state.base_dir, state.session_id) / state.manifest->id;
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
    if (written) detail::remember_head(dir / "manifest.json", *state.manifest);
    undo_if_dropped(state);
}

}  // namespace vantrel::store
