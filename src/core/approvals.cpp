/*
 * Lets a blocked tool run receive a yes or no from another thread, through a one-shot channel
 * filed under a random id in core.pending_approvals. request_approval files the channel, announces
 * the id and waits; answer_approval takes the channel out and sends into it.
 */
#include "core/approvals.hpp"

#include <string>

#include "core/core.hpp"
#include "core/events.hpp"
#include "util/random.hpp"

namespace vantrel::core {

bool request_approval(Core& core, const RunContext& ctx, std::string_view tool,
                      std::string_view summary, rt::Clock::duration timeout) {
    if (!ctx.approvals_allowed) return false;

    std::string id = util::uuid_v4();
    auto channel = rt::Oneshot<bool>::make();
    {
        // Filed before the event goes out, so that an immediate answer finds its entry.
        auto pending = core.pending_approvals.lock();
        if (!pending) return false;
        (*pending)->insert_or_assign(id, PendingApproval{ctx.session_id, channel});
    }

    publish_agent_event(core, ctx, ev::Approval{id, std::string(tool), std::string(summary)});
    auto deadline = rt::after(timeout);

    auto got = channel->wait(ctx.cancel, deadline);
    if (!got) {
        // Given up: close first so a late answer_approval learns it came too late; an answer
        // that slipped in before the close still counts, so both sides agree.
        channel->close();
        // A fresh token and a deadline of now make this a poll that a stopped run's cancel cannot
        // cut short.
        got = channel->wait(rt::CancelToken(), rt::Clock::now());
    }
    bool approved = got.value_or(false);

    // Does nothing when answer_approval has already removed the entry.
    if (auto pending = core.pending_approvals.lock()) (*pending)->erase(id);

    publish_agent_event(core, ctx, ev::ApprovalResolved{id, approved});
    return approved;
}

bool answer_approval(Core& core, std::string_view approval_id, bool approved,
                     std::optional<std::string_view> session_id) {
    std::shared_ptr<rt::Oneshot<bool>> channel;
    {
        auto pending = core.pending_approvals.lock();
        if (!pending) return false;
        auto it = (*pending)->find(std::string(approval_id));
        if (it == (*pending)->end()) return false;
        // A mismatch leaves the entry in place, so the right session can still answer.
        if (session_id && it->second.session_id != *session_id) return false;
        channel = std::move(it->second.answer);
        (*pending)->erase(it);
    }
    return channel && channel->send(approved);
}

}  // namespace vantrel::core
