/*
 * Turns a request path into an unpacked file with its content type and, for HTML, a policy that
 * admits the page's scripts. serve_asset drives the steps: it normalises the path, finds an entry
 * by binary search, unpacks it with brotli and widens the policy with the hashes stored for that
 * page. The functions keep no state between calls, so each request unpacks its file anew. The
 * tables must be sorted by path, or lookups miss entries that exist.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "util/encoding.hpp"

namespace vantrel::shell {
namespace {

constexpr std::size_t kStep = 4096;

template <typename T>
const T* find_by_path(std::span<const T> items, std::string_view path) {
    // lower_bound gives the first entry not below the path, which may be a later path or the end,
    // so equality is still checked.
    auto it = std::lower_bound(items.begin(), items.end(), path,
                               [](const T& e, std::string_view p) { return e.path < p; });
    if (it == items.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> unpack(const AssetEntry& e) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    // The size is that of the compressed stream, only a first guess at the output; the string
    // grows past it as needed.
    out.reserve(e.size);
    const std::uint8_t* next_in = e.data;
    std::size_t avail_in = e.size;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buf[kStep];
    // The whole stream is offered from the first round, so a decoder that asks for more input has
    // met a truncated entry: the loop ends and the result check below rejects it.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buf;
        std::size_t avail_out = kStep;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out as it writes, so the difference is this round's output:
        // with 1000 bytes of room left, 3096 are appended.
        out.append(reinterpret_cast<const char*>(buf), kStep - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after the stream also mean a damaged entry.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Folders joined by "/", with one leading "/"; empty segments dropped.
std::string table_path(std::string_view raw) {
    std::string path;
    std::size_t i = 0;
    // For "//docs//a/" the result is "/docs/a", and "/" gives an empty path, which the caller maps
    // to the start page.
    while (i <= raw.size()) {
        std::size_t j = raw.find('/', i);
        if (j == std::string_view::npos) j = raw.size();
        if (j > i) {
            path.push_back('/');
            path.append(raw.substr(i, j - i));
        }
        i = j + 1;
    }
    return path;
}

}  // namespace

std::optional<std::string> get_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* e = find_by_path(table.entries, path);
    if (!e) return std::nullopt;
    return unpack(*e);
}

std::vector<CspHash> page_csp_hashes(const AssetTable& table, std::string_view page) {
    std::vector<CspHash> out;
    // A page without hashes of its own is no error: it gets the global ones alone.
    if (const PageHashes* p = find_by_path(table.pages, page))
        out.assign(p->hashes.begin(), p->hashes.end());
    out.insert(out.end(), table.global_hashes.begin(), table.global_hashes.end());
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The dot is part of the suffix, so "x.mjs" does not match ".js". The comparison is
    // case-sensitive: "A.PNG" falls through to the generic type.
    for (const auto& k : kinds)
        if (ends_with(path, k.ext)) return k.type;
    return "application/octet-stream";
}

std::string add_script_sources(std::string_view policy, std::span<const std::string> extra) {
    if (extra.empty()) return std::string(policy);
    std::string add;
    for (const auto& s : extra) add += " " + s;
    std::string p(policy);
    // The sources go at the end of the directive, before its semicolon: "script-src 'self';
    // img-src *" with 'x' added becomes "script-src 'self' 'x'; img-src *".
    std::size_t at = p.find("script-src");
    if (at == std::string::npos) return p + "; script-src 'self'" + add;
    std::size_t end = p.find(';', at);
    if (end == std::string::npos) end = p.size();
    p.insert(end, add);
    return p;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy,
                                       std::span<const std::string> extra_script_sources) {
    std::string_view raw = request_path;
    // Cut before decoding, so an encoded "%3F" stays part of the path instead of starting a query.
    if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
    std::string path = table_path(util::percent_decode(raw));
    if (path.empty()) path = "/index.html";

    // The order decides which file wins: "/docs" prefers "/docs.html" to "/docs/index.html". The
    // last candidate makes an unknown path answer with the start page.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    for (const auto& c : candidates) {
        const AssetEntry* e = find_by_path(table.entries, c);
        if (!e) continue;
        auto body = unpack(*e);
        if (!body) continue;  // a damaged stream counts as missing
        ServedAsset out{c, std::move(*body), std::string(content_type_for(c)), std::nullopt};
        if (ends_with(c, ".html")) {
            std::vector<std::string> sources;
            // Hashes are looked up by the path that answered, not the one requested, so a fallback
            // page carries its own. Style hashes are left out because the sources go into
            // script-src.
            for (const auto& h : page_csp_hashes(table, c))
                if (h.kind == HashKind::script) sources.emplace_back(h.value);
            sources.insert(sources.end(), extra_script_sources.begin(), extra_script_sources.end());
            out.csp = add_script_sources(policy, sources);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace vantrel::shell
