// The public skills gallery of the account service: a page of the catalogue, or one skill
// by its slug. Arguments out of range are dropped, never refused; the service's answer is
// handed on unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::schedule {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Reads one gallery path with its query (the account client's anonymous reader, which
// lives above this folder and is handed in by the caller).
using SkillsReader =
    std::function<Result<nlohmann::ordered_json>(std::string_view path, const QueryPairs& query)>;

inline constexpr std::string_view kGalleryPath = "/api/skills/";
inline constexpr std::size_t kGalleryPageSize = 24;
inline constexpr std::size_t kMaxGalleryQueryChars = 100;
inline constexpr std::size_t kMaxGalleryCursorBytes = 500;

struct GalleryQuery {
    std::optional<std::string> q;
    std::optional<std::string> category;
    std::optional<std::string> sort;
    std::optional<std::string> cursor;
};

// limit, then q (trimmed, first 100 characters, when not empty), category and sort (when
// one of the accepted values exactly), cursor (when 1 to 500 bytes), in that order.
QueryPairs gallery_query(const GalleryQuery& query);

Result<nlohmann::ordered_json> gallery_skills(const SkillsReader& read, const GalleryQuery& query);
// The slug goes into the path as given; the reader refuses one it does not admit.
Result<nlohmann::ordered_json> gallery_skill(const SkillsReader& read, std::string_view slug);

}  // namespace vantrel::schedule
