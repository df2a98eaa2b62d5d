// HTML to text for the model: whole pages (web_fetch) and one-line fragments (search
// results). Pure functions; every step is one linear pass.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::tools::web {

// Scripts, styles and head gone, block ends as line breaks, tags removed, the six common
// named references decoded, lines trimmed, at most one empty line in a row.
std::string html_to_plain_text(std::string_view html);
// "&#NNN;" and "&#xHHH;" decoded; references to non-characters removed.
std::string decode_numeric_refs(std::string_view text);
// Both of the above, then white space runs collapsed to single blanks.
std::string clean_html_fragment(std::string_view html);
// The readable text of a page: "# {title}\n\n{content}", the article or main element when it
// has enough text, navigation, header, footer, aside and form blocks left out.
std::string html_to_text(std::string_view page);

}  // namespace vantrel::tools::web
