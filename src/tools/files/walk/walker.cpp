/*
 * Walks a folder tree through open directory descriptors and reports the regular files that the
 * ignore rules let through. Walker keeps a stack of frames, one per folder from the outermost
 * parent down to the current one, each with the rules found there. walk_dir() puts an entry's path
 * into path_, asks decide(), and then either calls the visitor or pushes a frame and recurses.
 * decide() relies on path_ already naming the entry and on the frames matching the folders above
 * it.
 */
#include "tools/files/walk/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/files/walk/ignore.hpp"

namespace vantrel::tools::files::walk {
namespace {

// Reads a small file below a folder; nullopt when it is missing or unreadable.
std::optional<std::string> read_at(int dirfd, const char* rel) {
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the check on the
    // open descriptor then turns away everything but regular files.
    const int fd = ::openat(dirfd, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            // A read error discards what was read so far, so half a rule file is never applied.
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The repository folder named by a ".git" file ("gitdir: <path>"), for worktrees and
// submodules; their shared exclude file sits in the common folder.
std::optional<std::string> git_dir_of_file(int dirfd, const std::string& dir) {
    auto text = read_at(dirfd, ".git");
    if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
    std::string gd = text->substr(8);
    while (!gd.empty() && (gd.back() == '\n' || gd.back() == '\r')) gd.pop_back();
    if (gd.empty()) return std::nullopt;
    // A relative path in the file counts from the folder that holds the ".git" file.
    if (gd[0] != '/') gd = dir + "/" + gd;
    // With gd "/r/.git/worktrees/w" and a commondir of "../..", the result is
    // "/r/.git/worktrees/w/../..", which is "/r/.git". Without that file gd is used as it is.
    if (auto common = read_at(AT_FDCWD, (gd + "/commondir").c_str())) {
        std::string c = *common;
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
        if (!c.empty()) gd = c[0] == '/' ? c : gd + "/" + c;
    }
    return gd;
}

// The ignore files of one folder on the walk (or above its start).
struct Frame {
    std::size_t dir_len = 0;  // length of the folder's path text; its entries follow a "/"
    bool has_git = false;
    IgnoreRules ignore, gitignore, exclude;
    bool any_rules = false;
};

// The ".gitignore" is loaded even outside a repository, since whether it applies depends on the
// other frames and is settled in decide().
Frame load_frame(int dirfd, const std::string& dir) {
    Frame f;
    // For "/home/u" the length is 7 and entries begin at 8; for "/" it must be 0, as entries begin
    // at 1.
    f.dir_len = dir == "/" ? 0 : dir.size();
    if (auto t = read_at(dirfd, ".ignore")) f.ignore = IgnoreRules::parse(*t);
    if (auto t = read_at(dirfd, ".gitignore")) f.gitignore = IgnoreRules::parse(*t);
    struct stat st {};
    // Any kind of ".git" entry marks a repository, even if no exclude file can be read through it.
    if (::fstatat(dirfd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        f.has_git = true;
        std::optional<std::string> ex;
        if (S_ISDIR(st.st_mode)) {
            ex = read_at(dirfd, ".git/info/exclude");
        } else if (auto gd = git_dir_of_file(dirfd, dir)) {
            ex = read_at(AT_FDCWD, (*gd + "/info/exclude").c_str());
        }
        if (ex) f.exclude = IgnoreRules::parse(*ex);
    }
    f.any_rules = !f.ignore.empty() || !f.gitignore.empty() || !f.exclude.empty();
    return f;
}

class Walker {
  public:
    Walker(const std::function<bool(const WalkedFile&)>& visit) : visit_(visit) {}

    void run(const std::filesystem::path& start) {
        const std::string root = start.string();
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        // The start's parent folders, outermost first.
        std::vector<std::string> parents;
        for (auto p = start.parent_path(); !p.empty(); p = p.parent_path()) {
            parents.push_back(p.string());
            // The parent of the root is the root again, so without this the loop would not end.
            if (p == p.root_path()) break;
        }
        // The list was gathered from the inside out; pushing it in reverse leaves the nearest
        // parent on top. A parent that cannot be opened just contributes no rules.
        for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
            const int pfd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (pfd < 0) continue;
            push(load_frame(pfd, *it));
            ::close(pfd);
        }
        start_len_ = root == "/" ? 0 : root.size();
        // An empty text for "/" makes its entries "/etc" rather than "//etc".
        path_ = root == "/" ? std::string() : root;
        // The start's frame must be loaded before walk_dir() takes over the descriptor. The start
        // itself is not tested against the rules, only what lies below it.
        push(load_frame(fd, root));
        walk_dir(fd, 1);  // takes fd
    }

  private:
    // Frames must come and go through push() and pop(), or git_frames_ would no longer tell
    // whether the walk is inside a repository.
    void push(Frame f) {
        if (f.has_git) ++git_frames_;
        frames_.push_back(std::move(f));
    }
    void pop() {
        if (frames_.back().has_git) --git_frames_;
        frames_.pop_back();
    }

    IgnoreDecision decide(std::string_view name, bool is_dir) const {
        IgnoreDecision ign = IgnoreDecision::None, gi = IgnoreDecision::None,
                       ex = IgnoreDecision::None;
        const bool any_git = git_frames_ > 0;
        bool saw_git = false;
        const std::string_view full = path_;
        // Runs from the deepest folder outwards, and each kind keeps the first answer it gets, so
        // a nearer file overrules a farther one.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            const Frame& f = *it;
            if (f.any_rules) {
                // The path is cut anew for each frame: for "/a/b/c" the frame of "/a" sees "b/c"
                // and that of "/a/b" sees "c".
                const std::string_view rel = full.substr(f.dir_len + 1);
                if (ign == IgnoreDecision::None) ign = f.ignore.decide(rel, name, is_dir);
                if (any_git && !saw_git) {
                    if (gi == IgnoreDecision::None) gi = f.gitignore.decide(rel, name, is_dir);
                    if (ex == IgnoreDecision::None) ex = f.exclude.decide(rel, name, is_dir);
                }
            }
            // Set only after the frame was asked, so the repository folder's own git rules count
            // while those further out do not. ".ignore" files are not bound by this.
            saw_git = saw_git || f.has_git;
        }
        // A Keep counts as an answer too, so a "!" line in ".ignore" overrules an Ignore from
        // ".gitignore".
        const IgnoreDecision d = ign != IgnoreDecision::None  ? ign
                                 : gi != IgnoreDecision::None ? gi
                                                              : ex;
        return d;
    }

    // Walks the folder open on fd (closed here); false once the visitor asked to stop.
    bool walk_dir(int fd, int depth) {
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            // An unusable folder is skipped; true lets the walk go on with its siblings.
            return true;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
        const std::size_t base = path_.size();
        while (dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // Some file systems do not report the type with the entry, so it is looked up, without
            // following a link. Other kinds are mapped to DT_LNK merely to fail the test below.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG) continue;
            const bool is_dir = type == DT_DIR;
            // Earlier entries and deeper calls leave their text behind, so each entry starts again
            // from the folder's own path.
            path_.resize(base);
            path_ += '/';
            path_ += name;
            // A hidden name is skipped unless a rule explicitly keeps it.
            const IgnoreDecision decision = decide(name, is_dir);
            if (decision == IgnoreDecision::Ignore) continue;
            if (name[0] == '.' && decision != IgnoreDecision::Keep) continue;
            if (!is_dir) {
                const std::string_view full = path_;
                // For the start "/a" the file "/a/b/c" gets rel "b/c". Both views point into
                // path_, which the next entry overwrites, so a visitor must copy what it wants to
                // keep.
                const WalkedFile file{full, full.substr(std::min(start_len_ + 1, full.size()))};
                if (!visit_(file)) return false;
                continue;
            }
            // Entries of the start have depth 1, so a folder met at depth 24 is not opened, as its
            // entries would be at 25.
            if (depth >= kMaxWalkDepth) continue;
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link since it was
            // listed.
            const int sub =
                ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            push(load_frame(sub, path_));
            const bool go_on = walk_dir(sub, depth + 1);
            // Done before the stop check so that the stack is balanced on both ways out.
            pop();
            if (!go_on) return false;
        }
        path_.resize(base);
        return true;
    }

    // Held by reference, so the function has to outlive the walker; walk_files() uses the walker
    // only within its own call.
    const std::function<bool(const WalkedFile&)>& visit_;
    std::vector<Frame> frames_;
    int git_frames_ = 0;
    std::size_t start_len_ = 0;
    std::string path_;  // the current entry's absolute path ("" for the root "/")
};

}  // namespace

void walk_files(const std::filesystem::path& start,
                const std::function<bool(const WalkedFile&)>& visit) {
    Walker(visit).run(start);
}

}  // namespace vantrel::tools::files::walk
