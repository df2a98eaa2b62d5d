/*
 * Builds the body of a sync request from the shared state, posts it and reads JSON answers into
 * typed records. CoreSyncHost supplies the token, the agents and the linked browser; sync_body
 * flushes the open partials and packs queued updates up to the size limits; post_device_sync sends
 * the result. What is sent also stays in the state, and SyncBatch holds the copies and the count
 * that tell which entries the body carries. Aliases and memos are checked here before they become
 * a profile.
 */
#include "cloud/remote_sync.hpp"

#include <algorithm>

#include "browser/bridge_discovery.hpp"
#include "cloud/remote_loop.hpp"
#include "core/account.hpp"
#include "core/settings.hpp"
#include "store/agents.hpp"
#include "util/json_parse.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace vantrel::core {
namespace jr = util::json_read;

// Answer records, found by argument-dependent lookup from the list readers.
constexpr jr::Field kCommandFields[] = {
    jr::field<&RemoteCommand::id>("id", true),
    jr::field<&RemoteCommand::thread_id>("threadId", true),
    jr::field<&RemoteCommand::agent_id>("agentId"),
    jr::field<&RemoteCommand::prompt>("prompt", true),
};
constexpr jr::Record kCommand{"struct RemoteCommand", kCommandFields};
jr::Err read_json(const nlohmann::json& v, RemoteCommand& out) {
    return jr::read_record(v, kCommand, &out);
}

constexpr jr::Field kApprovalFields[] = {
    jr::field<&ApprovalAnswer::command_id>("commandId", true),
    jr::field<&ApprovalAnswer::approval_id>("approvalId", true),
    jr::field<&ApprovalAnswer::approve>("approve", true),
};
constexpr jr::Record kApproval{"struct ServerApproval", kApprovalFields};
jr::Err read_json(const nlohmann::json& v, ApprovalAnswer& out) {
    return jr::read_record(v, kApproval, &out);
}

constexpr jr::Field kDeviceFields[] = {
    jr::field<&DeviceProfile::name>("name"),
    jr::field<&DeviceProfile::note>("note"),
    jr::field<&DeviceProfile::profile_updated_at>("profileUpdatedAt"),
};
constexpr jr::Record kDevice{"struct DeviceProfile", kDeviceFields};
jr::Err read_json(const nlohmann::json& v, DeviceProfile& out) {
    return jr::read_record(v, kDevice, &out);
}

constexpr jr::Field kProfileFields[] = {
    jr::field<&RemoteProfile::name>("name", true),
    jr::field<&RemoteProfile::note>("note", true),
};
constexpr jr::Record kProfile{"struct Profile", kProfileFields};
jr::Err read_json(const nlohmann::json& v, RemoteProfile& out) {
    return jr::read_record(v, kProfile, &out);
}
}  // namespace vantrel::core

namespace vantrel::cloud {
namespace jr = util::json_read;
using nlohmann::json;

namespace {
constexpr jr::Field kResponseFields[] = {
    jr::field<&SyncResponse::commands>("commands"),
    jr::field<&SyncResponse::cancels>("cancels"),
    jr::field<&SyncResponse::approvals>("approvals"),
    jr::field<&SyncResponse::device>("device"),
    jr::field<&SyncResponse::active_command_ids>("activeCommandIds"),
    jr::field<&SyncResponse::poll_after_ms>("pollAfterMs"),
};
constexpr jr::Record kResponse{"struct SyncResponse", kResponseFields};

// The list members refuse null (optional members take it as none).
jr::Err null_list(const json& v) {
    // A value that is not an object passes here and is left for read_record to judge. A missing
    // list key passes too; only an explicit null is refused.
    if (!v.is_object()) return std::nullopt;
    for (const char* key : {"commands", "cancels", "approvals", "activeCommandIds"})
        if (auto it = v.find(key); it != v.end() && it->is_null())
            return jr::invalid_type(*it, "a sequence");
    return std::nullopt;
}
}  // namespace

std::expected<SyncResponse, std::string> read_sync_response(const json& v) {
    SyncResponse out;
    if (auto e = null_list(v)) return std::unexpected(*e);
    if (auto e = jr::read_record(v, kResponse, &out)) return std::unexpected(*e);
    return out;
}

std::expected<core::RemoteProfile, std::string> read_profile(const json& v) {
    core::RemoteProfile out;
    if (auto e = core::read_json(v, out)) return std::unexpected(*e);
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// U+0085 counts both as a space and as a control: at the ends of an alias it is trimmed, in the
// middle it makes the alias invalid.
bool is_control_char(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

namespace {
std::string trim_unicode(std::string_view s) {
    std::size_t start = 0, end = 0, i = 0;
    bool seen = false;
    // start is fixed at the first character that is not a space and end moves past each later one,
    // so inner spaces stay: " a b " gives start 1, end 4 and the result "a b".
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = util::utf8_next(s, i);
        if (is_unicode_space(c)) continue;
        if (!seen) start = at;
        seen = true;
        end = i;
    }
    return seen ? std::string(s.substr(start, end - start)) : std::string();
}
}  // namespace

Result<core::RemoteProfile> validate_alias(std::string_view name, std::string_view note) {
    std::string alias = trim_unicode(name);
    if (alias.empty() || utf16_len(alias) > kAliasUnits)
        return fail(AppError::validation("The alias must be 1 to 60 characters"));
    for (std::size_t i = 0; i < alias.size();)
        if (is_control_char(util::utf8_next(alias, i)))
            return fail(AppError::validation("The alias cannot contain control characters"));
    // The length is checked before control characters are dropped, so a dropped character still
    // counts towards the limit.
    if (utf16_len(note) > kMemoUnits)
        return fail(AppError::validation("The memo can be up to 2000 characters"));
    std::string memo;
    for (std::size_t i = 0; i < note.size();) {
        std::size_t at = i;
        char32_t c = util::utf8_next(note, i);
        // The memo loses its control characters where the alias is refused for them; tab and
        // newline stay, so "a\r\nb" becomes "a\nb".
        if (is_control_char(c) && c != '\t' && c != '\n') continue;
        memo.append(note.substr(at, i - at));
    }
    return core::RemoteProfile{std::move(alias), std::move(memo)};
}

json profile_json(const core::RemoteProfile& p) { return {{"name", p.name}, {"note", p.note}}; }

std::vector<json> sync_agents_json(core::Core& core) {
    std::vector<json> out;
    auto agents = store::list_agents(core);
    if (!agents) return out;
    for (std::size_t n = 0; n < agents->size() && n < kAgentsPerSync; ++n) {
        const auto& a = (*agents)[n];
        auto units = utf16_len(a.id);
        // An unsuitable id is skipped, not shortened, since a cut id would no longer equal the
        // agent's. A skipped agent still uses one of the kAgentsPerSync places, and if it is the
        // first, no entry is marked as default.
        if (units == 0 || units > 128) continue;
        out.push_back({{"color", truncate_chars(a.color, 40)},
                       {"id", a.id},
                       {"isDefault", n == 0},
                       {"name", truncate_chars(a.name, 120)}});
    }
    return out;
}

// Cuts the update in place, in the order text, events, approval summary, error, and measures again
// after each round. It can return with the update still above target once nothing is left to cut,
// so the caller must check the size. The sequence number is not touched, and what is cut from a
// queued update is gone from the queue as well.
void shrink_update(core::RemoteUpdate& u, std::uint64_t target) {
    for (;;) {
        auto size = update_json_size(u);
        if (size <= target) return;
        auto excess = size - target;
        if (!u.text_delta.empty()) {
            // Walk back from the end, summing escaped sizes, and cut before the character
            // that brings the sum to the excess.
            std::string_view t = u.text_delta;
            // With an excess of 5 and a text ending in a, b, a quote and a newline, the sums are
            // 2, 4 and 5, so the cut falls before b.
            std::uint64_t sum = 0;
            std::size_t cut = t.size();
            while (cut > 0) {
                // Bytes of the form 10xxxxxx continue a character, so start moves back to its
                // first byte and the cut does not split it.
                std::size_t start = cut - 1;
                while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
                std::size_t j = start;
                sum += escaped_char_size(util::utf8_next(t, j));
                cut = start;
                if (sum >= excess) break;
            }
            u.text_delta.resize(cut);
            continue;
        }
        if (!u.events.empty()) {
            std::uint64_t sum = 0;
            while (!u.events.empty() && sum < excess) {
                sum += json_size(event_json(u.events.back())) + 1;
                u.events.pop_back();
            }
            continue;
        }
        if (u.approval && !u.approval->summary.empty()) {
            // Repeated halving ends at an empty summary (1 / 2 = 0), so the loop comes to an end.
            u.approval->summary = truncate_chars(u.approval->summary, utf16_len(u.approval->summary) / 2);
            continue;
        }
        if (u.error && !u.error->empty()) {
            *u.error = truncate_chars(*u.error, utf16_len(*u.error) / 2);
            continue;
        }
        return;
    }
}

SyncBatch sync_body(RemoteLock& state, const std::vector<json>& agents,
                    const LinkedDevice& linked) {
    auto g = lock_remote(state);
    SyncBatch batch;
    batch.answers = g->approval_answers;
    batch.profile = g->pending_profile;
    json body = json::object();
    body["agents"] = agents;
    body["updates"] = json::array();
    json answers = json::array();
    for (const auto& a : batch.answers)
        answers.push_back(
            {{"approvalId", a.approval_id}, {"approve", a.approve}, {"commandId", a.command_id}});
    body["approvalAnswers"] = std::move(answers);
    // linked has two levels: without an outer value the key is left out, while an outer value with
    // nothing inside sends null.
    if (linked) body["linkedBrowserDeviceId"] = *linked ? json(**linked) : json(nullptr);
    if (batch.profile) body["profile"] = profile_json(*batch.profile);
    auto base = json_size(body);
    std::uint64_t budget = base <= kBodyCeiling ? kBodyCeiling - base : 0;
    budget = std::min(budget, kUpdatesCeiling);

    // The loop runs over a copy because a flush erases its id from dirty.
    auto dirty = g->outbox.dirty;
    for (const auto& id : dirty) flush_partial_update(g->outbox, id);

    json updates = json::array();
    // The 2 counts the list's brackets, and each update adds 1 for a comma, so used does not fall
    // below the real size of the list.
    std::uint64_t used = 2;
    std::size_t n = 0;
    for (auto& u : g->outbox.queue) {
        if (n == kUpdatesPerSync) break;
        std::uint64_t remaining = used > budget ? 0 : budget - used;
        std::uint64_t limit = std::min(remaining, kUpdateCeiling);
        auto size = update_json_size(u);
        // The first update is also shrunk when it merely does not fit, as it would otherwise hold
        // up the queue. With a budget of 1,000 and a larger kUpdateCeiling, limit is 998 and the
        // target 997, because the check below wants a size under the limit; used then ends at
        // 1,000 at most.
        if (size >= kUpdateCeiling || (n == 0 && size >= remaining)) {
            shrink_update(u, limit == 0 ? 0 : limit - 1);
            size = update_json_size(u);
        }
        // Stopping here, instead of trying smaller updates further back, keeps the queue order;
        // the rest stays queued.
        if (size >= limit) break;
        updates.push_back(update_json(u));
        used += size + 1;
        ++n;
    }
    body["updates"] = std::move(updates);
    batch.body = std::move(body);
    batch.update_count = n;
    return batch;
}

// ---- SyncHost over Core ----

std::optional<std::string> CoreSyncHost::sync_token() {
    auto& core = *core_;
    // No token is given without an account API, with a cloud token set on it, with unreadable
    // settings, with remote control off or with no signed-in user. The device token itself may
    // also be absent.
    if (!core.account_api || core.account_api->cloud_token) return std::nullopt;
    auto settings = core::load_settings(core);
    if (!settings || !settings->remote_control) return std::nullopt;
    if (!core::current_user(*core.account_api)) return std::nullopt;
    return current_device_token(core.remote);
}

std::vector<json> CoreSyncHost::sync_agents() { return sync_agents_json(*core_); }

std::optional<std::string> CoreSyncHost::linked_browser_device_id() {
    return browser::linked_browser_device_id();
}

Result<json> CoreSyncHost::send_sync(const std::string& token, const json& body) {
    return post_device_sync(*core_, token, body);
}

Result<json> post_device_sync(core::Core& core, const std::string& token, const json& body) {
    if (!core.account_api) return fail(core::not_signed_in());
    util::JsonRepeats repeats;
    auto answer = VTRY(
        core::device_request(*core.account_api, kSyncPath, body, token, kSyncTimeoutMs, &repeats));
    // An answer without repeated keys is returned without being read here. With repeats the typed
    // result serves only as a check, and the JSON is still what is returned.
    if (!repeats.empty()) {
        // A record of the answer that names a key twice makes the whole answer unreadable
        // (a key repeated inside a member the answer does not know is not read at all).
        jr::RefuseRepeats refuse(repeats);
        if (auto read = read_sync_response(answer); !read)
            return fail(AppError::make(kSyncAnswerUnreadable, read.error(), 502));
    }
    return answer;
}

}  // namespace vantrel::cloud
