/*
 * Sends an agent's text to a paired chat: it checks the arguments, settles the chat, confirms the
 * pairing in the database and hands the text to gateway_send. Each step returns its own tool
 * error, so nothing is sent once one has failed.
 */
#include "gateway/send_message.hpp"

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "gateway/platform_api.hpp"
#include "store/sql_row.hpp"
#include "tools/agent_tools.hpp"
#include "tools/providers.hpp"

namespace vantrel::gateway {

using store::detail::with_db;

const BotChat* find_chat(std::span<const BotChat> chats, std::string_view platform) {
    // The result points into the caller's span, so the list must outlive it.
    for (const auto& c : chats)
        if (c.platform == platform) return &c;
    return nullptr;
}

model::ToolOutput run_send_message(const std::shared_ptr<core::Core>& core,
                                   const nlohmann::json& args) {
    auto platform = tools::text_arg(args, "platform");
    if (!platform) return model::tool_error(kPlatformRequired);
    auto text = tools::text_arg(args, "text");
    if (!text) return model::tool_error(kTextRequired);

    auto chat_id = tools::text_arg(args, "chat_id");
    if (!chat_id) {
        auto chats = with_db(*core, [](core::Db& db) { return list_gateway_chats(db); });
        if (!chats) return model::tool_error(chats.error().message);
        // The first match wins, so the order of list_gateway_chats decides which chat gets the
        // text.
        const BotChat* chat = find_chat(*chats, *platform);
        if (!chat) return model::tool_error("No paired " + *platform + " chat yet");
        chat_id = chat->chat_id;
    }
    // A chat_id taken from the list passes this check too. The outer result reports a database
    // failure, the inner bool whether the chat is paired.
    auto paired =
        with_db(*core, [&](core::Db& db) { return is_chat_paired(db, *platform, *chat_id); });
    if (!paired) return model::tool_error(paired.error().message);
    if (!*paired) return model::tool_error(kChatNotPaired);

    auto sent = gateway_send(core, *platform, *chat_id, *text);
    if (!sent) return model::tool_error(sent.error());
    return model::ToolOutput{kSent, {}, false};
}

void install_send_message_tool() {
    tools::ToolProviders p;
    p.send_message = [](const std::shared_ptr<core::Core>& core, const std::string&,
                        const store::JsonValue& args) { return run_send_message(core, *args); };
    tools::set_tool_providers(std::move(p));
}

}  // namespace vantrel::gateway
