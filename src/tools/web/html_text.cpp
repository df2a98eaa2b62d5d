/*
 * Turns HTML into readable text by scanning for tags and references, without building a document
 * tree. One pipeline drops blocks that hold no text, turns block ends into line breaks, strips the
 * remaining tags, decodes named references and tidies white space; numeric references are decoded
 * in a separate pass after it. A page goes through it with its title and main content picked out
 * first, while a fragment is also folded onto one line. The functions share no state and work on
 * byte positions in the text.
 */
#include "tools/web/html_text.hpp"

#include <cstdint>
#include <vector>

#include "tools/web/scan.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::web {
namespace {

// `from` must not be empty: the scan moves on by its length. Inserted text is not searched again,
// since matching goes on in the input.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (std::size_t p = s.find(from); p != npos; p = s.find(from, i)) {
        out.append(s, i, p - i);
        out += to;
        i = p + from.size();
    }
    out.append(s, i);
    return out;
}

// Needs the blocks in ascending order and without overlap, because `i` only moves forward through
// the text.
std::string remove_blocks(std::string_view s, const std::vector<std::string>& names,
                          std::string_view with) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (auto [b, e] : lazy_blocks(s, names)) {
        out.append(s.substr(i, b - i));
        out += with;
        i = e;
    }
    out.append(s.substr(i));
    return out;
}

// "<\s*(br|/p|/div|/li|/h[1-6]|/tr|/section|/article)\s*/?>" at pos: its end.
std::optional<std::size_t> break_tag_at(std::string_view s, std::size_t pos) {
    std::size_t i = pos + 1;
    while (std::size_t n = space_at(s, i)) i += n;
    // Each name looked for starts with "b" or "/", so most other tags are turned away before the
    // comparisons.
    if (i >= s.size() || (s[i] != '/' && s[i] != 'b' && s[i] != 'B')) return std::nullopt;
    static const char* const kNames[] = {"br", "/p", "/div", "/li", "/tr", "/section", "/article"};
    std::optional<std::size_t> e;
    // No name is a prefix of another, so the first hit decides. A longer tag such as "</pre>" hits
    // "/p" here and is refused below, where "r" is neither "/" nor ">".
    for (const char* n : kNames) {
        if ((e = ci_at(s, i, n))) break;
    }
    if (!e) {
        auto h = ci_at(s, i, "/h");
        if (h && *h < s.size() && s[*h] >= '1' && s[*h] <= '6') e = *h + 1;
    }
    if (!e) return std::nullopt;
    i = *e;
    while (std::size_t n = space_at(s, i)) i += n;
    if (i < s.size() && s[i] == '/') ++i;
    if (i < s.size() && s[i] == '>') return i + 1;
    return std::nullopt;
}

// Index of the end of a run of white space starting at i.
std::size_t space_run_end(std::string_view s, std::size_t i) {
    while (std::size_t n = space_at(s, i)) i += n;
    return i;
}

}  // namespace

// The order of the steps matters. Line-breaking tags go before the general removal, which would
// delete them without a trace, and references are decoded after it, so that escaped markup
// survives as text: "a &lt;b&gt;</p>c" becomes "a <b>", a line break and "c".
std::string html_to_plain_text(std::string_view html) {
    // 1. Blocks whose content is never text.
    std::string s = remove_blocks(html, {"script", "style", "noscript", "svg", "head"}, " ");
    // 2. Line-breaking tags.
    {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        for (std::size_t p = s.find('<'); p != npos;) {
            if (auto e = break_tag_at(s, p)) {
                out.append(s, i, p - i);
                out += '\n';
                i = *e;
                p = s.find('<', i);
            } else {
                // Only `p` moves on: the tag stays in the uncopied part and reaches the next step
                // unchanged.
                p = s.find('<', p + 1);
            }
        }
        out.append(s, i);
        s = std::move(out);
    }
    // 3. Every other tag: "<" up to the next ">".
    {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        for (std::size_t p = s.find('<'); p != npos; p = s.find('<', i)) {
            const std::size_t gt = s.find('>', p + 1);
            // A "<" with no ">" after it is no tag, so the rest, as in "a < b", is kept.
            if (gt == npos) break;
            out.append(s, i, p - i);
            i = gt + 1;
        }
        out.append(s, i);
        s = std::move(out);
    }
    // 4. Named references, in this order ("&amp;lt;" ends as "<").
    s = replace_all(std::move(s), "&nbsp;", " ");
    s = replace_all(std::move(s), "&amp;", "&");
    s = replace_all(std::move(s), "&lt;", "<");
    s = replace_all(std::move(s), "&gt;", ">");
    s = replace_all(std::move(s), "&quot;", "\"");
    s = replace_all(std::move(s), "&#39;", "'");
    // 5. Lines trimmed.
    {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        while (true) {
            const std::size_t nl = s.find('\n', i);
            std::string_view line = std::string_view(s).substr(i, nl == npos ? npos : nl - i);
            out += util::trim(line);
            if (nl == npos) break;
            out += '\n';
            i = nl + 1;
        }
        s = std::move(out);
    }
    // 6. "\n\s*\n\s*\n+" -> two line breaks: a white space run from a line break that holds
    // three or more of them, up to its last one.
    {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        for (std::size_t p = s.find('\n'); p != npos;) {
            const std::size_t run_end = space_run_end(s, p);
            std::size_t breaks = 0, last = p;
            for (std::size_t k = p; k < run_end; ++k) {
                if (s[k] == '\n') {
                    ++breaks;
                    last = k;
                }
            }
            // For "a", four line breaks and "b", `last` is the fourth, so two are written and
            // copying resumes at "b". A run of one or two breaks stays uncopied here and goes out
            // unchanged later.
            if (breaks >= 3) {
                out.append(s, i, p - i);
                out += "\n\n";
                i = last + 1;
            }
            // A later line break of the same run holds fewer of them.
            p = s.find('\n', run_end);
        }
        out.append(s, i);
        s = std::move(out);
    }
    return std::string(util::trim(s));
}

// Decodes "&#65;" and "&#x41;" to "A". What does not fit the form, such as a reference without its
// semicolon, stays as written.
std::string decode_numeric_refs(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t p = text.find("&#"); p != npos; p = text.find("&#", p + 1)) {
        if (p < i) continue;
        std::size_t k = p + 2;
        bool hex = k < text.size() && text[k] == 'x';
        std::size_t digits = 0;
        std::uint32_t value = 0;
        if (hex) {
            ++k;
            // The digit limits keep `value` within 32 bits: at most 0xFFFFFF here and 9,999,999 in
            // decimal. A longer number fails the semicolon test and stays as text.
            while (k < text.size() && digits < 6 && util::hex_digit(text[k]) >= 0) {
                value = value * 16 + static_cast<std::uint32_t>(util::hex_digit(text[k]));
                ++k;
                ++digits;
            }
        } else {
            while (k < text.size() && digits < 7 && text[k] >= '0' && text[k] <= '9') {
                value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
                ++k;
                ++digits;
            }
        }
        if (digits == 0 || k >= text.size() || text[k] != ';') continue;
        out.append(text.substr(i, p - i));
        // A surrogate or a value above 0x10FFFF has no character: the reference is removed and
        // nothing takes its place.
        if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
            util::utf8_append(out, static_cast<char32_t>(value));
        i = k + 1;
    }
    // `i` is still 0 only when no reference was consumed.
    if (i == 0) return std::string(text);
    out.append(text.substr(i));
    return out;
}

// References are decoded before the folding, so white space they produce folds too: "a&#10;&#10;b"
// gives "a b".
std::string clean_html_fragment(std::string_view html) {
    const std::string text = decode_numeric_refs(html_to_plain_text(html));
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::size_t n = space_at(text, i)) {
            i += n;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && space_at(text, j) == 0) ++j;
        // Writing the space before a word, and not before the first, leaves none at either end.
        if (!out.empty()) out += ' ';
        out.append(text, i, j - i);
        i = j;
    }
    return out;
}

namespace {

std::string plain(std::string_view html) {
    return decode_numeric_refs(html_to_plain_text(html));
}

// Group of "<name\b[^>]*>(.*)</name\s*>" (greedy): from the first opening tag to the last
// closing tag after it.
std::optional<std::string_view> outer_element(std::string_view s, std::string_view name) {
    const std::string open = "<" + std::string(name);
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        if (p + 1 >= s.size() || !may_start_name(s[p + 1])) continue;
        auto e = ci_at(s, p, open);
        // The name must end here, so "<mainframe>" does not count as "<main>".
        if (!e || word_at(s, *e)) continue;
        const std::size_t gt = s.find('>', *e);
        // Giving up is right, since a later opening tag would find no ">" either.
        if (gt == npos) return std::nullopt;
        const Hits closes = find_closing(s, name);
        // Taking the last closing tag spans several elements: with two articles the result runs
        // from inside the first to the end of the second, with the tags between them left for the
        // later stripping.
        const std::size_t k = closes.last_in(gt + 1, s.size());
        if (k == npos) return std::nullopt;
        return s.substr(gt + 1, closes.starts[k] - gt - 1);
    }
    return std::nullopt;
}

// Group of "<title[^>]*>(.*?)</title\s*>".
std::optional<std::string_view> title_of(std::string_view s) {
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        if (p + 1 >= s.size() || !may_start_name(s[p + 1])) continue;
        auto e = ci_at(s, p, "<title");
        if (!e) continue;
        const std::size_t gt = s.find('>', *e);
        if (gt == npos) return std::nullopt;
        const Hits closes = find_closing(s, "title");
        // The first closing tag ends the title, so a second title element further on adds nothing.
        const std::size_t k = closes.first_from(gt + 1);
        if (k == npos) return std::nullopt;
        return s.substr(gt + 1, closes.starts[k] - gt - 1);
    }
    return std::nullopt;
}

}  // namespace

std::string html_to_text(std::string_view page) {
    std::string title;
    // Read from the raw page, because the text conversion drops the whole head block. The trim is
    // needed again as numeric references may have decoded to white space at the ends.
    if (auto t = title_of(page)) title = std::string(util::trim(plain(*t)));
    std::optional<std::string_view> content = outer_element(page, "article");
    if (!content) content = outer_element(page, "main");
    const std::string_view body = content ? *content : page;
    std::string text =
        plain(remove_blocks(body, {"nav", "footer", "aside", "header", "form"}, " "));
    // Under 200 characters the chosen part is taken to miss the real content, so the whole page is
    // converted instead, navigation and footer included.
    if (util::utf8_count(text) < 200) text = plain(page);
    if (title.empty()) return text;
    return "# " + title + "\n\n" + text;
}

}  // namespace vantrel::tools::web
