/*
 * Resolves paths part by part instead of leaving it to the kernel, once to note the links on the
 * way and once to go back through them. The recording walk works on path strings and stops early,
 * still giving a usable path, where it can go no further; the other holds an open descriptor for
 * each folder it enters and compares every link with the recorded ones when it is given a table.
 * Both build a link's place the same way, from the start place plus "/" and each part after links
 * are followed, and the table lookup depends on those strings being equal.
 */
#include "store/checkpoint_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace vantrel::store::detail {
namespace fs = std::filesystem;
using platform::Fd;

namespace {

// A path resolution gives up after this many links, as the kernel's does.
constexpr int kMaxLinks = 40;

// The parts still to walk, the next one last.
std::vector<std::string> parts_of(std::string_view path) {
    // Cuts from the right, so "a/./b//c" gives {c, b, a}. A ".." is kept, because what it means
    // depends on the links followed before it.
    std::vector<std::string> out;
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view part =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path = path.substr(0, slash);
    }
    return out;
}

// A link's target goes on the back, to be walked before the rest of the path: with {x} left, a
// target "b/c" makes {x, c, b}.
void push_parts(std::vector<std::string>& todo, std::string_view path) {
    auto more = parts_of(path);
    todo.insert(todo.end(), more.begin(), more.end());
}

std::string joined(std::string place, std::vector<std::string> todo) {
    while (!todo.empty()) {
        place += "/" + todo.back();
        todo.pop_back();
    }
    return place;
}

std::optional<std::string> read_link(int dir, const char* name) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlinkat cuts a long target without an error, so only a result shorter than the buffer
        // is known to be whole; a full buffer is doubled and read again.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The place of the walk's start: the root for an absolute path ("" joins as "/x"), else the
// working folder.
std::string start_place(std::string_view path) {
    return path.starts_with('/') ? std::string() : std::string(".");
}

}  // namespace

RecordedWay record_way(const fs::path& path, std::vector<LinkSnap>& links,
                       std::unordered_set<std::string>& known) {
    const std::string& text = path.native();
    // A stack of the folders entered, links already followed. The first entry is never popped, so
    // "/.." stays at the root.
    std::vector<std::string> places{start_place(text)};
    std::vector<std::string> todo = parts_of(text);
    RecordedWay way;
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == "..") {
            // Goes to the parent of the folder really reached: with /l reading "/a/b", the path
            // "/l/../x" leads to "/a/x".
            if (places.size() > 1) places.pop_back();
            continue;
        }
        const bool last = todo.empty();
        std::string place = places.back() + "/" + part;
        struct stat st {};
        // Any lstat error ends the walk here, and the parts left are appended as they stand.
        if (::lstat(place.c_str(), &st) != 0) {
            way.real = joined(std::move(place), std::move(todo));
            return way;
        }
        if (S_ISLNK(st.st_mode)) {
            auto target = read_link(AT_FDCWD, place.c_str());
            if (!target || ++hops > kMaxLinks) {
                way.real = joined(std::move(place), std::move(todo));
                // An unreadable link, or the 41st, counts as existing, so record_file does not
                // take it for a link that leads nowhere.
                way.exists = true;
                return way;
            }
            // A link met again keeps the target noted first.
            if (known.insert(place).second) links.push_back({place, *target});
            way.through_link = way.through_link || last;
            push_parts(todo, *target);
            // A relative target goes on from the folder that holds the link, since the link itself
            // was never put on the stack.
            if (target->starts_with('/')) places = {std::string()};
            continue;
        }
        if (last) {
            way.real = std::move(place);
            way.exists = true;
            return way;
        }
        if (!S_ISDIR(st.st_mode)) {
            way.real = joined(std::move(place), std::move(todo));
            return way;
        }
        places.push_back(std::move(place));
    }
    // The parts ran out on "..", on a link to the root or on an empty path, so the answer is a
    // folder already entered; for the root it is "".
    way.real = places.back();
    way.exists = true;
    return way;
}

LinkTable link_table(const std::vector<LinkSnap>& links) {
    LinkTable t;
    for (const auto& l : links) t.emplace(l.path, l.target);
    return t;
}

fs::path Reached::at() const {
    // Holds only in this process and while this object keeps the descriptor open.
    return "/proc/self/fd/" + std::to_string(folder.get()) + "/" + name;
}

std::expected<Reached, ReachFailure> reach(const std::string& path, const LinkTable* links,
                                           ReachOptions options) {
    struct Frame {
        std::string place;
        Fd fd;
    };
    auto open_start = [](std::string place) -> std::optional<Frame> {
        Fd fd(::open(place.empty() ? "/" : place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::nullopt;
        return Frame{std::move(place), std::move(fd)};
    };
    auto failure = [](NotReached kind, int e = 0) {
        return std::unexpected(ReachFailure{kind, {e, std::generic_category()}});
    };
    std::vector<Frame> chain;
    if (auto start = open_start(start_place(path))) {
        chain.push_back(std::move(*start));
    } else {
        return failure(NotReached::error, errno);
    }
    std::vector<std::string> todo = parts_of(path);
    if (todo.empty()) return failure(NotReached::error, EISDIR);
    int hops = 0;
    auto reached = [&](std::string name) {
        Frame& at = chain.back();
        std::string place = at.place + "/" + name;
        // Takes the descriptor out of the chain, so the walk must return right after this call.
        return Reached{std::move(at.fd), std::move(name), std::move(place)};
    };
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == "..") {
            // Falls back on the parent's descriptor, still open, rather than looking up ".."
            // again.
            if (chain.size() > 1) chain.pop_back();
            continue;
        }
        const bool last = todo.empty();
        // The last part is not looked at here: it may be missing, or a link.
        if (last && !options.follow_last) return reached(std::move(part));
        const int dir = chain.back().fd.get();
        const std::string place = chain.back().place + "/" + part;
        // O_PATH with O_NOFOLLOW opens a link itself, so the type check and the reading of its
        // target concern the same object.
        Fd fd(::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            if (errno != ENOENT) return failure(NotReached::error, errno);
            if (last) {
                // A link of the checkpoint that is gone is made again, then followed.
                auto recorded = links ? links->find(place) : LinkTable::const_iterator{};
                if (options.restore_last_link && links && recorded != links->end() &&
                    ::symlinkat(recorded->second.c_str(), dir, part.c_str()) == 0) {
                    // Put back so that the next pass opens the new link and checks it like any
                    // other.
                    todo.push_back(std::move(part));
                    continue;
                }
                // A missing last part still counts as reached, since the folder to hold it is
                // open.
                return reached(std::move(part));
            }
            if (!options.make_folders) return failure(NotReached::missing, ENOENT);
            if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST)
                return failure(NotReached::error, errno);
            todo.push_back(std::move(part));  // looked at again: what stands there now
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failure(NotReached::error, errno);
        if (S_ISLNK(st.st_mode)) {
            auto target = read_link(fd.get(), "");
            if (!target) return failure(NotReached::error, errno);
            if (links) {
                auto recorded = links->find(place);
                // Both place and target must match: a recorded link that now reads something else
                // is refused like a new one, before any of its target is walked.
                if (recorded == links->end() || recorded->second != *target)
                    return failure(NotReached::new_link);
            }
            if (++hops > kMaxLinks) return failure(NotReached::error, ELOOP);
            push_parts(todo, *target);
            if (target->starts_with('/')) {
                chain.clear();
                auto root = open_start(std::string());
                if (!root) return failure(NotReached::error, errno);
                chain.push_back(std::move(*root));
            }
            continue;
        }
        if (last) return reached(std::move(part));
        if (!S_ISDIR(st.st_mode)) return failure(NotReached::missing, ENOTDIR);
        chain.push_back({place, std::move(fd)});
    }
    // The path ended in ".." or a link to a folder: a folder is no file to put back.
    return failure(NotReached::error, EISDIR);
}

}  // namespace vantrel::store::detail
