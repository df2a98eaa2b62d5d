// The state one native turn shares with its tool calls and sub-agents, and the small
// helpers over model replies that the loop and the sub-agents both use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/locked.hpp"
#include "core/run_context.hpp"
#include "model/model_types.hpp"
#include "model/tool_port.hpp"
#include "native/native_turn.hpp"
#include "store/blocks.hpp"
#include "store/checkpoints.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

// Created by the turn setup, shared by reference count with every tool call of the turn;
// read-only after setup except the usage totals and the checkpoint, each behind its lock.
// The checkpoint writes its manifest when the last holder lets go.
struct TurnShared {
    TurnShared(std::filesystem::path data_dir, std::string session_id, std::int64_t user_message_id,
               std::optional<rt::CancelToken> stop = {})
        : checkpoint(std::in_place, std::move(data_dir), std::move(session_id), user_message_id,
                     std::move(stop)) {}

    std::string system_prompt;
    std::vector<store::JsonValue> tools;  // offered in every request of the turn
    // The same less every "computer_" definition.
    std::vector<store::JsonValue> tools_for_sub_agents;
    model::ModelBackend backend;
    core::Locked<store::TurnCheckpoint> checkpoint;

    UsageTotals usage() const {
        std::lock_guard lock(usage_mu_);
        return usage_;
    }
    // Adds one reply's usage and answers the new totals.
    UsageTotals add_usage(const model::ModelUsage& u) {
        std::lock_guard lock(usage_mu_);
        usage_.input_tokens += u.input_tokens;
        usage_.output_tokens += u.output_tokens;
        if (u.credits) usage_.credits = usage_.credits.value_or(0) + *u.credits;
        return usage_;
    }

  private:
    mutable std::mutex usage_mu_;
    UsageTotals usage_;  // guarded by usage_mu_
};

// Adds the reply's usage to the turn's totals and publishes a "usage" event with them.
void record_usage(TurnShared& turn, core::Core& core, const core::RunContext& ctx,
                  const model::ModelUsage& usage);

// The texts of the Text blocks, in order, joined with a blank line.
std::string join_text_blocks(std::span<const store::Block> blocks);

// One call per ToolUse block, in block order.
std::vector<model::ToolCall> collect_tool_calls(std::span<const store::Block> blocks);

}  // namespace vantrel::native
