/*
 * Turns a finished reply document of either API format into the same ModelReply of blocks, stop
 * reason and token usage. Missing or mistyped fields get defaults instead of stopping the parse;
 * the one failure is a chat-completions body without a first choice. Chat-completions finish
 * reasons are translated into the Anthropic words, so callers can test one vocabulary.
 */
#include "native/replies.hpp"

#include "native/json_read.hpp"

namespace vantrel::native {

using nlohmann::json;

namespace {

std::uint64_t count(const json& obj, std::string_view key) {
    return json_unsigned(json_member(obj, key)).value_or(0);
}

// In the Anthropic usage object input_tokens leaves out cached tokens, so the full input is the
// sum: 10 fresh, 200 read and 50 written give 260.
std::uint64_t input_count(const json& u) {
    return count(u, "input_tokens") + count(u, "cache_read_input_tokens") +
           count(u, "cache_creation_input_tokens");
}

store::Block anthropic_block(const json& el) {
    const std::string* type = json_string_member(el, "type");
    if (type && *type == "tool_use") {
        const std::string* id = json_string_member(el, "id");
        const std::string* name = json_string_member(el, "name");
        const json* input = json_member(el, "input");
        return store::ToolUse{id ? *id : "", name ? *name : "", input ? *input : json::object()};
    }
    if (type && *type == "text") {
        const std::string* text = json_string_member(el, "text");
        return store::Text{text ? *text : ""};
    }
    // Any other block is kept whole, together with its format's name, so its content is not lost.
    return store::Raw{"anthropic", el};
}

}  // namespace

model::ModelReply parse_anthropic_reply(const json& body) {
    model::ModelReply reply;
    if (const json* content = json_member(body, "content"); content && content->is_array())
        for (const json& el : *content) reply.blocks.push_back(anthropic_block(el));

    const json* u = json_member(body, "usage");
    if (u && u->is_object()) {
        const json* iterations = json_member(*u, "iterations");
        // When iterations are listed, their sum replaces the top-level counts: inputs of 100 and
        // 150 give 250, and the top-level figures are not added.
        if (iterations && iterations->is_array() && !iterations->empty()) {
            for (const json& it : *iterations) {
                if (!it.is_object()) continue;
                reply.usage.input_tokens += input_count(it);
                reply.usage.output_tokens += count(it, "output_tokens");
            }
        } else {
            reply.usage.input_tokens = input_count(*u);
            reply.usage.output_tokens = count(*u, "output_tokens");
        }
    }
    const std::string* stop = json_string_member(body, "stop_reason");
    reply.stop_reason = stop ? *stop : "end_turn";
    reply.usage.credits = json_signed(json_at(body, "/quorvane/creditsCharged"));
    return reply;
}

Result<model::ModelReply> parse_openai_reply(const json& body) {
    const json* choice = json_at(body, "/choices/0");
    if (!choice) return fail(AppError::make("MODEL_ERROR", "Empty response", 502));
    model::ModelReply reply;
    const json* message = json_member(*choice, "message");
    bool has_tool_call = false;
    if (message && message->is_object()) {
        // Content may be null or empty in a reply that only calls tools; no empty text block is
        // added then.
        if (const std::string* text = json_string_member(*message, "content");
            text && !text->empty())
            reply.blocks.push_back(store::Text{*text});
        if (const json* calls = json_member(*message, "tool_calls"); calls && calls->is_array()) {
            for (const json& call : *calls) {
                const std::string* args_p = json_string_at(call, "/function/arguments");
                std::string args = args_p ? *args_p : "{}";
                json input;
                // Arguments that do not parse still yield a tool call, with the raw text under
                // "_invalid_json", so the call keeps its place and id.
                if (auto parsed = parse_json(args))
                    input = std::move(*parsed);
                else
                    input = json{{"_invalid_json", args}};
                const std::string* id = json_string_member(call, "id");
                const std::string* name = json_string_at(call, "/function/name");
                reply.blocks.push_back(
                    store::ToolUse{id ? *id : "call", name ? *name : "", std::move(input)});
                has_tool_call = true;
            }
        }
    }
    const std::string* finish = json_string_member(*choice, "finish_reason");
    // A tool call outranks the finish reason: a reply cut off with "length" that holds a call is
    // still reported as "tool_use".
    if (has_tool_call)
        reply.stop_reason = "tool_use";
    else if (finish && *finish == "content_filter")
        reply.stop_reason = "refusal";
    else if (finish && *finish == "length")
        reply.stop_reason = "max_tokens";
    else
        reply.stop_reason = "end_turn";
    if (const json* u = json_member(body, "usage"); u && u->is_object()) {
        reply.usage.input_tokens = count(*u, "prompt_tokens");
        reply.usage.output_tokens = count(*u, "completion_tokens");
    }
    return reply;
}

}  // namespace vantrel::native
