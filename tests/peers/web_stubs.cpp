/*
 * Builds search result pages, JSON answers and image answers as strings or Json values, and wraps
 * bodies into StubReply objects for a stub server to send. The page builders turn each StubHit
 * into markup whose links come from link_for(), which percent-encodes the target into a redirect.
 * The functions share no state, so they can be called in any order and from any thread.
 */
#include "peers/web_stubs.hpp"

#include <cstdio>

namespace vantrel::peers {
namespace {

// Keeps letters, digits and "-_.~" and writes each other byte as % and two hex digits, so "a&b"
// becomes "a%26b". The loop variable is unsigned because isalnum() must not be given a negative
// value, which a UTF-8 byte could be as a plain char.
std::string percent(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string b64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, which would wrap for an input shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += t[v & 63];
    }
    // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
    // "TWE=". With nothing left over, or an empty input, neither branch runs.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string link_for(const StubHit& h) {
    // The link goes into an HTML attribute, so its own ampersand is written as &amp;, while those
    // of the target are percent-encoded and stay inside one parameter.
    if (h.ad) return "https://duckduckgo.com/y.js?ad_domain=shop.example&amp;u3=" + percent(h.url);
    return ddg_redirect(h.url);
}

}  // namespace

std::string ddg_redirect(const std::string& target) {
    // The link has no scheme, so a reader of the page has to supply one before fetching it.
    return "//duckduckgo.com/l/?uddg=" + percent(target) + "&amp;rut=0f1e2d";
}

std::string ddg_html_page(const std::vector<StubHit>& hits) {
    std::string out =
        "<!DOCTYPE html><html><head><title>q at DuckDuckGo</title></head><body><div "
        "id=\"links\" class=\"results\">\n";
    // Title and snippet go in as they are, so markup and entities in them reach the parser. No
    // hits give an empty results container, which differs from ddg_no_results_page().
    for (const auto& h : hits) {
        out +=
            "<div class=\"result results_links results_links_deep web-result\">\n"
            "  <div class=\"links_main links_deep result__body\">\n"
            "    <h2 class=\"result__title\">\n"
            "      <a rel=\"nofollow\" class=\"result__a\" href=\"" +
            link_for(h) + "\">" + h.title +
            "</a>\n    </h2>\n"
            "    <a class=\"result__snippet\" href=\"" +
            link_for(h) + "\">" + h.snippet + "</a>\n  </div>\n</div>\n";
    }
    return out + "</div></body></html>";
}

std::string ddg_lite_page(const std::vector<StubHit>& hits) {
    std::string out = "<html><body><table>\n";
    for (const auto& h : hits) {
        // Each hit takes two table rows, the link first and then the snippet, so a parser has to
        // pair them by order. The printed number is 1 for each hit.
        out += "<tr><td valign=\"top\">1.&nbsp;</td><td><a rel=\"nofollow\" href=\"" + link_for(h) +
               "\" class='result-link'>" + h.title +
               "</a></td></tr>\n"
               "<tr><td>&nbsp;</td><td class='result-snippet'>" +
               h.snippet + "</td></tr>\n";
    }
    return out + "</table></body></html>";
}

std::string ddg_no_results_page() {
    return "<html><body><div class=\"no-results\">No  results.</div></body></html>";
}

std::string ddg_bot_check_page() {
    return "<html><body><form id=\"challenge-form\">Unfortunately, bots use DuckDuckGo too. "
           "Please complete the following challenge (anomaly-modal).</form></body></html>";
}

StubReply html_reply(int status, std::string body) {
    StubReply r;
    r.status = status;
    r.content_type = "text/html; charset=UTF-8";
    r.chunks = {std::move(body)};
    return r;
}

StubReply json_reply(int status, const Json& body) {
    StubReply r;
    r.status = status;
    r.content_type = "application/json";
    // dump() throws if a string in the body is not valid UTF-8.
    r.chunks = {body.dump()};
    return r;
}

Json brave_answer(const std::vector<StubHit>& hits) {
    // Starts as an array so that no hits give [] and not null.
    Json results = Json::array();
    for (const auto& h : hits)
        results.push_back({{"title", h.title},
                           {"url", h.url},
                           {"description", h.snippet},
                           {"type", "search_result"}});
    return {{"type", "search"},
            {"query", {{"original", "q"}}},
            {"web", {{"type", "search"}, {"results", results}}}};
}

Json content_answer(const std::vector<StubHit>& hits) {
    Json results = Json::array();
    for (const auto& h : hits)
        results.push_back(
            {{"title", h.title}, {"url", h.url}, {"content", h.snippet}, {"score", 0.9}});
    return {{"query", "q"}, {"results", results}};
}

Json openai_image_b64(const std::string& bytes) {
    // The explicit array keeps "data" a list although it holds a single object.
    return {{"created", 1700000000}, {"data", Json::array({{{"b64_json", b64(bytes)}}})}};
}

Json openai_image_url(const std::string& url) {
    return {{"created", 1700000000}, {"data", Json::array({{{"url", url}}})}};
}

}  // namespace vantrel::peers
