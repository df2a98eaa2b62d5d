#include "computer/exec_line.hpp"

#include <cstring>

namespace vantrel::computer {

std::string unescape_desktop_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 1 >= raw.size()) break;  // a backslash that ends the value is dropped
        switch (const char c = raw[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(c);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> shell_words(std::string_view s) {
    // First the line is cut into tokens that keep their quotes and backslashes, then each
    // token is unquoted.
    std::vector<std::string> tokens;
    std::optional<std::string> token;
    auto ensure = [&]() -> std::string& {
        if (!token) token.emplace();
        return *token;
    };
    auto delimit = [&] {
        if (token) tokens.push_back(std::move(*token));
        token.reset();
    };
    char quote = 0;        // ' " \ or # while inside one
    bool escaped = false;  // the character before ends an odd run of backslashes
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == '\\') {
            if (c != '\n') ensure().append({'\\', c});  // a backslash and a line end vanish
            quote = 0;
        } else if (quote == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            quote = 0;
            if (i >= s.size()) break;
        } else if (quote) {
            if (c == quote && !(quote == '"' && escaped)) quote = 0;
            ensure().push_back(c);
        } else if (c == '\n') {
            delimit();
        } else if (c == ' ' || c == '\t') {
            if (token && !token->empty()) delimit();
        } else if (c == '\'' || c == '"') {
            ensure().push_back(c);
            quote = c;
        } else if (c == '\\') {
            quote = c;
        } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\n')) {
            quote = c;  // a comment, up to the line end (not after a tab)
        } else {
            ensure().push_back(c);
        }
        escaped = c == '\\' ? !escaped : false;
    }
    delimit();
    if ((quote && quote != '#') || tokens.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& t : tokens) {
        std::string word;
        for (std::size_t i = 0; i < t.size();) {
            const char c = t[i];
            if (c == '\\') {
                if (i + 1 < t.size() && t[i + 1] != '\n') word.push_back(t[i + 1]);
                i += 2;
            } else if (c == '\'') {
                const auto end = t.find('\'', i + 1);
                if (end == std::string::npos) return std::nullopt;
                word.append(t, i + 1, end - i - 1);
                i = end + 1;
            } else if (c == '"') {
                for (++i;; ++i) {
                    if (i >= t.size()) return std::nullopt;
                    if (t[i] == '"') break;
                    if (t[i] == '\\' && i + 1 < t.size() && std::strchr("\"\\`$\n", t[i + 1])) ++i;
                    word.push_back(t[i]);
                }
                ++i;
            } else {
                word.push_back(c);
                ++i;
            }
        }
        out.push_back(std::move(word));
    }
    return out;
}

namespace {

// A value as a shell reads it back as one word: in single quotes, each ' written '\''.
std::string single_quoted(std::string_view v) {
    std::string out = "'";
    for (const char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec,
                                                       const ExecFields& fields) {
    // The line must read as it is written (what the launcher checks when it loads the
    // entry), and again once its field codes are replaced in the text.
    const auto written = shell_words(exec);
    if (!written || written->front().empty()) return std::nullopt;
    std::string line;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 >= exec.size()) {
            line.push_back(exec[i]);
            continue;
        }
        // A percent sign takes the character after it, whatever it is: the files and
        // addresses to open (none here), the deprecated codes and any other character
        // stand for nothing.
        switch (exec[++i]) {
            case '%':
                line.push_back('%');
                break;
            case 'i':
                if (fields.icon) line += "--icon " + single_quoted(*fields.icon);
                break;
            case 'c':
                if (fields.name) line += single_quoted(*fields.name);
                break;
            case 'k':
                if (fields.location) line += single_quoted(*fields.location);
                break;
            default:
                break;
        }
    }
    auto out = shell_words(line);
    if (!out || out->front().empty()) return std::nullopt;
    return out;
}

std::string command_text(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out.push_back(' ');
        const bool plain =
            !a.empty() && a.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos;
        if (plain) {
            out += a;
            continue;
        }
        out.push_back('"');
        for (const char c : a) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

}  // namespace vantrel::computer
