/*
 * Keeps a turn's running usage and reads replies: it publishes the new totals, joins a reply's
 * texts and lifts out its tool calls.
 */
#include "native/turn_shared.hpp"

#include "core/events.hpp"

namespace vantrel::native {

void record_usage(TurnShared& turn, core::Core& core, const core::RunContext& ctx,
                  const model::ModelUsage& usage) {
    // The event carries the totals this very addition returned, so a concurrent addition cannot
    // leave this reply's tokens out of it.
    UsageTotals totals = turn.add_usage(usage);
    core::publish_agent_event(
        core, ctx,
        core::ev::Usage{totals.input_tokens, totals.output_tokens, totals.credits, std::nullopt});
}

std::string join_text_blocks(std::span<const store::Block> blocks) {
    std::string out;
    // A flag instead of out.empty(), so an empty first text still gets its separator.
    bool first = true;
    for (const auto& b : blocks) {
        const auto* t = std::get_if<store::Text>(&b);
        if (!t) continue;
        if (!first) out += "\n\n";
        out += t->text;
        first = false;
    }
    return out;
}

std::vector<model::ToolCall> collect_tool_calls(std::span<const store::Block> blocks) {
    std::vector<model::ToolCall> calls;
    for (const auto& b : blocks)
        if (const auto* u = std::get_if<store::ToolUse>(&b))
            calls.push_back({u->id, u->name, u->input});
    return calls;
}

}  // namespace vantrel::native
