// The web_search tool: Brave, Tavily, SearXNG or DuckDuckGo's key-less pages, with
// DuckDuckGo in place of a keyed provider that fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "rt/cancel.hpp"

namespace vantrel::net {
class HttpClient;
}

namespace vantrel::tools::search {

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0 Safari/537.36";

// One hit, whichever provider it came from. The parsers for the JSON providers fill title and url
// from required fields; an empty snippet is normal and format_search_results then leaves out its
// line.
struct SearchResult {
    std::string title;
    std::string url;
    std::string snippet;
    bool operator==(const SearchResult&) const = default;
};
using Results = std::expected<std::vector<SearchResult>, std::string>;

enum class ResultPageKind { html, lite };

// The answer for the model, or the error text.
std::expected<std::string, std::string> web_search(std::string_view query,
                                                   std::optional<std::uint64_t> count,
                                                   const core::ToolsConfig& tools,
                                                   const rt::CancelToken& cancel);

// Takes only whether each key exists, never the key itself, and its answer depends on nothing but
// the arguments.
std::string search_provider(const core::ToolsConfig& tools, bool brave_key, bool tavily_key);
std::string format_search_results(std::string_view provider, std::string_view query,
                                  const std::vector<SearchResult>& results);

// A cancelled search has to fail with exactly "Cancelled", since web_search compares the text; any
// other error is shown to the model, after the first provider's error if there was one.
Results duckduckgo_search(const std::string& query, std::uint64_t count,
                          const rt::CancelToken& cancel);
std::vector<SearchResult> parse_result_page(std::string_view body, ResultPageKind kind);
std::string unwrap_result_link(std::string_view href);
bool is_ad_link(std::string_view link);
bool is_bot_check_page(std::string_view body);

// The three escaped bytes are the UTF-8 form of a right arrow, written so that the source file's
// encoding does not matter. Keep the space after them: a hex digit there would be read as part of
// the last escape.
inline constexpr const char* kBotCheckText =
    "DuckDuckGo is asking for a bot check right now. Try again in a few minutes, or add a "
    "Brave or Tavily key in Settings \xE2\x86\x92 Tools.";
inline constexpr const char* kNoResultsText =
    "DuckDuckGo did not return results. Try again, or add a Brave or Tavily key in Settings "
    "\xE2\x86\x92 Tools.";

void register_search_tool();

}  // namespace vantrel::tools::search
