/*
 * Turns gallery filters into query pairs and passes them with a path to a reader supplied by the
 * caller. Both fetch functions return the reader's result directly, errors included.
 */
#include "schedule/skills_gallery.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::schedule {
namespace {

constexpr std::array<std::string_view, 6> kCategories = {"research", "writing", "image",
                                                         "slides",   "video",   "webpage"};
constexpr std::array<std::string_view, 2> kSorts = {"popular", "latest"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view v) {
    // The comparison is exact, so "Latest" or " latest" does not match and the filter is left out.
    return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

QueryPairs gallery_query(const GalleryQuery& query) {
    QueryPairs pairs{{"limit", std::to_string(kGalleryPageSize)}};
    if (query.q) {
        // Trimming comes before cutting, so surrounding spaces don't use up the limit, and the cut
        // counts characters so that a multibyte one isn't split.
        std::string_view q = util::utf8_cut_chars(util::trim(*query.q), kMaxGalleryQueryChars);
        if (!q.empty()) pairs.emplace_back("q", std::string(q));
    }
    if (query.category && one_of(kCategories, *query.category)) {
        pairs.emplace_back("category", *query.category);
    }
    if (query.sort && one_of(kSorts, *query.sort)) pairs.emplace_back("sort", *query.sort);
    // An overlong cursor is dropped whole rather than shortened, since part of a cursor would be a
    // different value.
    if (query.cursor && !query.cursor->empty() && query.cursor->size() <= kMaxGalleryCursorBytes) {
        pairs.emplace_back("cursor", *query.cursor);
    }
    return pairs;
}

Result<nlohmann::ordered_json> gallery_skills(const SkillsReader& read, const GalleryQuery& query) {
    return read(kGalleryPath, gallery_query(query));
}

Result<nlohmann::ordered_json> gallery_skill(const SkillsReader& read, std::string_view slug) {
    return read(std::string(kGalleryPath) + std::string(slug), {});
}

}  // namespace vantrel::schedule
