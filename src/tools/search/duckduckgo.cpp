// DuckDuckGo's key-less result pages: each page through the system's curl first, then
// through our own client; links unwrapped from the service's redirects, ads dropped.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <boost/url.hpp>

#include "core/endpoints.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "tools/search/search.hpp"
#include "tools/web/html_text.hpp"
#include "tools/web/scan.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::search {
namespace {

using web::Hits;
using web::npos;

constexpr const char* kDomain = "duckduckgo.com";

struct PageResponse {
    int status = 0;
    std::string body;
};

struct LinkMatch {
    std::string_view href;
    std::size_t start;
    std::string_view title;
};

// Everything the patterns of one page kind look for, found once per page.
struct PageIndex {
    std::string_view s;
    std::vector<std::size_t> quotes, gts;
    Hits opens, hrefs, classes, snippets, close_a, close_div, close_td;
};

std::size_t first_close(const PageIndex& ix, std::size_t from, ResultPageKind kind,
                        std::size_t& end) {
    std::size_t best = npos;
    auto consider = [&](const Hits& h) {
        std::size_t i = h.first_from(from);
        if (i != npos && h.starts[i] < best) {
            best = h.starts[i];
            end = h.ends[i];
        }
    };
    if (kind == ResultPageKind::html) {
        consider(ix.close_a);
        consider(ix.close_div);
    }
    consider(ix.close_td);
    return best;
}

// One leftmost match of the link pattern at or after `from`.
std::optional<LinkMatch> next_link(const PageIndex& ix, ResultPageKind kind, std::size_t& from) {
    const std::string_view s = ix.s;
    for (std::size_t oi = ix.opens.first_from(from); oi != npos && oi < ix.opens.starts.size();) {
        const std::size_t p = ix.opens.starts[oi];
        const std::size_t g1 = web::next_of(ix.gts, p + 2);
        if (g1 == npos) return std::nullopt;
        // href=" candidates inside the opening tag, last first (the greedy [^>]*).
        std::size_t hi = g1 >= 6 ? ix.hrefs.last_in(p + 2, g1 - 5) : npos;
        for (; hi != npos; hi = hi == 0 ? npos : hi - 1) {
            const std::size_t h = ix.hrefs.starts[hi];
            if (h < p + 2) break;
            const std::size_t h_end = ix.hrefs.ends[hi];
            const std::size_t d = web::next_of(ix.quotes, h_end);
            if (d == npos || d == h_end) continue;
            const std::size_t g2 = web::next_of(ix.gts, d + 1);
            if (g2 == npos) continue;
            if (kind == ResultPageKind::html) {
                // class="result__a" must end before the href.
                const std::size_t ci = ix.classes.last_in(p + 2, h + 1);
                bool found = false;
                for (std::size_t k = ci; k != npos; k = k == 0 ? npos : k - 1) {
                    if (ix.classes.starts[k] < p + 2) break;
                    if (ix.classes.ends[k] <= h) {
                        found = true;
                        break;
                    }
                }
                // The last usable href has none before it: no match inside this tag.
                if (!found) break;
            } else {
                // class='result-link' between the href's end and the tag's end.
                const std::size_t ki = ix.classes.first_from(d + 1);
                if (ki == npos || ix.classes.ends[ki] > g2) continue;
            }
            const std::size_t ei = ix.close_a.first_from(g2 + 1);
            if (ei == npos) continue;
            from = ix.close_a.ends[ei];
            return LinkMatch{s.substr(h_end, d - h_end), p,
                             s.substr(g2 + 1, ix.close_a.starts[ei] - g2 - 1)};
        }
        // Every later "<a" inside the same tag fails the same way.
        oi = ix.opens.first_from(g1);
    }
    return std::nullopt;
}

PageIndex index_page(std::string_view s, ResultPageKind kind) {
    PageIndex ix;
    ix.s = s;
    ix.quotes = web::find_byte(s, '"');
    ix.gts = web::find_byte(s, '>');
    ix.opens = web::find_literal(s, "<a");
    ix.hrefs = web::find_literal(s, "href=\"");
    const bool html = kind == ResultPageKind::html;
    ix.classes = web::find_literal(s, html ? "class=\"result__a\"" : "class='result-link'");
    ix.snippets =
        web::find_literal(s, html ? "class=\"result__snippet\"" : "class='result-snippet'");
    ix.close_a = web::find_literal(s, "</a>");
    if (html) ix.close_div = web::find_literal(s, "</div>");
    ix.close_td = web::find_literal(s, "</td>");
    return ix;
}

// The snippet group of the first snippet match inside [a, b).
std::string_view snippet_in(const PageIndex& ix, ResultPageKind kind, std::size_t a,
                            std::size_t b) {
    const std::size_t si = ix.snippets.first_from(a);
    if (si == npos || ix.snippets.ends[si] > b) return {};
    const std::size_t g = web::next_of(ix.gts, ix.snippets.ends[si]);
    if (g == npos || g >= b) return {};
    std::size_t end = 0;
    const std::size_t c = first_close(ix, g + 1, kind, end);
    if (c == npos || end > b) return {};
    return ix.s.substr(g + 1, c - g - 1);
}

std::optional<std::filesystem::path> find_curl() {
    if (::access("/usr/bin/curl", X_OK) == 0) return std::filesystem::path("/usr/bin/curl");
    return platform::find_program("curl");
}

std::optional<std::uint16_t> parse_status(std::string_view t) {
    t = util::trim(t);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::optional<PageResponse> run_curl(const std::filesystem::path& curl, const std::string& query,
                                     const std::string& url, const rt::CancelToken& cancel) {
    platform::ProcessSpec spec;
    spec.argv = {curl.string(),      "-s",         "-S",
                 "--max-time",       "20",         "-A",
                 kBrowserUserAgent,  "-w",         "\n%{http_code}",
                 "--data-urlencode", "q=" + query, url};
    spec.stdin_io = platform::Io::null;
    spec.stderr_io = platform::Io::null;
    auto proc = platform::Process::spawn(spec);
    if (!proc) return std::nullopt;
    auto got = proc->collect(rt::after(std::chrono::seconds(25)), &cancel);
    if (!got) {
        proc->kill_tree();
        return std::nullopt;
    }
    const std::string out = util::utf8_lossy(got->out);
    const std::size_t nl = out.rfind('\n');
    if (nl == std::string::npos) return std::nullopt;
    auto status = parse_status(std::string_view(out).substr(nl + 1));
    if (!status) return std::nullopt;
    return PageResponse{*status, out.substr(0, nl)};
}

std::optional<PageResponse> post_search_form(const net::HttpClient& client,
                                             const std::string& query, const std::string& url,
                                             const rt::CancelToken& cancel) {
    net::HttpClientRequest req;
    req.url = url;
    req.form({{"q", query}});
    req.cancel = cancel;
    auto resp = client.send(std::move(req));
    if (!resp) return std::nullopt;
    return PageResponse{resp->status(), util::utf8_lossy(resp->body)};
}

std::string form_decode(std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return util::percent_decode(plus);
}

}  // namespace

std::vector<SearchResult> parse_result_page(std::string_view body, ResultPageKind kind) {
    const PageIndex ix = index_page(body, kind);
    std::vector<LinkMatch> links;
    std::size_t from = 0;
    while (auto m = next_link(ix, kind, from)) links.push_back(*m);
    std::vector<SearchResult> out;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::size_t end = i + 1 < links.size() ? links[i + 1].start : body.size();
        const std::string link = unwrap_result_link(links[i].href);
        if (is_ad_link(link) || !link.starts_with("http")) continue;
        out.push_back({web::clean_html_fragment(links[i].title), link,
                       web::clean_html_fragment(snippet_in(ix, kind, links[i].start, end))});
    }
    return out;
}

std::string unwrap_result_link(std::string_view href) {
    std::string text;
    for (std::size_t i = 0; i < href.size();) {
        if (href.substr(i, 5) == "&amp;") {
            text += '&';
            i += 5;
        } else {
            text += href[i++];
        }
    }
    if (text.starts_with("//")) text = "https:" + text;
    auto u = boost::urls::parse_uri(text);
    if (!u || !std::string_view(u->encoded_host()).ends_with(kDomain) ||
        !std::string_view(u->encoded_path()).starts_with("/l/"))
        return text;
    std::string_view q = u->encoded_query();
    while (true) {
        const std::size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == "uddg")
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return text;
}

bool is_ad_link(std::string_view link) {
    return link.find(std::string(kDomain) + "/y.js") != std::string_view::npos ||
           link.find("ad_provider") != std::string_view::npos ||
           link.find("ad_domain") != std::string_view::npos;
}

bool is_bot_check_page(std::string_view body) {
    const std::string lower = util::to_lower(body);
    return lower.find("anomaly") != std::string::npos ||
           lower.find("unusual traffic") != std::string::npos ||
           lower.find("captcha") != std::string::npos;
}

Results duckduckgo_search(const std::string& query, std::uint64_t count,
                          const rt::CancelToken& cancel) {
    net::HttpClientOptions opts;
    opts.user_agent = kBrowserUserAgent;
    opts.timeout = std::chrono::seconds(20);
    const net::HttpClient client(opts);
    const auto curl = find_curl();
    const auto& ep = core::service_endpoints();
    bool blocked = false;
    const std::pair<ResultPageKind, std::string> pages[] = {{ResultPageKind::html, ep.ddg_html},
                                                            {ResultPageKind::lite, ep.ddg_lite}};
    for (const auto& [kind, url] : pages) {
        std::vector<PageResponse> list;
        if (curl)
            if (auto r = run_curl(*curl, query, url, cancel)) list.push_back(std::move(*r));
        if (cancel.cancelled()) return std::unexpected(std::string("Cancelled"));
        if (std::none_of(list.begin(), list.end(), [](const auto& r) { return r.status == 200; }))
            if (auto r = post_search_form(client, query, url, cancel))
                list.push_back(std::move(*r));
        if (cancel.cancelled()) return std::unexpected(std::string("Cancelled"));
        for (const auto& r : list) {
            if (r.status == 200) {
                auto found = parse_result_page(r.body, kind);
                if (!found.empty()) {
                    if (found.size() > count) found.resize(count);
                    return found;
                }
                if (is_bot_check_page(r.body)) {
                    blocked = true;
                } else if (r.body.find("No results") != std::string::npos ||
                           r.body.find("No  results") != std::string::npos) {
                    return std::vector<SearchResult>{};
                }
            } else if (r.status == 202 || r.status == 403) {
                blocked = true;
            } else if (is_bot_check_page(r.body)) {
                blocked = true;
            }
        }
    }
    return std::unexpected(std::string(blocked ? kBotCheckText : kNoResultsText));
}

}  // namespace vantrel::tools::search
