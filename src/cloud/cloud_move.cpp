/*
 * Packs the chosen local state into one sealed document, sends it to the hosted service and hands
 * the moved bots over. cloud_move drives it in a fixed order: fingerprint the bot tokens, collect,
 * write, check the size, seal, and only then stop the local bots and upload. Everything up to the
 * sealing leaves the bots running, so a refusal there costs nothing. Once the bots are stopped, a
 * failed upload starts again those that were running, while a successful one disables them here
 * and records their leases as held by the cloud.
 */
#include "cloud/cloud_move.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/bot_placement.hpp"
#include "cloud/hosted.hpp"
#include "cloud/sealed_bundle.hpp"
#include "core/account.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/registry.hpp"
#include "net/http_client.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/skills.hpp"
#include "util/random.hpp"

namespace vantrel::cloud {
namespace {

// Candidates only: collect_bundle drops refresh-token and whatever core::is_allowed_secret_name
// refuses, then adds one name per MCP server.
constexpr const char* kSecretNames[] = {
    "anthropic-api-key", "openai-api-key",  "telegram-bot-token",  "discord-bot-token",
    "slack-bot-token",   "slack-app-token", "email-password",      "connector-tokens",
    "refresh-token",     "remote-device-token", "search-brave-key", "search-tavily-key",
    "media-openai-key"};

// The pointer leads into v, so v must outlive its use. A non-object, a missing key and a value
// that is not text all give null; an empty text does not.
const std::string* text_member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Init, upload and complete; any failure is the move's failure.
Result<nlohmann::json> send_bundle(const core::CoreRef& core, const std::string& sealed,
                                   const BundleKey& key, const std::vector<BotMove>& moves,
                                   const std::string& timezone) {
    // The size announced is that of the sealed bytes, which are what the PUT sends, not that of
    // the plain document.
    auto init = VTRY(core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/bundle/init",
                                         nlohmann::json{{"bytes", sealed.size()}}, 20'000));
    const std::string* url = text_member(init, "url");
    if (!url) return fail(AppError::internal("no upload url"));
    const std::string* upload_id = text_member(init, "uploadId");
    if (!upload_id) return fail(AppError::internal("no upload id"));
    // rfind with position 0 compares at the start only. The prefix ends in a slash, so a longer
    // host name that begins with the same letters does not match.
    if (url->rfind(storage_prefix(), 0) != 0)
        return fail(AppError::make("BAD_UPLOAD_URL", "Unexpected upload address", 502));

    net::HttpClient client;
    net::HttpClientRequest put;
    put.method = "PUT";
    put.url = *url;
    put.timeout = std::chrono::seconds(600);
    put.bytes(sealed, "application/octet-stream");
    // Only the status of the answer matters here, so its body is not read.
    put.on_head = [](const net::HttpHead&) { return net::BodyMode::stop; };
    auto resp = client.send(std::move(put));
    if (!resp) return fail(AppError::make("UPLOAD_FAILED", resp.error().message, 502));
    if (resp->status() < 200 || resp->status() > 299)
        return fail(AppError::make("UPLOAD_FAILED", "Upload failed (" + status_text(resp->status()) + ")", 502));

    // Made an array explicitly: a default json value is null, and a move without bots has to send
    // an empty list.
    nlohmann::json bots = nlohmann::json::array();
    for (const auto& m : moves) bots.push_back({{"fingerprint", m.fingerprint}, {"platform", m.platform}});
    // The key leaves only now, after the storage has accepted the sealed bytes, and it goes to the
    // account service rather than to the storage address.
    return core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/bundle/complete",
                               nlohmann::json{{"bots", std::move(bots)},
                                              {"keyHex", bundle_key_to_hex(key)},
                                              {"timezone", timezone},
                                              {"uploadId", *upload_id}},
                               30'000);
}

}  // namespace

// All or nothing: the first unknown platform or missing token ends it. The order of the input is
// kept, and an empty list gives an empty result.
Result<std::vector<BotMove>> bot_move_list(const std::vector<std::string>& platforms) {
    std::vector<BotMove> moves;
    for (const auto& platform : platforms) {
        VTRY(gateway::validate_platform(platform));
        auto token = gateway::read_bot_token(platform);
        if (!token) return fail(AppError::validation("Add the " + platform + " bot token first"));
        moves.push_back({platform, fingerprint_of(*token)});
    }
    return moves;
}

// Parts that were not asked for stay nullopt. A bot move widens the selection: with nothing ticked
// and bots_move true, the bundle still carries bots, secrets and agents, while config, memories,
// skills, schedules and sessions stay out.
Result<Bundle> collect_bundle(const core::Core& core, const Selection& sel, bool bots_move) {
    const bool bots = sel.bots || bots_move;
    const bool secrets = sel.secrets || bots_move;
    const bool agents = sel.config || sel.schedules || sel.sessions || bots;
    Bundle b;
    b.version = 1;
    b.created_at = util::now_ms();
    // Read even when config is not selected, because the secrets part needs the MCP server names.
    // A failure here therefore fails every collection.
    const core::AppConfig settings = VTRY(core::load_settings(core));
    if (sel.config) {
        // The remote control state belongs to this computer, so it is cleared in a copy; settings
        // itself is read again below.
        core::AppConfig copy = settings;
        copy.remote_control = false;
        copy.remote_device_id.reset();
        b.config = std::move(copy);
    }
    if (sel.memories) {
        std::vector<MemoryEntry> list;
        for (auto& m : VTRY(store::list_memories(core)))
            list.push_back({std::move(m.target), std::move(m.content), m.updated_at});
        b.memories = std::move(list);
    }
    if (sel.skills) {
        std::vector<SkillEntry> list;
        // A skill whose text cannot be read is skipped without failing the bundle.
        for (const auto& s : store::list_skills(core.workspace))
            if (auto text = store::read_skill(core.workspace, s.name)) list.push_back({s.name, *text, s.updated_at});
        b.skills = std::move(list);
    }
    if (sel.schedules) {
        auto guard = VTRY(core.lock_db());
        b.schedules = VTRY(schedule::load_schedules(*guard));
    }
    if (agents) {
        std::vector<AgentEntry> list;
        for (auto& a : VTRY(store::list_agents(core))) {
            // The folder and the listing need a.id, so both are taken before a is moved into the
            // list.
            const auto dir = store::agent_knowledge_dir(core.workspace, a.id);
            const auto docs = store::agent_documents(core.workspace, a.id);
            list.push_back({std::move(a), collect_knowledge(docs.knowledge, dir)});
        }
        b.agents = std::move(list);
    }
    if (bots) {
        auto guard = VTRY(core.lock_db());
        BotsEntry entry;
        entry.allowed = VTRY(gateway::list_allowed_users(*guard));
        entry.chats = VTRY(gateway::list_gateway_chats(*guard));
        b.bots = std::move(entry);
    }
    if (secrets) {
        std::vector<std::string> names(std::begin(kSecretNames), std::end(kSecretNames));
        for (const auto& server : settings.mcp_servers) names.push_back("mcp-token:" + server.name);
        std::erase_if(names, [](const std::string& n) {
            return n == "refresh-token" || !core::is_allowed_secret_name(n);
        });
        // std::unique removes only neighbours, hence the sort first. Two servers of the same name
        // then give one mcp-token entry.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::map<std::string, std::string> found;
        for (const auto& n : names)
            if (auto v = core::get_secret(n); v && !v->empty()) found[n] = *v;
        b.secrets = std::move(found);
    }
    if (sel.sessions) {
        std::vector<SessionEntry> list;
        for (auto& s : VTRY(store::list_sessions(core, 10'000))) {
            SessionEntry e;
            // Messages are loaded by s.id, so this must come before s is moved into the entry.
            for (auto& m : VTRY(store::load_session_messages(core, s.id)))
                e.messages.push_back({std::move(m.role), std::move(m.content), std::move(m.payload), m.created_at});
            e.session = std::move(s);
            list.push_back(std::move(e));
        }
        b.sessions = std::move(list);
    }
    return b;
}

// The limit itself passes: 209,715,200 bytes are accepted and 209,715,201 are refused.
Status check_move_size(std::size_t document_bytes) {
    if (document_bytes > kMaxMoveDocument) return fail(AppError::validation(kMoveTooLarge));
    return {};
}

Result<nlohmann::json> cloud_move(const core::CoreRef& core, const MoveInput& input) {
    const std::vector<BotMove> moves = VTRY(bot_move_list(input.bots));
    const Bundle bundle = VTRY(collect_bundle(*core, input.selection, !moves.empty()));
    const BundleKey key = new_bundle_key();
    // Declared outside the block so that the plain document, up to 200 MB, is freed before the
    // upload and only the sealed bytes remain.
    std::string sealed;
    {
        const std::string doc = VTRY(write_bundle(bundle, BundleLayout::compact));
        VTRY(check_move_size(doc.size()));
        sealed = VTRY(seal_bundle(key, doc));
    }

    // Taken before the loop that stops the bots; afterwards nothing would tell which ones to start
    // again.
    std::vector<std::string> running_before;
    for (const auto& s : gateway::bot_states(*core))
        if (s.running) running_before.push_back(s.platform);
    for (const auto& m : moves) gateway::stop_gateway(*core, m.platform);

    auto answer = send_bundle(core, sealed, key, moves, input.timezone);
    // Only moved bots that were running are restarted: with telegram and slack moved and only
    // telegram running before, slack stays stopped. The result of each start is ignored so that
    // the caller gets the error of the upload.
    if (!answer) {
        for (const auto& m : moves)
            if (std::find(running_before.begin(), running_before.end(), m.platform) != running_before.end())
                (void)gateway::start_gateway(core, m.platform);
        return fail(answer.error());
    }
    // The service has already taken over, so a failure to disable a bot here does not turn the
    // move into an error.
    for (const auto& m : moves) (void)disable_local_bot(*core, m.platform);
    update_cloud_cache(*core, [&](CloudCache& c) {
        c.known = true;
        for (const auto& m : moves) c.leases[lease_key(m.platform, m.fingerprint)] = "cloud";
    });
    return answer;
}

}  // namespace vantrel::cloud
