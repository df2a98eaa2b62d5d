/*
 * Turns the events of one streamed reply into an AnthropicStreamState and, at the end, into a
 * reply document. An event first tries a fast path for plain text deltas and otherwise is parsed
 * in full; both paths write the same block map, keyed by the event's index. Tool input arrives in
 * fragments that are kept aside until the block's stop event parses them. Finishing consumes the
 * state, so it comes after the last event.
 */
#include "native/anthropic_stream.hpp"

#include "native/json_read.hpp"
#include "native/model_errors.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::native {

using nlohmann::json;

void append_text_field(json& block, const std::string& name, std::string_view piece) {
    // A map entry made by operator[] starts as null; turning it into an object lets text without a
    // start event still be kept.
    if (block.is_null()) block = json::object();
    if (!block.is_object()) return;  // a start event gave a non-object; it takes no members
    auto it = block.find(name);
    if (it != block.end() && it->is_string()) {
        it->get_ref<std::string&>().append(piece);
    } else {
        block[name] = std::string(piece);
    }
}

// Gives an in-stream error the status a failed HTTP response would carry, so
// finish_anthropic_stream can map both alike: "overloaded_error" gives 529, a missing or unlisted
// type 500.
std::uint16_t anthropic_error_status(const json& event) {
    const std::string* type = json_string_at(event, "/error/type");
    if (!type) return 500;
    static const std::pair<std::string_view, std::uint16_t> table[] = {
        {"invalid_request_error", 400}, {"authentication_error", 401}, {"permission_error", 403},
        {"not_found_error", 404},       {"request_too_large", 413},    {"rate_limit_error", 429},
        {"overloaded_error", 529},
    };
    for (const auto& [name, status] : table)
        if (*type == name) return status;
    return 500;
}

namespace {

// Merges one delta into its block. Text and thinking are appended, a signature or compaction
// content replaces the former value, citations collect in an array, and tool input goes to
// partial_inputs instead of the block.
void apply_delta(AnthropicStreamState& s, const TextSink& on_text, std::uint64_t index,
                 const json& delta) {
    json& block = s.blocks[index];  // a delta for an index that never started leaves a block
    if (block.is_null()) block = json::object();
    if (!delta.is_object()) return;
    const std::string* type = json_string_member(delta, "type");
    std::string_view t = type ? std::string_view(*type) : std::string_view{};
    if (t == "text_delta") {
        const std::string* piece = json_string_member(delta, "text");
        std::string_view p = piece ? std::string_view(*piece) : std::string_view{};
        append_text_field(block, "text", p);
        // An empty piece still creates the "text" member above, but the sink is not called for it.
        if (!p.empty() && on_text) on_text(p);
    } else if (t == "thinking_delta") {
        const std::string* piece = json_string_member(delta, "thinking");
        append_text_field(block, "thinking", piece ? std::string_view(*piece) : "");
    } else if (t == "signature_delta") {
        if (!block.is_object()) return;
        const json* sig = json_member(delta, "signature");
        block["signature"] = sig ? *sig : json(nullptr);
    } else if (t == "citations_delta") {
        const json* citation = json_member(delta, "citation");
        if (!citation || !block.is_object()) return;
        auto it = block.find("citations");
        if (it != block.end() && it->is_array())
            it->push_back(*citation);
        else
            block["citations"] = json::array({*citation});
    } else if (t == "input_json_delta") {
        // A fragment such as {"pa is not valid JSON by itself, so the pieces are only joined here;
        // apply_stop parses the whole.
        std::string& pending = s.partial_inputs[index];
        if (const std::string* part = json_string_member(delta, "partial_json")) pending += *part;
    } else if (t == "compaction_delta") {
        const json* content = json_member(delta, "content");
        if (content && block.is_object()) block["content"] = *content;
    } else {
        // A delta type not handled above is merged generically: string members are appended as
        // streamed pieces, other values overwrite, and the delta's own "type" must not replace the
        // block's.
        for (auto it = delta.begin(); it != delta.end(); ++it) {
            if (it.key() == "type") continue;
            if (it->is_string()) {
                append_text_field(block, it.key(), it->get_ref<const std::string&>());
            } else if (block.is_object()) {
                block[it.key()] = *it;
            }
        }
    }
}

// Moves the joined tool input into its block as "input". Without pending fragments the block stays
// untouched, which keeps an "input" that came with the start event.
void apply_stop(AnthropicStreamState& s, std::uint64_t index) {
    auto pending = s.partial_inputs.find(index);
    if (pending == s.partial_inputs.end()) return;
    std::string text = std::move(pending->second);
    s.partial_inputs.erase(pending);
    json input;
    // A tool called without arguments may stream only blank text, which would not parse; it counts
    // as an empty object.
    if (util::trim(text).empty()) {
        input = json::object();
    } else if (auto parsed = parse_json(text)) {
        input = std::move(*parsed);
    } else {
        // Unparsable input is kept as text under a marker key, so the reply still completes and
        // the raw text stays available.
        input = json{{"_invalid_json", text}};
    }
    auto block = s.blocks.find(index);
    if (block != s.blocks.end() && block->second.is_object()) block->second["input"] = input;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at s[i..i+4).
std::optional<char32_t> hex4(std::string_view s, std::size_t i) {
    if (i + 4 > s.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int d = hex_digit(s[i + k]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
}

// The JSON string body at data[pos...] up to its closing quote, decoded; pos ends after
// the quote. None for anything the full parser would judge differently (control
// characters, bad escapes, lone surrogates, invalid UTF-8), which then takes that path.
std::optional<std::string> read_json_string(std::string_view data, std::size_t& pos) {
    std::string out;
    // Plain bytes are copied in whole runs, at an escape or at the closing quote, rather than one
    // by one.
    std::size_t run = pos;  // start of the bytes not yet copied
    for (std::size_t i = pos; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"') {
            out.append(data.substr(run, i - run));
            pos = i + 1;
            if (!util::utf8_valid(out)) return std::nullopt;
            return out;
        }
        if (c < 0x20) return std::nullopt;
        if (c != '\\') continue;
        out.append(data.substr(run, i - run));
        if (++i >= data.size()) return std::nullopt;
        switch (data[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto hi = hex4(data, i + 1);
                if (!hi) return std::nullopt;
                // Leaves i on the last hex digit; the loop's ++i and the new run then start right
                // after the escape.
                i += 4;
                char32_t cp = *hi;
                // A low surrogate with no high one before it.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i + 2 >= data.size() || data[i + 1] != '\\' || data[i + 2] != 'u')
                        return std::nullopt;
                    auto lo = hex4(data, i + 3);
                    if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                }
                util::utf8_append(out, cp);
                break;
            }
            default:
                return std::nullopt;
        }
        run = i + 1;
    }
    return std::nullopt;
}

// Text deltas make up nearly all of a long reply. One in the exact compact form the API
// sends, {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":"…"}},
// is applied without building a JSON value; false leaves any other event, or any
// deviation from that form, to the full parser.
bool apply_text_delta_fast(AnthropicStreamState& s, const TextSink& on_text,
                           std::string_view data) {
    constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
    constexpr std::string_view kMid = R"(,"delta":{"type":"text_delta","text":")";
    constexpr std::string_view kTail = R"("}})";
    if (!data.starts_with(kHead)) return false;
    std::size_t pos = kHead.size();
    std::size_t digits = 0;
    std::uint64_t index = 0;
    // Eighteen digits always fit in 64 bits. With a longer index the next character is still a
    // digit, so the kMid comparison fails and the full parser decides.
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && digits < 18) {
        index = index * 10 + static_cast<std::uint64_t>(data[pos] - '0');
        ++pos;
        ++digits;
    }
    // JSON forbids leading zeros: "0" passes, "01" is left to the full parser.
    if (digits == 0 || (digits > 1 && data[kHead.size()] == '0')) return false;
    if (data.substr(pos, kMid.size()) != kMid) return false;
    pos += kMid.size();
    auto text = read_json_string(data, pos);
    if (!text) return false;
    // read_json_string has already consumed the closing quote, so only the two braces may remain.
    if (data.substr(pos) != kTail.substr(1)) return false;

    // The state is touched only after every check has passed; a false return must leave it
    // unchanged, or the full parser would apply the same text twice.
    json& block = s.blocks[index];
    if (block.is_null()) block = json::object();
    append_text_field(block, "text", *text);
    if (!text->empty() && on_text) on_text(*text);
    return true;
}

}  // namespace

void apply_anthropic_stream_event(AnthropicStreamState& s, const TextSink& on_text,
                                  std::string_view data) {
    if (apply_text_delta_fast(s, on_text, data)) return;
    auto parsed = parse_json(data);
    // Data that is not a JSON object is dropped without marking the stream as failed.
    if (!parsed || !parsed->is_object()) return;
    const json& ev = *parsed;
    const std::string* type_p = json_string_member(ev, "type");
    std::string_view type = type_p ? std::string_view(*type_p) : std::string_view{};
    std::optional<std::uint64_t> index = json_unsigned(json_member(ev, "index"));

    if (type == "message_start") {
        const json* msg = json_member(ev, "message");
        if (!msg || !msg->is_object()) return;
        s.message = *msg;
        // These are the starting counts; message_delta later updates them member by member.
        if (const json* u = json_member(*msg, "usage"); u && u->is_object()) s.usage = *u;
    } else if (type == "message_delta") {
        if (const std::string* stop = json_string_at(ev, "/delta/stop_reason"))
            s.stop_reason = *stop;
        if (const json* u = json_member(ev, "usage"); u && u->is_object()) {
            // Merging keeps counts the later event omits: {"input_tokens":25,"output_tokens":1}
            // followed by {"output_tokens":15} ends as 25 and 15. A null does not erase a known
            // count.
            for (auto it = u->begin(); it != u->end(); ++it)
                if (!it->is_null()) s.usage[it.key()] = *it;
        }
    } else if (type == "content_block_start") {
        const json* block = json_member(ev, "content_block");
        if (!index || !block) return;
        // Replaces whatever the index held, including text from deltas that came before the start.
        s.blocks[*index] = *block;
    } else if (type == "content_block_delta") {
        const json* delta = json_member(ev, "delta");
        if (!index || !delta) return;
        apply_delta(s, on_text, *index, *delta);
    } else if (type == "content_block_stop") {
        if (index) apply_stop(s, *index);
    } else if (type == "quorvane") {
        s.credits_charged = json_signed(json_member(ev, "creditsCharged"));
    } else if (type == "error") {
        // Only recorded here; later events are still applied, and the error surfaces in
        // finish_anthropic_stream.
        s.error = std::pair<std::uint16_t, json>(anthropic_error_status(ev), ev);
    }
}

Result<json> finish_anthropic_stream(AnthropicStreamState&& s) {
    // An error event wins even when a stop reason also arrived.
    if (s.error) return fail(map_model_http_error(s.error->first, s.error->second));
    // The stop reason is the sign of a complete reply; without it the partial blocks are discarded
    // and the call fails.
    if (!s.stop_reason) return fail(model_network_error(kStreamEndedEarly));
    json doc = std::move(s.message);
    if (!doc.is_object()) doc = json::object();
    json content = json::array();
    // The map iterates by ascending index, so arrival order does not matter. Gaps close up: blocks
    // 0 and 2 become content entries 0 and 1.
    for (auto& [index, block] : s.blocks) content.push_back(std::move(block));
    doc["content"] = std::move(content);
    doc["stop_reason"] = *s.stop_reason;
    doc["usage"] = std::move(s.usage);
    if (s.credits_charged) doc["quorvane"] = json{{"creditsCharged", *s.credits_charged}};
    return doc;
}

}  // namespace vantrel::native
