// Full-text search over every stored message (the messages_fts index).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct SearchHit {
    std::string session_id;
    std::string session_title;
    std::string role;
    std::string snippet;  // matched phrases in [brackets], " … " where cut
    std::int64_t created_at = 0;
    bool operator==(const SearchHit&) const = default;
};

inline constexpr std::size_t kMaxSearchTerms = 8;

// The query as FTS5 phrases: pieces split at white space, double quotes removed, empty
// pieces dropped, the first 8 each wrapped in double quotes, joined by one blank. Whatever the
// user types, the text is only ever phrases; empty when no term remains.
std::string quote_fts_terms(std::string_view query);

// Best match first, at most limit hits; an empty query gives no hits without a query.
Result<std::vector<SearchHit>> search_messages(core::Db& db, std::string_view query,
                                               std::int64_t limit);
Result<std::vector<SearchHit>> search_messages(const core::Core& core, std::string_view query,
                                               std::int64_t limit);

// sessionId, sessionTitle, role, snippet, createdAt.
nlohmann::ordered_json write_search_hit(const SearchHit& h);

// "[title] (id) role: snippet", one line per hit.
std::vector<std::string> format_search_hits(const std::vector<SearchHit>& hits);

}  // namespace vantrel::store
