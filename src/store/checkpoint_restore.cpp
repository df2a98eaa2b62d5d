#include "store/checkpoint_restore.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "store/checkpoint_file_state.hpp"
#include "store/checkpoint_folders.hpp"
#include "store/checkpoint_io.hpp"
#include "store/checkpoint_paths.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using detail::is_at_or_below;
using detail::is_other_than_regular;
using detail::ns_of;
using detail::put_back;
using detail::restore_temp_name;
using detail::same_content;

namespace {

// Only a plain name can be joined below a checkpoint folder.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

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

// The folder of a session's checkpoints that keeps the saved copies a rewind could not put
// back; no checkpoint's name, so nothing lists, prunes or removes it but the session's delete.
constexpr const char* kKeptCopiesFolder = "not-restored";

// "<checkpoint id>-<blob>-<the file's name>": the file's name says what it is, the rest keeps
// the copies of one name apart.
std::string kept_copy_name(const std::string& id, const std::string& blob,
                           const std::string& path) {
    std::string name = fs::path(path).filename().native();
    if (name.size() > 160) name.resize(160);
    return id + "-" + blob + "-" + name;
}

// The ways to the checkpoint's paths: through the links it recorded and no other.
class Ways {
  public:
    explicit Ways(const CheckpointManifest& m)
        : table_(m.links ? detail::link_table(*m.links) : detail::LinkTable{}),
          links_(m.links ? &table_ : nullptr) {}

    std::expected<detail::Reached, detail::ReachFailure> reach(
        const std::string& path, detail::ReachOptions options = {}) const {
        return detail::reach(path, links_, options);
    }

  private:
    detail::LinkTable table_;
    const detail::LinkTable* links_;
};

bool is_at(const Ways& ways, const std::string& path, const MovedThing& t) {
    auto r = ways.reach(path, {.follow_last = false});
    struct stat st {};
    return r && ::lstat(r->at().c_str(), &st) == 0 && same_thing(st, t);
}

// Moves what the move took to `to` back to `from`, when it is still the same thing there
// and `from` is free; never replaces anything.
bool move_back(const Ways& ways, const MoveSnap& mv) {
    if (!is_at(ways, mv.to, mv.moved)) return false;
    auto to = ways.reach(mv.to, {.follow_last = false});
    auto from = ways.reach(mv.from, {.follow_last = false, .make_folders = true});
    if (!to || !from) return false;
    const fs::path source = to->at(), dest = from->at();
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: only onto a free path.
    struct stat there {};
    if (::lstat(dest.c_str(), &there) == 0 || errno != ENOENT) return false;
    return ::rename(source.c_str(), dest.c_str()) == 0;
}

// The state of a recorded path when the undoing of its checkpoint begins, before anything of
// it is touched: judged again each time, so an undoing finished after a cut leaves alone what
// the user changed meanwhile.
enum class Before { as_left, not_regular, changed, unreachable };

constexpr const char* kPlanFile = "restore-plan.json";
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// What the undoing of one checkpoint decided before it changed anything, kept in the
// checkpoint's folder (on disk first) until the folder goes, for the undoing done again after
// a cut (a crash, a power cut, the end of the quit's wait).
struct Plan {
    // Per move: '?' not decided, 'u' to be moved back (it was, or it is still to be), 'k' left.
    std::string moves;
    // The entry whose saved copy is being written into the file itself, which a cut leaves
    // part written: it is written again, whatever it holds.
    std::size_t in_place = kNoEntry;
    bool resumed = false;  // read from the folder: an earlier undoing of it was cut short
};

std::optional<Plan> read_plan(const fs::path& folder, const CheckpointManifest& m) {
    auto text = detail::read_text_file(folder / kPlanFile);
    if (!text) return std::nullopt;
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("moves") || !j["moves"].is_string()) return std::nullopt;
    Plan plan{j["moves"].get<std::string>(), kNoEntry, true};
    if (plan.moves.size() != m.moves.size()) return std::nullopt;
    for (char c : plan.moves)
        if (c != '?' && c != 'u' && c != 'k') return std::nullopt;
    if (auto it = j.find("inPlace");
        it != j.end() && it->is_number_unsigned() && it->get<std::size_t>() < m.files.size())
        plan.in_place = it->get<std::size_t>();
    return plan;
}

void write_plan(const fs::path& folder, const Plan& plan) {
    nlohmann::json j = {{"moves", plan.moves}};
    if (plan.in_place != kNoEntry) j["inPlace"] = plan.in_place;
    // Without it on disk a cut later in the undoing decides afresh: what is back already is
    // then judged again, which loses nothing.
    (void)detail::write_file_durably(folder / kPlanFile, j.dump());
}

// The folders whose entries a rewind changed, for putting the changes on disk before the
// saved copies go.
using TouchedFolders = std::set<std::string>;

void note_touched(TouchedFolders& touched, const std::string& path) {
    const fs::path p(path);
    touched.insert(p.has_parent_path() ? p.parent_path().native() : std::string("."));
}

struct Outcome {
    bool set = false;
    bool restored = false;
    std::string reason;  // when not restored
    // The saved copy (its blob name) of a path it could not be put back at: it is kept.
    std::optional<std::string> kept;
};

Outcome restored_outcome() {
    return {true, true, {}, {}};
}
Outcome skipped_outcome(std::string reason) {
    return {true, false, std::move(reason), {}};
}
// Not put back though nothing of the user's stands there (the file system refused, a link
// made since stands on the way): the copy stays.
Outcome failed_outcome(std::string reason, const std::string& blob) {
    return {true, false, std::move(reason), blob};
}

std::string reach_reason(const detail::ReachFailure& f) {
    if (f.kind == detail::NotReached::new_link) return kLinkAfterTurn;
    return f.ec.message();
}

// What became of each path of one checkpoint: the file entries in manifest order, then the
// paths that were not kept and the counted folders.
using PathOutcomes = std::vector<std::pair<std::string, Outcome>>;

// Undoes one checkpoint, the turn's steps last first.
PathOutcomes restore_checkpoint(const CheckpointManifest& m, const fs::path& folder,
                                const fs::path& kept_dir, TouchedFolders& touched,
                                detail::WriteBehind& behind) {
    const std::size_t n = m.files.size();
    const Ways ways(m);
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) index.emplace(m.files[i].path, i);
    auto index_of = [&](const std::string& p) -> std::optional<std::size_t> {
        auto it = index.find(p);
        if (it == index.end()) return std::nullopt;
        return it->second;
    };
    // The saved copy of entry i: in its folder, or where an undoing cut after keeping it put it.
    auto copy_of = [&](std::size_t i) -> std::optional<fs::path> {
        const FileSnap& f = m.files[i];
        if (!f.blob || !is_plain_name(*f.blob)) return std::nullopt;
        const fs::path blob = folder / "blobs" / *f.blob;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(blob, ec))) {
            const fs::path kept = kept_dir / kept_copy_name(m.id, *f.blob, f.path);
            if (fs::exists(fs::symlink_status(kept, ec))) return kept;
        }
        return blob;
    };

    Plan plan;
    if (auto kept = read_plan(folder, m)) {
        plan = std::move(*kept);
    } else {
        plan.moves.assign(m.moves.size(), '?');
        write_plan(folder, plan);
    }

    // As the turn left it, else as the undoing puts it back (an undoing cut short may have
    // done so already), else changed since.
    std::vector<std::string> unreachable(n);
    auto judge = [&](std::size_t i) {
        const FileSnap& f = m.files[i];
        auto r = ways.reach(f.path);
        if (!r) {
            if (r.error().kind != detail::NotReached::missing) {
                unreachable[i] = reach_reason(r.error());
                return Before::unreachable;
            }
            // Nothing stands there: a folder on the way is gone.
            if (!f.after || *f.after == kAbsentHash) return Before::as_left;
            return plan.resumed && !f.existed ? Before::as_left : Before::changed;
        }
        const fs::path at = r->at();
        if (is_other_than_regular(at)) return Before::not_regular;
        if (plan.resumed && plan.in_place == i) return Before::as_left;
        if (!f.after || unchanged_since_turn(at, *f.after, m.hash_limit)) return Before::as_left;
        if (plan.resumed) {
            struct stat st {};
            if (!f.existed && ::lstat(at.c_str(), &st) != 0 && errno == ENOENT)
                return Before::as_left;
            if (f.existed) {
                auto copy = copy_of(i);
                if (copy && same_content(at, *copy)) return Before::as_left;
            }
        }
        return Before::changed;
    };
    std::vector<Before> before(n, Before::as_left);
    for (std::size_t i = 0; i < n; ++i) before[i] = judge(i);

    std::vector<char> undone(m.moves.size(), 0);
    auto try_undo = [&](std::size_t j) {
        const MoveSnap& mv = m.moves[j];
        char& decided = plan.moves[j];
        if (decided == 'k') return false;
        // Decided before the cut: moved back already, unless it is still where the turn put it.
        if (decided == 'u' && !is_at(ways, mv.to, mv.moved)) {
            note_touched(touched, mv.from);
            return true;
        }
        if (decided == '?') {
            // A folder holds what the turn changed in it earlier; moved back, its files could
            // not be told from what the user changed since.
            const auto at_to = index_of(mv.to);
            const bool may = !(mv.moved.kind == MovedThing::Kind::folder && !mv.whole) &&
                             !(at_to && (before[*at_to] == Before::changed ||
                                         before[*at_to] == Before::unreachable));
            decided = may && is_at(ways, mv.to, mv.moved) ? 'u' : 'k';
            if (decided == 'k') return false;
            write_plan(folder, plan);
        }
        note_touched(touched, mv.from);
        note_touched(touched, mv.to);
        if (move_back(ways, mv)) return true;
        decided = 'k';
        write_plan(folder, plan);
        return false;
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
        const bool has_copy = f.existed && f.blob.has_value();
        auto lost = [&](std::string reason) {
            return has_copy ? failed_outcome(std::move(reason), *f.blob)
                            : skipped_outcome(std::move(reason));
        };
        if (before[i] == Before::unreachable) return lost(unreachable[i]);
        if (before[i] == Before::not_regular && !vacated(f.path))
            return skipped_outcome(kNotRegularFile);
        if (before[i] == Before::changed) return skipped_outcome(kChangedAfterTurn);
        // Its earlier content was not kept: deleting it would destroy a file the agent never
        // created.
        if (f.existed && !f.blob) return skipped_outcome(kNoSavedCopy);
        if (!f.existed) {
            auto r = ways.reach(f.path, {.restore_last_link = true});
            if (!r) {
                if (r.error().kind == detail::NotReached::missing) return restored_outcome();
                return skipped_outcome(reach_reason(r.error()));
            }
            note_touched(touched, r->place);
            if (::unlinkat(r->folder.get(), r->name.c_str(), 0) != 0 && errno != ENOENT)
                return skipped_outcome(std::error_code(errno, std::generic_category()).message());
            return restored_outcome();
        }
        const auto copy = copy_of(i);
        if (!copy) return lost(std::make_error_code(std::errc::invalid_argument).message());
        // Back with its folder: it is kept as it came, the saved copy or a later change.
        if (moved_back_with(i)) {
            auto r = ways.reach(f.path);
            return r && same_content(r->at(), *copy) ? restored_outcome()
                                                     : skipped_outcome(kChangedAfterTurn);
        }
        auto r = ways.reach(f.path, {.make_folders = true, .restore_last_link = true});
        if (!r) return lost(reach_reason(r.error()));
        const std::string temp = restore_temp_name(r->place);
        // A copy that a cut left half made beside the target (named by an earlier version
        // after the path as recorded).
        if (plan.resumed) {
            ::unlinkat(r->folder.get(), temp.c_str(), 0);
            ::unlinkat(r->folder.get(), restore_temp_name(f.path).c_str(), 0);
        }
        note_touched(touched, r->place);
        const detail::InPlaceNotice notice{[&] {
                                               plan.in_place = i;
                                               write_plan(folder, plan);
                                           },
                                           [&] {
                                               plan.in_place = kNoEntry;
                                               write_plan(folder, plan);
                                           }};
        const auto ec = put_back(*copy, r->at(), temp, &behind, &notice);
        if (ec == std::errc::not_supported) return skipped_outcome(kNotRegularFile);
        return ec ? lost(ec.message()) : restored_outcome();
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
            if (is_at(ways, mv.from, mv.moved)) continue;  // the move did not happen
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

    PathOutcomes report;
    report.reserve(n + m.skipped.size() + m.skipped_folders.size());
    for (std::size_t i = 0; i < n; ++i) report.emplace_back(m.files[i].path, std::move(out[i]));
    for (std::size_t k = 0; k < m.skipped.size(); ++k) {
        const std::string& p = m.skipped[k];
        report.emplace_back(p, moved_back_whole(p, k, false)
                                   ? restored_outcome()
                                   : skipped_outcome(skipped_reason(m, p)));
    }
    for (std::size_t k = 0; k < m.skipped_folders.size(); ++k) {
        const SkippedFolder& f = m.skipped_folders[k];
        report.emplace_back(f.path, moved_back_whole(f.path, k, true)
                                        ? restored_outcome()
                                        : skipped_outcome(skipped_folder_reason(f)));
    }
    return report;
}

// The answer of a rewind over several checkpoints, newest first, with each path once. A path
// is restored when the oldest checkpoint that names it put it back (it is as it was before
// that turn); otherwise it is left with the reason the newest of them gave: an older turn
// finds the file "changed" because a later turn changed it and could not undo that, and
// the later turn's reason is the one that holds.
class MergedReport {
  public:
    void add(PathOutcomes outcomes) {
        for (auto& [path, outcome] : outcomes) {
            auto [it, fresh] = by_path_.try_emplace(path, std::move(outcome));
            if (fresh) {
                order_.push_back(&it->first);
            } else if (outcome.restored || it->second.restored) {
                it->second = std::move(outcome);
            }
        }
    }

    RestoreReport take() {
        RestoreReport report;
        for (const std::string* path : order_) {
            Outcome& o = by_path_.at(*path);
            if (o.restored)
                report.restored.push_back(*path);
            else
                report.skipped.emplace_back(*path, std::move(o.reason));
        }
        std::sort(report.restored.begin(), report.restored.end());
        return report;
    }

  private:
    std::unordered_map<std::string, Outcome> by_path_;
    std::vector<const std::string*> order_;  // first naming; keys of by_path_ stay put
};

}  // namespace

std::string moved_here_reason(std::string_view from) {
    return "holds what the agent moved here from " + util::utf8_lossy(from);
}

std::vector<CheckpointManifest> checkpoints_to_undo(const fs::path& base_dir,
                                                    std::string_view session_id,
                                                    std::int64_t message_id) {
    std::vector<CheckpointManifest> out;
    auto list = list_checkpoints(base_dir, session_id);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->user_message_id < message_id) continue;
        if (!is_checkpoint_id(it->id)) continue;  // not a folder of ours to read from or remove
        out.push_back(std::move(*it));
    }
    return out;
}

namespace {

// Moves the copies of `outcomes` that were not put back into the kept folder, and says where
// in their reasons; the rest of the checkpoint's folder may then go.
void keep_copies(const CheckpointManifest& m, const fs::path& folder, const fs::path& kept_dir,
                 PathOutcomes& outcomes) {
    bool made = false, moved = false;
    for (auto& [path, o] : outcomes) {
        if (o.restored || !o.kept) continue;
        const fs::path blob = folder / "blobs" / *o.kept;
        const fs::path kept = kept_dir / kept_copy_name(m.id, *o.kept, path);
        std::error_code ec;
        if (!made) made = fs::create_directories(kept_dir, ec) || fs::is_directory(kept_dir, ec);
        if (!made) break;
        // Kept by an undoing that a cut stopped after it, or moved now.
        if (!fs::exists(fs::symlink_status(kept, ec))) {
            if (::rename(blob.c_str(), kept.c_str()) != 0) continue;
            moved = true;
        }
        o.reason +=
            "; its copy from before the agent's turn is kept at " + util::utf8_lossy(kept.native());
    }
    if (!moved) return;
    detail::sync_folder(kept_dir);
    detail::sync_folder(folder / "blobs");
}

}  // namespace

RestoreReport undo_checkpoints(const fs::path& base_dir, std::string_view session_id,
                               const std::vector<CheckpointManifest>& newest_first) {
    TouchedFolders touched;
    detail::WriteBehind behind;
    const fs::path session_dir = checkpoints_dir(base_dir, session_id);
    const fs::path kept_dir = session_dir / kKeptCopiesFolder;
    std::vector<std::pair<const CheckpointManifest*, PathOutcomes>> undone;
    for (const CheckpointManifest& m : newest_first) {
        if (!is_checkpoint_id(m.id)) continue;
        undone.emplace_back(&m,
                            restore_checkpoint(m, session_dir / m.id, kept_dir, touched, behind));
    }
    behind.drain();
    // The saved copies go only once what was put back from them is on disk; until then a
    // cut leaves every folder of the rewind, and doing it again puts back the same.
    std::set<dev_t> synced;
    for (const auto& folder : touched) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !synced.insert(st.st_dev).second) continue;
        detail::sync_file_system(folder);
    }
    // A copy that could not be put back never goes: the user may still want it.
    MergedReport report;
    for (auto& [m, outcomes] : undone) {
        keep_copies(*m, session_dir / m->id, kept_dir, outcomes);
        report.add(std::move(outcomes));
    }
    // Newest first, as they were undone: what a cut leaves is the older end of the list,
    // which, done again, ends as the whole would.
    for (const CheckpointManifest& m : newest_first)
        detail::remove_checkpoint_folder(session_dir, m.id);
    detail::sync_folder(session_dir);
    return report.take();
}

RestoreReport restore_checkpoints(const fs::path& base_dir, std::string_view session_id,
                                  std::int64_t message_id) {
    return undo_checkpoints(base_dir, session_id,
                            checkpoints_to_undo(base_dir, session_id, message_id));
}

}  // namespace vantrel::store
