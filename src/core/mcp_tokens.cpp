/*
 * Keeps one process-wide map from token to tool context behind a poisoning lock. Issuing adds an
 * entry, finding copies one out, and McpTokenGuard erases its entry on release. Once the lock is
 * poisoned, issuing and finding return nothing and the erase is skipped.
 */
#include "core/mcp_tokens.hpp"

#include <map>
#include <utility>

#include "core/core.hpp"
#include "core/locked.hpp"
#include "util/random.hpp"

namespace vantrel::core {
namespace {

using Registry = std::map<std::string, ToolContext, std::less<>>;

Locked<Registry>& registry() {
    static Locked<Registry> r;
    return r;
}

}  // namespace

std::optional<std::string> issue_run_mcp_token(const ToolContext& ctx) {
    std::string token = util::random_token();
    ToolContext copy = ctx;
    copy.user_mcp.reset();
    auto guard = registry().lock();
    if (!guard) return std::nullopt;
    (**guard)[token] = std::move(copy);
    return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Collects differing bits: 'a' against 'b' gives 0x03, and later equal bytes cannot clear it.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<ToolContext> find_run_mcp_token(std::string_view token) {
    auto guard = registry().lock();
    if (!guard) return std::nullopt;
    // Every entry is compared in full, so the time taken says nothing about the tokens.
    const ToolContext* found = nullptr;
    for (const auto& [t, ctx] : **guard)
        if (tokens_equal(t, token) && !found) found = &ctx;
    if (!found) return std::nullopt;
    // Copied while the guard still holds the lock, because `found` points into the map and a
    // release could erase that entry.
    return *found;
}

McpTokenGuard& McpTokenGuard::operator=(McpTokenGuard&& o) noexcept {
    if (this != &o) {
        // Erases the old token's entry first; overwriting token_ alone would leave it registered
        // with no owner.
        release();
        token_ = std::exchange(o.token_, std::nullopt);
    }
    return *this;
}

void McpTokenGuard::release() {
    if (!token_) return;
    if (auto guard = registry().lock()) (*guard)->erase(*token_);
    token_.reset();
}

std::optional<LocalMcpAccess> local_mcp_access(const Core& core,
                                               const std::optional<std::string>& run_token) {
    auto endpoint = core.local_mcp.get();
    if (!endpoint) return std::nullopt;
    // Falls back only when the run token is absent; a released one is still passed on.
    return LocalMcpAccess{endpoint->port, run_token ? *run_token : endpoint->token};
}

}  // namespace vantrel::core
