/*
 * Folds the chunks of a chat-completions stream into one state, then turns that state into a reply
 * shaped like the non-streamed form. Event data goes through the delta function in arrival order:
 * text, tool names and arguments grow by appending, while id, finish reason and usage keep the
 * latest value. The finishing function moves the strings out of the state, so it runs once, after
 * the last event.
 */
#include "native/openai_stream.hpp"

#include "native/anthropic_stream.hpp"
#include "native/json_read.hpp"
#include "native/model_errors.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::native {

using nlohmann::json;

std::optional<std::string> apply_openai_stream_delta(OpenAiStreamState& s, std::string_view data) {
    if (util::trim(data) == "[DONE]") {
        s.done = true;
        return std::nullopt;
    }
    auto parsed = parse_json(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& v = *parsed;
    // Usage is taken before the choices are looked at, because a chunk with an empty choices array
    // leaves the function a few lines below.
    if (const json* u = json_member(v, "usage"); u && !u->is_null()) s.usage = *u;
    const json* c = json_at(v, "/choices/0");
    if (!c || !c->is_object()) return std::nullopt;
    if (const std::string* fr = json_string_member(*c, "finish_reason")) s.finish_reason = *fr;
    const json* d = json_member(*c, "delta");
    if (!d || !d->is_object()) return std::nullopt;
    if (const json* calls = json_member(*d, "tool_calls"); calls && calls->is_array()) {
        for (const json& item : *calls) {
            // Fragments of one call share an index; an item without one goes to entry 0. The
            // ordered map later lists the calls by index, whatever order they arrived in.
            std::uint64_t index = json_unsigned(json_member(item, "index")).value_or(0);
            StreamedToolCall& entry = s.tool_calls[index];
            if (const std::string* id = json_string_member(item, "id")) entry.id = *id;
            if (const std::string* name = json_string_at(item, "/function/name"))
                entry.name += *name;
            if (const std::string* args = json_string_at(item, "/function/arguments"))
                entry.arguments += *args;
        }
    }
    const std::string* content = json_string_member(*d, "content");
    if (!content || content->empty()) return std::nullopt;
    s.text += *content;
    return *content;
}

Result<json> finish_openai_stream(OpenAiStreamState&& s) {
    // A finish reason alone is enough to accept the stream, even if the connection closed before
    // "[DONE]".
    if (!s.done && !s.finish_reason) return fail(model_network_error(kStreamEndedEarly));
    json message = {{"role", "assistant"}, {"content", std::move(s.text)}};
    if (!s.tool_calls.empty()) {
        json calls = json::array();
        for (auto& [index, call] : s.tool_calls) {
            std::string id = call.id.empty() ? "call_" + util::hex_encode(util::random_bytes(12))
                                             : std::move(call.id);
            calls.push_back(
                {{"id", std::move(id)},
                 {"type", "function"},
                 {"function",
                  {{"name", std::move(call.name)}, {"arguments", std::move(call.arguments)}}}});
        }
        message["tool_calls"] = std::move(calls);
    }
    json choice = {{"message", std::move(message)},
                   {"finish_reason", s.finish_reason ? *s.finish_reason : std::string("stop")}};
    return json{{"choices", json::array({std::move(choice)})},
                {"usage", s.usage ? std::move(*s.usage) : json(nullptr)}};
}

}  // namespace vantrel::native
