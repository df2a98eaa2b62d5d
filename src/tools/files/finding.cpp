// list_dir, glob and grep.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/files/file_texts.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/walk/glob.hpp"
#include "tools/files/walk/walker.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::files {
namespace {

using model::tool_error;
using model::tool_ok;

// Entries past this number are counted but not shown, while the glob and grep limits end the
// search itself. The closing notes of glob and grep and the regex size error spell their numbers
// out, so a changed constant needs its text changed too.
constexpr std::size_t kListShown = 500;
constexpr std::size_t kGlobResults = 500;
constexpr std::size_t kGrepMatches = 200;
constexpr std::size_t kGrepLineChars = 300;
constexpr std::size_t kMaxCompiledRegex = 1'048'576;
constexpr const char* kStopped = "Stopped";

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// Bytes that are not valid UTF-8 are replaced, so such a name no longer opens its file; grep keeps
// the raw path beside the shown one for that.
std::string as_text(std::string_view bytes) {
    return util::utf8_valid(bytes) ? std::string(bytes) : util::utf8_lossy(bytes);
}

struct ListEntry {
    std::string name;
    std::string key;  // lower-cased name
    bool is_dir = false;
    std::uint64_t size = 0;
};

// "invalid regex at offset 3: missing closing parenthesis" -> the engine's words and where.
std::string regex_reason(const std::string& message) {
    // The prefix is 24 characters. In the example the colon is found at 25, so the words start at
    // 27 and the offset is the one character at 24, giving "missing closing parenthesis at offset
    // 3". A message in another shape is passed on unchanged.
    static constexpr std::string_view kPrefix = "invalid regex at offset ";
    if (!message.starts_with(kPrefix)) return message;
    const auto colon = message.find(": ", kPrefix.size());
    if (colon == std::string::npos) return message;
    return message.substr(colon + 2) + " at offset " +
           message.substr(kPrefix.size(), colon - kPrefix.size());
}

// Decides whether a byte search can stand in for the regex engine. A NUL is refused too, because
// strchr also matches the terminator of its list. The replacement character is refused because the
// regex path puts it in place of broken bytes, where a raw search would miss it.
bool is_plain_literal(std::string_view p) {
    if (p.empty()) return false;
    for (char c : p)
        if (std::strchr("\\^$.|?*+()[]{}\r\n", c)) return false;
    return p.find("\xEF\xBF\xBD") == std::string_view::npos;
}

// Collects matching lines of one file into `out`; false once the search must end (the match
// cap was reached, or the engine gave up, with `error` set).
class LineSearch {
  public:
    // An empty literal selects the regex path. The regex is held by reference and must outlive
    // this object.
    LineSearch(const util::Regex& re, std::string literal)
        : re_(re), literal_(std::move(literal)) {}

    bool search(const std::string& display, std::string_view data) {
        return literal_.empty() ? search_regex(display, data) : search_literal(display, data);
    }

    std::string out;
    // Runs on across files, so the cap holds for the whole grep.
    std::size_t matches = 0;
    std::optional<std::string> error;

  private:
    bool add(const std::string& display, std::uint64_t line_no, std::string_view line) {
        const std::string text = as_text(line);
        out += display;
        out += ':';
        out += std::to_string(line_no);
        out += ": ";
        out += util::utf8_cut_chars(text, kGrepLineChars);
        out += '\n';
        // The 200th match is still written; the note follows it.
        if (++matches < kGrepMatches) return true;
        out += "\xE2\x80\xA6 (stopped at 200 matches; narrow the pattern)\n";
        return false;
    }

    // A CR belongs to the line break only before an LF; at the end of a file without one it stays
    // in the line.
    static std::string_view strip_cr(std::string_view line, bool had_lf) {
        if (had_lf && line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // A literal without line breaks lies within one line, so the raw bytes are searched
    // whole and only the lines with a hit are looked at.
    bool search_literal(const std::string& display, std::string_view data) {
        std::uint64_t line_no = 1;
        std::size_t counted = 0;  // line_no is the number of the line that starts here
        std::size_t pos = 0;
        while (pos < data.size()) {
            const void* hit =
                ::memmem(data.data() + pos, data.size() - pos, literal_.data(), literal_.size());
            if (!hit) break;
            const std::size_t at = static_cast<const char*>(hit) - data.data();
            // Looks back no further than counted, which is already a line start; with no LF in
            // between, the hit lies on that very line.
            const void* prev =
                at > counted ? ::memrchr(data.data() + counted, '\n', at - counted) : nullptr;
            const std::size_t start =
                prev ? static_cast<const char*>(prev) - data.data() + 1 : counted;
            line_no += count_lf(data.substr(counted, start - counted));
            const auto nl = data.find('\n', at);
            const std::size_t end = nl == std::string_view::npos ? data.size() : nl;
            if (!add(display, line_no,
                     strip_cr(data.substr(start, end - start), nl != std::string_view::npos)))
                return false;
            if (nl == std::string_view::npos) break;
            // Going on behind the line break makes a line with several hits appear once.
            counted = pos = nl + 1;
            ++line_no;
        }
        return true;
    }

    bool search_regex(const std::string& display, std::string_view raw) {
        const std::string lossy = util::utf8_valid(raw) ? std::string() : util::utf8_lossy(raw);
        const std::string_view data = lossy.empty() ? raw : std::string_view(lossy);
        std::uint64_t line_no = 0;
        std::size_t pos = 0;
        while (pos < data.size()) {
            const auto nl = data.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? data.size() : nl;
            const std::string_view line =
                strip_cr(data.substr(pos, end - pos), nl != std::string_view::npos);
            ++line_no;
            auto found = re_.find(line);
            if (!found) {
                // An engine failure is kept apart from a plain miss: grep_files reports it in
                // place of the matches found so far.
                error = "Search stopped at " + display + ":" + std::to_string(line_no) + ": " +
                        found.error().message;
                return false;
            }
            if (found->has_value() && !add(display, line_no, line)) return false;
            // Passes the end after a last line without LF, which ends the loop; a trailing LF adds
            // no empty line.
            pos = end + 1;
        }
        return true;
    }

    static std::uint64_t count_lf(std::string_view s) {
        std::uint64_t n = 0;
        for (char c : s) n += c == '\n';
        return n;
    }

    const util::Regex& re_;
    std::string literal_;
};

}  // namespace

ToolOutput list_dir(const fs::path& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return tool_error("Cannot list " + path.string() + ": " + errno_text());
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    std::vector<ListEntry> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are not followed, so a link to a folder is listed like a file, with the link's own
        // size. An entry that vanished since readdir is left out.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ListEntry le;
        le.name = as_text(name);
        le.key = util::to_lower(le.name);
        le.is_dir = S_ISDIR(st.st_mode);
        le.size = static_cast<std::uint64_t>(st.st_size);
        entries.push_back(std::move(le));
    }
    // Folders come first; names that differ only in case keep the order readdir gave.
    std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.key < b.key;
    });
    std::string out;
    for (std::size_t k = 0; k < entries.size() && k < kListShown; ++k) {
        const ListEntry& e = entries[k];
        if (e.is_dir)
            out += e.name + "/\n";
        else
            out += e.name + "  (" + std::to_string(e.size) + " B)\n";
    }
    // With 503 entries the list shows 500 and ends in "3 more".
    if (entries.size() > kListShown)
        out += "\xE2\x80\xA6 " + std::to_string(entries.size() - kListShown) + " more\n";
    if (out.empty()) out = "(empty folder)\n";
    return tool_ok(std::move(out));
}

ToolOutput glob_files(const std::string& pattern, const fs::path& path,
                      const rt::CancelToken& cancel) {
    auto glob = walk::Glob::compile(pattern);
    if (!glob) return tool_error("Invalid glob: " + glob.error());
    std::vector<std::string> hits;
    bool stopped = false;
    // Returning false ends the walk. The cap therefore keeps the first 500 hits in walk order, and
    // the sort below orders just those.
    walk::walk_files(path, [&](const walk::WalkedFile& f) {
        if (cancel.cancelled()) {
            stopped = true;
            return false;
        }
        std::string display = as_text(f.rel);
        if (glob->matches(display)) hits.push_back(std::move(display));
        return hits.size() < kGlobResults;
    });
    if (stopped) return tool_error(kStopped);
    if (hits.empty()) return tool_ok("(no files matched)");
    std::sort(hits.begin(), hits.end());
    std::string out;
    for (const auto& h : hits) {
        if (!out.empty()) out += '\n';
        out += h;
    }
    // Also true when exactly 500 files match, since the walk ended there without looking further.
    if (hits.size() >= kGlobResults)
        out += "\n\xE2\x80\xA6 (stopped at 500 results; narrow the pattern)";
    return tool_ok(std::move(out));
}

ToolOutput grep_files(const std::string& pattern, const fs::path& path,
                      const std::optional<std::string>& glob, bool case_insensitive,
                      const rt::CancelToken& cancel) {
    util::RegexOptions opts;
    opts.case_insensitive = case_insensitive;
    auto re = util::Regex::compile(pattern, opts);
    if (!re) return tool_error("Invalid regex: " + regex_reason(re.error().message));
    if (re->compiled_size() > kMaxCompiledRegex)
        return tool_error("Invalid regex: the compiled pattern takes " +
                          std::to_string(re->compiled_size()) +
                          " bytes, more than the limit of 1048576 bytes");
    std::optional<walk::Glob> filter;
    if (glob && !util::trim(*glob).empty()) {
        auto g = walk::Glob::compile(*glob);
        if (!g) return tool_error("Invalid glob: " + g.error());
        filter = std::move(*g);
    }

    struct Target {
        std::string path, display;
    };
    std::vector<Target> files;
    struct stat st {};
    // stat follows links, so a link to a regular file is one target, shown by its name alone.
    // Everything else, even a path that does not exist, goes to the walker.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        files.push_back({path.string(), as_text(path.filename().string())});
    } else {
        walk::walk_files(path, [&](const walk::WalkedFile& f) {
            files.push_back({std::string(f.path), as_text(f.rel)});
            // The file is added before the token is asked, so a cancelled walk leaves a target and
            // the loop below answers "Stopped" instead of "(no matches)".
            return !cancel.cancelled();
        });
    }

    // The byte search compares exactly, so ignoring case needs the regex path.
    LineSearch search(*re, !case_insensitive && is_plain_literal(pattern) ? pattern : "");
    for (const Target& t : files) {
        if (cancel.cancelled()) return tool_error(kStopped);
        // The whole relative path is tried first and then the file name, so *.cpp reaches
        // src/a.cpp at the latest through a.cpp.
        if (filter && !filter->matches(t.display)) {
            const auto slash = t.display.rfind('/');
            if (slash == std::string::npos || !filter->matches(t.display.substr(slash + 1)))
                continue;
        }
        // Files above 2097152 bytes are passed over without a word in the result, like those that
        // cannot be opened or read.
        if (::stat(t.path.c_str(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
            continue;
        // O_NONBLOCK keeps the open from waiting for a writer should the path be a pipe, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        const int fd = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        std::string data;
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool ok = true;
        // The buffer has the size stat gave: bytes added since are not read, and a file that
        // shrank ends with n at 0 and is cut to what arrived.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (!ok) continue;
        data.resize(got);
        if (looks_binary(data)) continue;
        // False ends the search over all remaining files, for the cap as well as for an engine
        // error.
        if (!search.search(t.display, data)) break;
    }
    if (search.error) return tool_error(*search.error);
    if (search.out.empty()) return tool_ok("(no matches)");
    return tool_ok(std::move(search.out));
}

}  // namespace vantrel::tools::files
