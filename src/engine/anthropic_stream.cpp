/*
 * Builds one complete model reply from the events of a streamed answer. Each event is parsed and
 * applied to a state that holds the message, its blocks by index, unfinished tool inputs, usage
 * and the stop reason, while text pieces also go to the sink as they arrive. Finishing turns that
 * state into one JSON document, or into an error when the stream carried one or broke off early.
 * Events must be applied in the order received, since deltas add to what earlier ones left.
 */
#include "engine/anthropic_stream.hpp"

#include "engine/json_read.hpp"
#include "engine/model_errors.hpp"
#include "util/text.hpp"

namespace vantrel::engine {

using nlohmann::json;

// Extends a string member, or sets it when it is missing or of another type: "Hel" followed by
// "lo" leaves "Hello".
void append_text_field(json& block, const std::string& name, std::string_view piece) {
    if (block.is_null()) block = json::object();
    if (!block.is_object()) return;  // a start event gave a non-object; it takes no members
    auto it = block.find(name);
    if (it != block.end() && it->is_string()) {
        it->get_ref<std::string&>().append(piece);
    } else {
        block[name] = std::string(piece);
    }
}

// An error inside the stream has no HTTP status of its own, so one is derived from its type for
// the mapper used at the end: "overloaded_error" gives 529, an unknown or missing type 500.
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
        // An empty piece still creates the "text" member, but the sink is not called for it.
        append_text_field(block, "text", p);
        if (!p.empty() && on_text) on_text(p);
    } else if (t == "thinking_delta") {
        const std::string* piece = json_string_member(delta, "thinking");
        append_text_field(block, "thinking", piece ? std::string_view(*piece) : "");
    } else if (t == "signature_delta") {
        if (!block.is_object()) return;
        const json* sig = json_member(delta, "signature");
        // A signature is set whole, not appended; a delta without one stores null.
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
        // Pieces such as {"pa and th":1} are not JSON by themselves, so they are gathered as text
        // and parsed when the block stops. The entry is made even for a delta without a piece.
        std::string& pending = s.partial_inputs[index];
        if (const std::string* part = json_string_member(delta, "partial_json")) pending += *part;
    } else if (t == "compaction_delta") {
        const json* content = json_member(delta, "content");
        if (content && block.is_object()) block["content"] = *content;
    } else {
        // Unknown kinds of delta are merged by member: strings are appended, other values
        // replaced. "type" is skipped because it names the delta and would be added to the block's
        // own type.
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

void apply_stop(AnthropicStreamState& s, std::uint64_t index) {
    auto pending = s.partial_inputs.find(index);
    // A block that got no input pieces keeps the input its start event gave.
    if (pending == s.partial_inputs.end()) return;
    std::string text = std::move(pending->second);
    s.partial_inputs.erase(pending);
    json input;
    // A tool called without arguments may send only blank pieces; its input becomes an empty
    // object.
    if (util::trim(text).empty()) {
        input = json::object();
    } else if (auto parsed = parse_json(text)) {
        input = std::move(*parsed);
    } else {
        // Text that does not parse is kept under a marker member, so one broken tool input does
        // not fail the whole reply.
        input = json{{"_invalid_json", text}};
    }
    auto block = s.blocks.find(index);
    if (block != s.blocks.end() && block->second.is_object()) block->second["input"] = input;
}

}  // namespace

void apply_anthropic_stream_event(AnthropicStreamState& s, const TextSink& on_text,
                                  std::string_view data) {
    auto parsed = parse_json(data);
    if (!parsed || !parsed->is_object()) return;
    const json& ev = *parsed;
    const std::string* type_p = json_string_member(ev, "type");
    std::string_view type = type_p ? std::string_view(*type_p) : std::string_view{};
    std::optional<std::uint64_t> index = json_unsigned(json_member(ev, "index"));

    if (type == "message_start") {
        const json* msg = json_member(ev, "message");
        if (!msg || !msg->is_object()) return;
        s.message = *msg;
        if (const json* u = json_member(*msg, "usage"); u && u->is_object()) s.usage = *u;
    } else if (type == "message_delta") {
        if (const std::string* stop = json_string_at(ev, "/delta/stop_reason"))
            s.stop_reason = *stop;
        if (const json* u = json_member(ev, "usage"); u && u->is_object()) {
            // Later counts replace earlier ones by name, and a null leaves the earlier one:
            // input_tokens 10 followed by null stays 10.
            for (auto it = u->begin(); it != u->end(); ++it)
                if (!it->is_null()) s.usage[it.key()] = *it;
        }
    } else if (type == "content_block_start") {
        const json* block = json_member(ev, "content_block");
        if (!index || !block) return;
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
        s.error = std::pair<std::uint16_t, json>(anthropic_error_status(ev), ev);
    }
}

Result<json> finish_anthropic_stream(AnthropicStreamState&& s) {
    // An error event wins even when a stop reason had already arrived.
    if (s.error) return fail(map_model_http_error(s.error->first, s.error->second));
    // The stop reason is the sign of a complete reply; without it the blocks may be cut off in the
    // middle.
    if (!s.stop_reason) return fail(model_network_error(kStreamEndedEarly));
    json doc = std::move(s.message);
    // With no message_start the document starts empty and still gets its content, stop reason and
    // usage below.
    if (!doc.is_object()) doc = json::object();
    json content = json::array();
    for (auto& [index, block] : s.blocks) content.push_back(std::move(block));
    doc["content"] = std::move(content);
    doc["stop_reason"] = *s.stop_reason;
    doc["usage"] = std::move(s.usage);
    if (s.credits_charged) doc["quorvane"] = json{{"creditsCharged", *s.credits_charged}};
    return doc;
}

}  // namespace vantrel::engine
