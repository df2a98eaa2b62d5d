// read_file, write_file, edit_file and multi_edit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <thread>

#include <nlohmann/json.hpp>

#include "rt/channel.hpp"
#include "tools/files/file_texts.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/safe_write.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::files {
namespace {

using model::tool_error;
using model::tool_ok;

// Reads text files for display and edits them by replacing their whole contents. Reading goes
// through read_bytes, which checks the file type and can be abandoned when the token fires.
// read_file then numbers a window of lines, while edit_file and multi_edit take valid UTF-8 from
// read_text, build the new text in memory and pass it to replace_file_contents in a single call.
// An edit that is refused therefore never reaches the disk. write_file uses the same last step
// without reading first.
constexpr std::uint64_t kWindowLines = 2000;
constexpr std::size_t kLineChars = 2000;

std::string read_errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

constexpr const char* kReadStopped = "Stopped";

// What a special file is, for the refusal; none for a regular file (or a folder, which the
// callers name themselves).
std::optional<std::string> special_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

// Adds the general reason to a specific kind: "a socket" becomes "a socket, not a regular file".
// The general kind is returned as it is, so the phrase does not appear twice.
std::string not_regular(std::string_view kind) {
    return kind == "not a regular file" ? std::string(kind)
                                        : std::string(kind) + ", not a regular file";
}

struct ReadFailure {
    // The kind decides the wording later: a stopped read passes its text on unchanged, while a
    // special file's text is only a noun phrase that needs a sentence around it.
    enum class Kind { io, special, stopped } kind = Kind::io;
    std::string text;  // the platform's error text, or the special file's kind
};

using ReadAnswer = std::expected<std::string, ReadFailure>;

ReadAnswer io_failure() {
    return std::unexpected(ReadFailure{ReadFailure::Kind::io, read_errno_text()});
}

// The type is checked on the open descriptor, so the check and the read concern the same file even
// if the path is replaced in between. A folder passes special_kind, and its read then fails as an
// ordinary io error.
ReadAnswer read_open_file(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_failure();
    if (auto kind = special_kind(st))
        return std::unexpected(ReadFailure{ReadFailure::Kind::special, *kind});
    std::string out;
    // The size is only a hint for the reservation; the loop reads until end of file whatever it
    // says. The default limit of SIZE_MAX - 1 leaves room for the added 1.
    if (st.st_size > 0)
        out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes) + 1);
    char buf[65536];
    // Runs until the limit is exceeded, so the caller can tell a file of exactly max_bytes from a
    // larger one. The last append may overshoot by up to one buffer, so callers must compare the
    // size with the limit rather than expect a cut.
    while (out.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            return io_failure();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

ReadAnswer read_path(const fs::path& path, std::size_t max_bytes) {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile by other threads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return io_failure();
    // Closes the descriptor on every way out, including an exception while the text grows.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return read_open_file(fd, max_bytes);
}

// Reads the whole file, or at most max_bytes + 1 bytes. Only a regular file is read: it is
// opened without waiting (a pipe's open would block until a writer comes) and checked once
// open. The read itself runs on a thread of its own, so a file system that does not answer
// cannot hold the run past a Stop (the thread ends whenever the read does).
std::expected<std::string, ReadFailure> read_bytes(const fs::path& path,
                                                   const rt::CancelToken& cancel,
                                                   std::size_t max_bytes = SIZE_MAX - 1) {
    auto slot = rt::Oneshot<ReadAnswer>::make();
    // The detached thread may outlive this call after a Stop, so it captures by value; references
    // to the caller's path or to the slot variable would dangle.
    std::thread([slot, path, max_bytes] {
        try {
            slot->send(read_path(path, max_bytes));
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so it is
            // sent back as a read failure.
            slot->send(std::unexpected(ReadFailure{ReadFailure::Kind::io, e.what()}));
        }
        slot->close();
    }).detach();
    auto got = slot->wait(cancel);
    if (!got) {
        // An empty answer has two causes, and the token tells a Stop from a read that ended
        // without a result.
        if (cancel.cancelled())
            return std::unexpected(ReadFailure{ReadFailure::Kind::stopped, kReadStopped});
        return std::unexpected(ReadFailure{ReadFailure::Kind::io, "the read did not finish"});
    }
    return std::move(*got);
}

// The text of an edit tool's read failure.
std::string read_failure_text(const fs::path& path, const ReadFailure& f) {
    if (f.kind == ReadFailure::Kind::stopped) return f.text;
    if (f.kind == ReadFailure::Kind::special)
        return cannot_read(path, "it is " + not_regular(f.text));
    return cannot_read(path, f.text);
}

// Edits write the whole text back, so bytes that are not valid UTF-8 are refused here rather than
// converted. Unlike read_file, this sets no size limit.
std::expected<std::string, std::string> read_text(const fs::path& path,
                                                  const rt::CancelToken& cancel) {
    auto bytes = read_bytes(path, cancel);
    if (!bytes) return std::unexpected(read_failure_text(path, bytes.error()));
    if (!util::utf8_valid(*bytes))
        return std::unexpected(cannot_read(path, "stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

// Pads to six columns: 42 becomes four spaces and "42". Longer numbers are not cut.
std::string line_number(std::uint64_t n) {
    std::string s = std::to_string(n);
    if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
    return s;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa", not three times. replace_text
// steps the same way, so the count equals the replacements it makes. The needle must not be empty,
// or the position would never advance; both edit functions refuse that first.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// The search goes on in the original text after each hit, so inserted text is never searched
// again: replacing "a" with "aa" ends normally. `from` must not be empty.
std::string replace_text(std::string_view text, std::string_view from, std::string_view to,
                         bool all) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
        if (!all) break;
    }
    out.append(text.substr(pos));
    return out;
}

std::string to_crlf(std::string_view s) {
    std::string out;
    // Reserves room for about one line feed in 16 bytes; more of them just make the string grow.
    out.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// An edit written with plain line feeds applies to a file with Windows line endings in
// converted form, so the file keeps its endings.
std::pair<std::string, std::string> adapt_line_endings(bool file_has_crlf, std::string_view text,
                                                       const std::string& old_s,
                                                       const std::string& new_s) {
    // An exact match wins, and the converted form is tried only when there is none. If neither is
    // found the strings come back unchanged, and the caller's count of zero reports the failure.
    if (file_has_crlf && text.find(old_s) == std::string_view::npos) {
        std::string old_crlf = to_crlf(old_s);
        if (text.find(old_crlf) != std::string_view::npos) return {old_crlf, to_crlf(new_s)};
    }
    return {old_s, new_s};
}

}  // namespace

// A malformed item still yields a record, with empty strings, so the edit numbers in multi_edit's
// messages match the positions in the call. multi_edit then refuses that record for its empty
// old_string. Anything but an array gives an empty list.
std::vector<EditRecord> parse_edits(const nlohmann::json& edits) {
    std::vector<EditRecord> out;
    if (!edits.is_array()) return out;
    for (const auto& e : edits) {
        EditRecord r;
        if (e.is_object()) {
            auto text = [&](const char* key) {
                auto it = e.find(key);
                // A value of another type counts as missing, since get<std::string> would throw on
                // it.
                return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            r.old_string = text("old_string");
            r.new_string = text("new_string");
            auto ra = e.find("replace_all");
            r.replace_all = ra != e.end() && ra->is_boolean() && ra->get<bool>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

ToolOutput read_file(const fs::path& path, std::optional<std::uint64_t> offset,
                     std::optional<std::uint64_t> limit, const rt::CancelToken& cancel) {
    const std::string shown_path = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return tool_error(cannot_read(path, read_errno_text()));
    if (S_ISDIR(st.st_mode)) return tool_error(shown_path + " is a folder; use list_dir");
    const auto special = [&](std::string_view kind) {
        return tool_error(shown_path + " is " + not_regular(kind));
    };
    if (auto kind = special_kind(st)) return special(*kind);
    const auto too_large = [&] {
        return tool_error(shown_path + " is larger than 2 MB; read it with grep or the shell");
    };
    // Turns a large file away before any of it is read. The size is checked again after the read,
    // because the file may have grown or reported a smaller size than it holds.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return too_large();
    auto bytes = read_bytes(path, cancel, kMaxReadBytes);
    if (!bytes) {
        // Replaced by a special file since the look above.
        if (bytes.error().kind == ReadFailure::Kind::special) return special(bytes.error().text);
        return tool_error(bytes.error().text);
    }
    if (bytes->size() > kMaxReadBytes) return too_large();
    const std::string_view data = *bytes;
    if (looks_binary(data)) return tool_error(shown_path + " looks like a binary file");

    // Lines count from 1, and an offset of 0 means the same as none.
    const std::uint64_t first = std::max<std::uint64_t>(offset.value_or(1), 1);
    // No limit gives 2000 lines, 0 gives 1, and 5000 is lowered to 2000. The count is thus at
    // least 1, so an empty window can only mean that the offset lies past the end.
    const std::uint64_t count = !limit        ? kWindowLines
                                : *limit == 0 ? 1
                                              : std::min(*limit, kWindowLines);
    std::string out;
    std::uint64_t total = 0, shown = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (shown == count) {
            // Past the window: only count what is left.
            const auto rest = data.substr(pos);
            total += static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
            // A last line without a line feed counts too: "a\nb" has one line feed but two lines.
            // `rest` is not empty here, since pos is still below the size.
            if (rest.back() != '\n') ++total;
            break;
        }
        const auto nl = data.find('\n', pos);
        std::string_view line = data.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        // A carriage return is dropped only as part of a line ending; one at the very end of the
        // file, with no line feed after it, stays.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ++total;
        if (total >= first) {
            // Invalid UTF-8 was not refused on this path, so the line is converted before it is
            // cut by characters.
            const std::string text = util::utf8_lossy(line);
            out += line_number(total);
            out += '\t';
            out += util::utf8_cut_chars(text, kLineChars);
            out += '\n';
            ++shown;
        }
        pos = nl == std::string_view::npos ? data.size() : nl + 1;
    }
    // Reached by an empty file or an offset past the end. The loop has then walked through every
    // line, so the total is exact.
    if (shown == 0)
        return tool_ok("(no lines from line " + std::to_string(first) + "; the file has " +
                       std::to_string(total) + " lines)");
    // With first 11 and 5 lines shown, last is 15; if the file has 20 lines, the note says 5 more
    // and gives offset 16.
    const std::uint64_t last = first + shown - 1;
    if (total > last)
        out += "\xE2\x80\xA6 " + std::to_string(total - last) + " more lines (use offset " +
               std::to_string(last + 1) + ")\n";
    return tool_ok(std::move(out));
}

ToolOutput write_file(const fs::path& path, const std::string& content,
                      const rt::CancelToken& cancel) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return tool_error(ec.message());
    }
    struct stat st {};
    // Must be looked up before the write, after which the file exists either way. It affects only
    // the wording of the answer.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (auto wec = replace_file_contents(path, content, &cancel))
        return tool_error("Cannot write " + path.string() + ": " + wec.message());
    return tool_ok(std::string(existed ? "Overwrote" : "Created") + " " + path.string() + " (" +
                   std::to_string(content.size()) + " bytes)");
}

ToolOutput edit_file(const fs::path& path, const std::string& old_string,
                     const std::string& new_string, bool replace_all,
                     const rt::CancelToken& cancel) {
    if (old_string.empty()) return tool_error("old_string must not be empty");
    if (old_string == new_string) return tool_error("old_string and new_string are the same");
    auto text = read_text(path, cancel);
    if (!text) return tool_error(text.error());
    // A single CRLF anywhere is enough to allow the converted form.
    const bool crlf = text->find("\r\n") != std::string::npos;
    const auto [old_s, new_s] = adapt_line_endings(crlf, *text, old_string, new_string);
    // Counts the adapted string, the same one that replace_text gets, so the refusals and the
    // reported number fit what is written.
    const std::size_t n = count_occurrences(*text, old_s);
    if (n == 0)
        return tool_error("old_string was not found. Read the file again and copy the exact text.");
    if (n > 1 && !replace_all)
        return tool_error("old_string matches " + std::to_string(n) +
                          " places; add more context or set replace_all");
    if (auto ec =
            replace_file_contents(path, replace_text(*text, old_s, new_s, replace_all), &cancel))
        return tool_error(ec.message());
    const std::size_t done = replace_all ? n : 1;
    return tool_ok("Edited " + path.string() + " (" + std::to_string(done) + " replacement" +
                   (replace_all && n != 1 ? "s" : "") + ")");
}

ToolOutput multi_edit(const fs::path& path, const std::vector<EditRecord>& edits,
                      const rt::CancelToken& cancel) {
    if (edits.empty()) return tool_error("edits must not be empty");
    auto text = read_text(path, cancel);
    if (!text) return tool_error(text.error());
    const bool crlf = text->find("\r\n") != std::string::npos;
    // Each edit works on the result of the ones before it: with "a" to "b" and then "b" to "c",
    // the text "a" ends as "c". The line ending flag stays that of the file as it was read.
    std::string work = std::move(*text);
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const EditRecord& e = edits[k];
        const std::string num = "Edit " + std::to_string(k + 1) + ": ";
        if (e.old_string.empty() || e.old_string == e.new_string)
            return tool_error(num + "old_string must be non-empty and differ from new_string");
        const auto [old_s, new_s] = adapt_line_endings(crlf, work, e.old_string, e.new_string);
        const std::size_t n = count_occurrences(work, old_s);
        // True even after earlier edits succeeded, because they changed only `work` and the file
        // is written after the loop.
        if (n == 0) return tool_error(num + "old_string was not found. Nothing was changed.");
        if (n > 1 && !e.replace_all)
            return tool_error(num + "old_string matches " + std::to_string(n) +
                              " places; add context or set replace_all. Nothing was changed.");
        work = replace_text(work, old_s, new_s, e.replace_all);
    }
    if (auto ec = replace_file_contents(path, work, &cancel)) return tool_error(ec.message());
    return tool_ok("Applied " + std::to_string(edits.size()) + " edit" +
                   (edits.size() != 1 ? "s" : "") + " to " + path.string());
}

}  // namespace vantrel::tools::files
