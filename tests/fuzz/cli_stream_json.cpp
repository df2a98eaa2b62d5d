// One line of a coding CLI's stream-json output: the line reader's fast JSON parser against
// the general reader (same acceptance, same values), and the terminal-line cleaner.
//
// Fuzzed: 10,000,000 executions on 2026-12-17 (2 workers of 5,000,000 on one corpus, after the two
// faults it found earlier were mended; make fuzz, ASan and UBSan), no finding.
#include <string>

#include <nlohmann/json.hpp>

#include "cli/line_json.hpp"
#include "cli/lines.hpp"
#include "harness.hpp"
#include "util/json_parse.hpp"
#include "util/utf8.hpp"

namespace {

using vantrel::cli::JsonNode;

nlohmann::json to_json(const JsonNode& n) {
    switch (n.kind()) {
        case JsonNode::Kind::missing:
            vantrel::fuzz::broken("missing node inside a parsed line");
        case JsonNode::Kind::null:
            return nullptr;
        case JsonNode::Kind::boolean:
            return n.is_true();
        case JsonNode::Kind::integer:
            return n.int_value();
        case JsonNode::Kind::unsigned_integer:
            return n.uint_value();
        case JsonNode::Kind::real:
            return n.number();
        case JsonNode::Kind::string:
            return std::string(n.str());
        case JsonNode::Kind::array: {
            auto out = nlohmann::json::array();
            for (auto v : n) out.push_back(to_json(v));
            return out;
        }
        case JsonNode::Kind::object: {
            auto out = nlohmann::json::object();
            for (auto v : n) out[std::string(v.key())] = to_json(v);
            return out;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    std::string_view line = fuzz::as_text(data, size);
    (void)cli::clean_terminal_line(line);
    // The line reader refuses ill-formed UTF-8 before any parse.
    if (!util::utf8_valid(line)) return 0;

    cli::LineJson doc;
    bool accepted = doc.parse(line);
    auto general = util::parse_json(line, 900);  // well inside the line parser's own limit
    if (general) {
        FUZZ_CHECK(accepted);
        FUZZ_CHECK(to_json(doc.root()) == *general);
    } else if (general.error().message.starts_with("Invalid JSON")) {
        FUZZ_CHECK(!accepted);
    }
    return 0;
}
