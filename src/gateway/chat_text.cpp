/*
 * Pure text helpers for the gateway: splitting replies to a length limit, reading chat commands,
 * building keys and fixed replies, and checking or hiding bot tokens. They keep no state and touch
 * neither network nor database, so they can be called from any task. Lengths are counted in
 * characters rather than bytes, and cuts fall between characters.
 */
#include "gateway/chat_text.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::gateway {
namespace {

// Characters of valid UTF-8: every byte that does not continue a sequence starts one.
std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9, and only C3 passes the test, so it
    // counts once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte length of the first `chars` characters of s.
std::size_t bytes_of_chars(std::string_view s, std::size_t chars) {
    std::size_t i = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the start of the first character too many, not right after the last one's
            // lead byte, so trailing continuation bytes are included. For "éa" and one character
            // the result is 2.
            if (chars == 0) break;
            --chars;
        }
        ++i;
    }
    return i;
}

bool only_white_space(std::string_view s) {
    // An empty string has nothing that fails the test and gives true.
    std::size_t i = 0;
    while (i < s.size()) {
        if (!util::is_white_space(util::utf8_next(s, i))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> split_message(std::string_view text, std::size_t limit) {
    // Packs whole lines while they fit. With limit 10, "hello\nworld!\nabc" gives "hello\n" (6)
    // and "world!\nabc" (10), because 6 + 7 would exceed the limit.
    std::vector<std::string> chunks;
    std::string current;
    std::size_t current_chars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The newline stays with its line and counts towards the limit.
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::size_t line_chars = count_chars(line);
        // The second condition avoids an empty chunk when the very first line is already too long.
        if (current_chars + line_chars > limit && current_chars > 0) {
            chunks.push_back(std::move(current));
            current.clear();
            current_chars = 0;
        }
        if (line_chars <= limit) {
            current.append(line);
            current_chars += line_chars;
            continue;
        }
        // A line over the limit is cut into pieces of its own: "abcdefghij" with limit 4 gives
        // "abcd", "efgh" and "ij". The last piece is not joined with the next line.
        while (!line.empty()) {
            std::size_t cut = bytes_of_chars(line, limit);
            chunks.emplace_back(line.substr(0, cut));
            line.remove_prefix(cut);
        }
    }
    if (current_chars > 0 && !only_white_space(current)) chunks.push_back(std::move(current));
    // Callers can rely on at least one chunk, even for empty text.
    if (chunks.empty()) chunks.emplace_back("(empty)");
    return chunks;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = util::utf8_next(text, i);
        // Line breaks and tabs fall in the first range and are removed as well.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
        out.append(text.substr(start, i - start));
    }
    return out;
}

// Splits "/Pair@bot 123" into the name "pair" and the argument "123". Text without a leading
// slash, or with other characters in the name, is no command.
std::optional<ChatCommand> parse_chat_command(std::string_view text) {
    std::string_view t = util::trim(text);
    if (!t.starts_with('/')) return std::nullopt;
    t.remove_prefix(1);
    std::size_t i = 0;
    std::size_t word_end = t.size();
    std::size_t rest_start = t.size();
    while (i < t.size()) {
        std::size_t at = i;
        if (util::is_white_space(util::utf8_next(t, i))) {
            word_end = at;
            rest_start = i;
            break;
        }
    }
    std::string_view word = t.substr(0, word_end);
    // Cuts an addressed command such as "/new@bot" down to its name; without an @, find gives npos
    // and the word stays whole.
    word = word.substr(0, word.find('@'));
    std::string name = util::to_lower(word);
    if (name.empty()) return std::nullopt;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::nullopt;
    }
    return ChatCommand{std::move(name), std::string(util::trim(t.substr(rest_start)))};
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, since an empty text matches at each position and
    // the loop would not end.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}
}  // namespace

std::string adapt_command_hints(std::string_view platform, std::string_view text) {
    std::string out(text);
    // Slack takes a leading slash as a command of its own, so hints shown there use an exclamation
    // mark.
    if (platform != "slack") return out;
    for (std::string_view name : {"new", "stop", "approve", "deny", "status", "help", "pair"}) {
        std::string n(name);
        replace_all(out, " /" + n, " !" + n);
        replace_all(out, "\n/" + n, "\n!" + n);
        // A command at the very start has no space or newline before it, so the two replacements
        // above miss it.
        if (out.starts_with("/" + n)) out[0] = '!';
    }
    return out;
}

// Direct chat 42 on Telegram gives "agent:main:telegram:dm:42". Sessions are stored under this
// text, so changing the format would cut existing chats off from their conversations.
std::string chat_origin_key(std::string_view platform, bool is_direct, std::string_view chat_id) {
    std::string key = "agent:main:";
    key.append(platform).append(is_direct ? ":dm:" : ":group:").append(chat_id);
    return key;
}

std::string platform_display_name(std::string_view platform) {
    if (platform == "telegram") return "Telegram";
    if (platform == "discord") return "Discord";
    if (platform == "slack") return "Slack";
    if (platform == "signal") return "Signal";
    if (platform == "email") return "Email";
    return "Bot";
}

std::string text_or_dash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

std::string status_text(std::string_view engine, const std::optional<std::string>& workdir,
                        bool running) {
    std::string s = "Engine: ";
    s.append(engine).append("\nFolder: ").append(text_or_dash(workdir));
    s.append("\n\nRunning: ").append(running ? "yes" : "no");
    return s;
}

std::string approval_prompt(std::string_view tool, std::string_view summary) {
    std::string s = "Approval needed (";
    s.append(tool).append("):\n").append(summary).append("\n\nReply /approve or /deny");
    return s;
}

// Accepts digits, a colon, then letters, digits, "_" or "-": "12:aB_3" passes, while ":ab", "12:"
// and "1x:ab" do not. A second colon fails too.
bool is_bot_api_token(std::string_view token) {
    std::size_t colon = token.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size()) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (token[i] < '0' || token[i] > '9') return false;
    for (char c : token.substr(colon + 1)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_header_token(std::string_view token) {
    if (token.empty()) return false;
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string redact_secret(std::string text, std::string_view secret) {
    // The check keeps an empty secret away from replace_all, which needs a search text that is not
    // empty.
    if (!secret.empty()) replace_all(text, secret, "<bot token>");
    return text;
}

}  // namespace vantrel::gateway
