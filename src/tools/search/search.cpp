/*
 * Answers a search query with numbered text for the model. web_search trims and checks the query,
 * lets search_provider choose from the settings and the stored keys, and calls that provider. The
 * Brave, Tavily and SearXNG functions build a request and leave sending, status checks and JSON
 * reading to request_results, which yields SearchResult values. When one of those three fails, the
 * same query goes to duckduckgo_search and the answer opens with the first error. Errors travel as
 * plain strings, and the exact text "Cancelled" stops that second attempt.
 */
#include "tools/search/search.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/secrets.hpp"
#include "net/http_client.hpp"
#include "tools/args.hpp"
#include "tools/tool_body.hpp"
#include "tools/web/html_text.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::search {
namespace {

using json = nlohmann::json;

net::HttpClient search_http_client() {
    net::HttpClientOptions opts;
    opts.user_agent = kBrowserUserAgent;
    opts.timeout = std::chrono::seconds(20);
    return net::HttpClient(opts);
}

// An item without a string title and url is dropped, while a missing description just leaves the
// snippet empty. Title and description go through clean_html_fragment, whereas
// parse_content_result takes its text as it comes.
std::optional<SearchResult> parse_brave_result(const json& v) {
    if (!v.is_object() || !v.contains("title") || !v["title"].is_string() || !v.contains("url") ||
        !v["url"].is_string())
        return std::nullopt;
    SearchResult r;
    r.title = web::clean_html_fragment(v["title"].get<std::string>());
    r.url = v["url"].get<std::string>();
    if (v.contains("description") && v["description"].is_string())
        r.snippet = web::clean_html_fragment(v["description"].get<std::string>());
    return r;
}

// Serves both Tavily and SearXNG, whose items carry their text under "content". That text is cut
// to 500 because it becomes part of the model's answer.
std::optional<SearchResult> parse_content_result(const json& v) {
    if (!v.is_object() || !v.contains("title") || !v["title"].is_string() || !v.contains("url") ||
        !v["url"].is_string())
        return std::nullopt;
    SearchResult r;
    r.title = std::string(util::trim(v["title"].get<std::string>()));
    r.url = v["url"].get<std::string>();
    if (v.contains("content") && v["content"].is_string())
        r.snippet = std::string(util::utf8_cut_chars(v["content"].get<std::string>(), 500));
    return r;
}

// Sends one request; the error texts carry the provider's label.
Results request_results(net::HttpClientRequest req, const std::string& label,
                        const rt::CancelToken& cancel, bool brave) {
    const net::HttpClient client = search_http_client();
    req.cancel = cancel;
    auto resp = client.send(std::move(req));
    if (!resp) {
        // Returned without the label because web_search compares the whole error with "Cancelled";
        // a prefix would make a cancelled search start again on DuckDuckGo.
        if (resp.error().code == "CANCELLED") return std::unexpected(std::string("Cancelled"));
        return std::unexpected(label + ": " + resp.error().message);
    }
    // Checked before the body is parsed, so a 429 with an HTML page reads "Tavily answered HTTP
    // 429" and not as a JSON error.
    if (resp->status() < 200 || resp->status() > 299)
        return std::unexpected(label + " answered HTTP " + std::to_string(resp->status()));
    // The JSON parser rejects malformed UTF-8, so one bad byte in a snippet would otherwise cost
    // the whole answer.
    auto doc = util::parse_json(util::utf8_lossy(resp->body));
    if (!doc) return std::unexpected(doc.error().message);
    std::vector<SearchResult> out;
    // Points into doc and copies nothing, so doc has to outlive the loop. If it stays null, or is
    // not an array, the result is an empty success, which web_search reports as no results without
    // trying DuckDuckGo.
    const json* list = nullptr;
    if (brave) {
        const json::json_pointer ptr("/web/results");
        // The contains test comes first because operator[] on a non-const json would insert the
        // missing path instead of reporting it.
        if (doc->contains(ptr)) list = &(*doc)[ptr];
    } else if (doc->is_object() && doc->contains("results")) {
        list = &(*doc)["results"];
    }
    if (list && list->is_array()) {
        for (const auto& v : *list) {
            auto r = brave ? parse_brave_result(v) : parse_content_result(v);
            // A malformed item is skipped on its own; the rest of the list still counts.
            if (r) out.push_back(std::move(*r));
        }
    }
    return out;
}

Results brave_search(const std::string& key, const std::string& query, std::uint64_t count,
                     const rt::CancelToken& cancel) {
    net::HttpClientRequest req;
    req.url = core::service_endpoints().brave + "/res/v1/web/search?" +
              net::form_urlencode({{"q", query}, {"count", std::to_string(count)}});
    req.header("X-Subscription-Token", key).header("Accept", "application/json");
    return request_results(std::move(req), "Brave Search", cancel, true);
}

Results tavily_search(const std::string& key, const std::string& query, std::uint64_t count,
                      const rt::CancelToken& cancel) {
    net::HttpClientRequest req;
    req.url = core::service_endpoints().tavily + "/search";
    req.header("Authorization", "Bearer " + key);
    req.json(json{{"query", query}, {"max_results", count}}.dump());
    return request_results(std::move(req), "Tavily", cancel, false);
}

Results searxng_search(const std::string& base, const std::string& query, std::uint64_t count,
                       const rt::CancelToken& cancel) {
    net::HttpClientRequest req;
    req.url = base + "/search?" + net::form_urlencode({{"q", query}, {"format", "json"}});
    auto out = request_results(std::move(req), "SearXNG", cancel, false);
    // The request URL carries no count, so the limit is applied here: 30 hits with a count of 8
    // keep the first 8. The size test keeps resize from padding a short list with blank results.
    if (out && out->size() > count) out->resize(count);
    return out;
}

}  // namespace

// The configured provider wins only if its key or URL is present; otherwise the order is Brave,
// Tavily, SearXNG, DuckDuckGo. For example, "brave" without a Brave key but with a Tavily key
// gives "tavily". An explicit "duckduckgo" is honoured even when keys exist.
std::string search_provider(const core::ToolsConfig& tools, bool brave_key, bool tavily_key) {
    const std::string& p = tools.search_provider;
    if (p == "brave" && brave_key) return "brave";
    if (p == "tavily" && tavily_key) return "tavily";
    if (p == "searxng" && !tools.searxng_url.empty()) return "searxng";
    if (p == "duckduckgo") return "duckduckgo";
    if (brave_key) return "brave";
    if (tavily_key) return "tavily";
    if (!tools.searxng_url.empty()) return "searxng";
    return "duckduckgo";
}

std::string format_search_results(std::string_view provider, std::string_view query,
                                  const std::vector<SearchResult>& results) {
    const std::string head = "\"" + std::string(query) + "\" (" + std::string(provider) + ")";
    if (results.empty()) return "No results for " + head + ".";
    std::string out = "Search results for " + head + ":\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        out += "\n" + std::to_string(i + 1) + ". " + r.title + "\n   " + r.url + "\n";
        if (!r.snippet.empty()) out += "   " + r.snippet + "\n";
    }
    out += "\nUse web_fetch to read a page.";
    return out;
}

std::expected<std::string, std::string> web_search(std::string_view raw_query,
                                                   std::optional<std::uint64_t> count_arg,
                                                   const core::ToolsConfig& tools,
                                                   const rt::CancelToken& cancel) {
    const std::string query(util::trim(raw_query));
    if (query.empty()) return std::unexpected(std::string("query is required"));
    if (util::utf8_count(query) > 400)
        return std::unexpected(std::string("Keep the query under 400 characters"));
    // A missing count means 8, and a given one is forced into 1 to 20: 0 becomes 1 and 50 becomes
    // 20.
    const std::uint64_t count = count_arg ? std::clamp<std::uint64_t>(*count_arg, 1, 20) : 8;
    const auto brave_key = core::get_secret("search-brave-key");
    const auto tavily_key = core::get_secret("search-tavily-key");
    // "brave" or "tavily" comes back only when the matching flag is true, which is what allows the
    // keys to be dereferenced below.
    const std::string provider =
        search_provider(tools, brave_key.has_value(), tavily_key.has_value());
    Results got;
    if (provider == "brave")
        got = brave_search(*brave_key, query, count, cancel);
    else if (provider == "tavily")
        got = tavily_search(*tavily_key, query, count, cancel);
    else if (provider == "searxng")
        got = searxng_search(tools.searxng_url, query, count, cancel);
    else
        got = duckduckgo_search(query, count, cancel);
    if (got) return format_search_results(provider, query, *got);
    // DuckDuckGo is the last resort, so its own failure is final.
    if (provider == "duckduckgo" || got.error() == "Cancelled") return std::unexpected(got.error());
    auto ddg = duckduckgo_search(query, count, cancel);
    if (!ddg) {
        if (ddg.error() == "Cancelled") return std::unexpected(ddg.error());
        // Both causes are kept, the chosen provider's first, so a rejected key is not hidden
        // behind DuckDuckGo's error.
        return std::unexpected(got.error() + ". " + ddg.error());
    }
    // The heading names duckduckgo, the source of these hits, and not the provider that was
    // chosen.
    return "(" + got.error() + "; used DuckDuckGo instead)\n" +
           format_search_results("duckduckgo", query, *ddg);
}

void register_search_tool() {
    register_tool_body("web_search", [](const json& args, const CallContext& ctx) {
        auto out = web_search(str_arg(args, "query"), count_arg(args, "count"), ctx.settings.tools,
                              ctx.run.cancel);
        return out ? model::tool_ok(std::move(*out)) : model::tool_error(std::move(out.error()));
    });
}

}  // namespace vantrel::tools::search
