// read_file, write_file, edit_file and multi_edit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>

#include <nlohmann/json.hpp>

#include "tools/files/file_texts.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/safe_write.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::files {
namespace {

using engine::tool_error;
using engine::tool_ok;

constexpr std::uint64_t kWindowLines = 2000;
constexpr std::size_t kLineChars = 2000;

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// Reads the whole file, or at most max_bytes + 1 bytes so that a device without end
// (/dev/zero) cannot fill memory.
std::expected<std::string, std::string> read_bytes(const fs::path& path,
                                                   std::size_t max_bytes = SIZE_MAX - 1) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno_text());
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes) + 1);
    char buf[65536];
    while (out.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string e = errno_text();
            ::close(fd);
            return std::unexpected(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(cannot_read(path, bytes.error()));
    if (!util::utf8_valid(*bytes))
        return std::unexpected(cannot_read(path, "stream did not contain valid UTF-8"));
    return bytes;
}

std::string line_number(std::uint64_t n) {
    std::string s = std::to_string(n);
    if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
    return s;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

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
    if (file_has_crlf && text.find(old_s) == std::string_view::npos) {
        std::string old_crlf = to_crlf(old_s);
        if (text.find(old_crlf) != std::string_view::npos) return {old_crlf, to_crlf(new_s)};
    }
    return {old_s, new_s};
}

}  // namespace

std::vector<EditRecord> parse_edits(const nlohmann::json& edits) {
    std::vector<EditRecord> out;
    if (!edits.is_array()) return out;
    for (const auto& e : edits) {
        EditRecord r;
        if (e.is_object()) {
            auto text = [&](const char* key) {
                auto it = e.find(key);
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
                     std::optional<std::uint64_t> limit) {
    const std::string shown_path = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return tool_error(cannot_read(path, errno_text()));
    if (S_ISDIR(st.st_mode)) return tool_error(shown_path + " is a folder; use list_dir");
    const auto too_large = [&] {
        return tool_error(shown_path + " is larger than 2 MB; read it with grep or the shell");
    };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return too_large();
    auto bytes = read_bytes(path, kMaxReadBytes);
    if (!bytes) return tool_error(bytes.error());
    if (bytes->size() > kMaxReadBytes) return too_large();
    const std::string_view data = *bytes;
    if (looks_binary(data)) return tool_error(shown_path + " looks like a binary file");

    const std::uint64_t first = std::max<std::uint64_t>(offset.value_or(1), 1);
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
            if (rest.back() != '\n') ++total;
            break;
        }
        const auto nl = data.find('\n', pos);
        std::string_view line = data.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ++total;
        if (total >= first) {
            const std::string text = util::utf8_lossy(line);
            out += line_number(total);
            out += '\t';
            out += util::utf8_cut_chars(text, kLineChars);
            out += '\n';
            ++shown;
        }
        pos = nl == std::string_view::npos ? data.size() : nl + 1;
    }
    if (shown == 0)
        return tool_ok("(no lines from line " + std::to_string(first) + "; the file has " +
                       std::to_string(total) + " lines)");
    const std::uint64_t last = first + shown - 1;
    if (total > last)
        out += "\xE2\x80\xA6 " + std::to_string(total - last) + " more lines (use offset " +
               std::to_string(last + 1) + ")\n";
    return tool_ok(std::move(out));
}

ToolOutput write_file(const fs::path& path, const std::string& content) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return tool_error(ec.message());
    }
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (auto wec = replace_file_contents(path, content))
        return tool_error("Cannot write " + path.string() + ": " + wec.message());
    return tool_ok(std::string(existed ? "Overwrote" : "Created") + " " + path.string() + " (" +
                   std::to_string(content.size()) + " bytes)");
}

ToolOutput edit_file(const fs::path& path, const std::string& old_string,
                     const std::string& new_string, bool replace_all) {
    if (old_string.empty()) return tool_error("old_string must not be empty");
    if (old_string == new_string) return tool_error("old_string and new_string are the same");
    auto text = read_text(path);
    if (!text) return tool_error(text.error());
    const bool crlf = text->find("\r\n") != std::string::npos;
    const auto [old_s, new_s] = adapt_line_endings(crlf, *text, old_string, new_string);
    const std::size_t n = count_occurrences(*text, old_s);
    if (n == 0)
        return tool_error("old_string was not found. Read the file again and copy the exact text.");
    if (n > 1 && !replace_all)
        return tool_error("old_string matches " + std::to_string(n) +
                          " places; add more context or set replace_all");
    if (auto ec = replace_file_contents(path, replace_text(*text, old_s, new_s, replace_all)))
        return tool_error(ec.message());
    const std::size_t done = replace_all ? n : 1;
    return tool_ok("Edited " + path.string() + " (" + std::to_string(done) + " replacement" +
                   (replace_all && n != 1 ? "s" : "") + ")");
}

ToolOutput multi_edit(const fs::path& path, const std::vector<EditRecord>& edits) {
    if (edits.empty()) return tool_error("edits must not be empty");
    auto text = read_text(path);
    if (!text) return tool_error(text.error());
    const bool crlf = text->find("\r\n") != std::string::npos;
    std::string work = std::move(*text);
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const EditRecord& e = edits[k];
        const std::string num = "Edit " + std::to_string(k + 1) + ": ";
        if (e.old_string.empty() || e.old_string == e.new_string)
            return tool_error(num + "old_string must be non-empty and differ from new_string");
        const auto [old_s, new_s] = adapt_line_endings(crlf, work, e.old_string, e.new_string);
        const std::size_t n = count_occurrences(work, old_s);
        if (n == 0) return tool_error(num + "old_string was not found. Nothing was changed.");
        if (n > 1 && !e.replace_all)
            return tool_error(num + "old_string matches " + std::to_string(n) +
                              " places; add context or set replace_all. Nothing was changed.");
        work = replace_text(work, old_s, new_s, e.replace_all);
    }
    if (auto ec = replace_file_contents(path, work)) return tool_error(ec.message());
    return tool_ok("Applied " + std::to_string(edits.size()) + " edit" +
                   (edits.size() != 1 ? "s" : "") + " to " + path.string());
}

}  // namespace vantrel::tools::files
