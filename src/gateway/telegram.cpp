/*
 * Checks a bot token, then polls getUpdates until it is stopped or Telegram refuses it, turning
 * each update into an InboundChatMessage or dropping it. The offset links one poll to the next:
 * read_telegram_update raises it, and the next request sends it, which tells Telegram that the
 * earlier updates are done with. Failed polls wait by telegram_backoff, and a usable answer resets
 * the count. The replaceable hooks sit in a process-wide slot behind a mutex.
 */
#include "gateway/telegram.hpp"

#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "gateway/chat_handler.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "net/http_client.hpp"
#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::mutex& hooks_mu() {
    static std::mutex m;
    return m;
}
TelegramLoopHooks& hooks_slot() {
    static TelegramLoopHooks h;  // guarded by hooks_mu()
    return h;
}

// Copies the slot under the lock and fills the gaps in the copy, so an empty member stays empty in
// the slot. A loop calls this once at its start; hooks set later don't reach a loop that is
// already running.
TelegramLoopHooks current_hooks() {
    TelegramLoopHooks h;
    {
        std::lock_guard lock(hooks_mu());
        h = hooks_slot();
    }
    if (!h.wait)
        h.wait = [](std::chrono::seconds d, const rt::CancelToken& t) {
            return rt::sleep_for(d, t);
        };
    if (!h.hand_on) h.hand_on = spawn_chat_message;
    return h;
}

// `from` must not be empty: an empty needle is found at the same place for ever. The caller's
// always starts with "@".
void strip_mention(std::string& s, std::string_view from) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p))
        s.erase(p, from.size());
}

const Json* telegram_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::optional<InboundChatMessage> read_telegram_update(const Json& update,
                                                       std::string_view bot_username,
                                                       std::int64_t& offset) {
    if (!update.is_object()) return std::nullopt;
    if (const Json* id = telegram_member(update, "update_id")) {
        // The parser stores non-negative numbers as unsigned, so a value above the int64 maximum
        // has to be refused before get<std::int64_t>() would wrap it.
        bool fits = id->is_number_integer() &&
                    (!id->is_number_unsigned() ||
                     id->get<std::uint64_t>() <=
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (fits) {
            std::int64_t v = id->get<std::int64_t>();
            // Update 41 makes the offset 42. The maximum itself is left out because v + 1 would
            // overflow, and an older id never lowers the offset.
            if (v < std::numeric_limits<std::int64_t>::max() && v + 1 > offset) offset = v + 1;
        }
    }
    const Json* message = telegram_member(update, "message");
    if (!message || !message->is_object()) return std::nullopt;
    const Json* text = telegram_member(*message, "text");
    if (!text || !text->is_string()) return std::nullopt;
    const Json* chat = telegram_member(*message, "chat");
    if (!chat) return std::nullopt;
    // A chat without a readable type counts as private, so its text needs no mention.
    std::string type = "private";
    if (const Json* t = telegram_member(*chat, "type"); t && t->is_string())
        type = t->get<std::string>();
    bool is_direct = type == "private";
    const Json* from = telegram_member(*message, "from");
    if (!from) return std::nullopt;
    // Only a JSON true marks a bot; a missing flag or another type lets the message through.
    if (const Json* bot = telegram_member(*from, "is_bot"); bot && *bot == Json(true))
        return std::nullopt;

    std::string body = text->get<std::string>();
    if (!is_direct) {
        // In a group, "@name hello" becomes "hello", while text without the mention is dropped.
        std::string mention = "@" + std::string(bot_username);
        if (util::trim_start(body).starts_with("/")) {
            // commands pass unchanged, with or without the bot's name
        } else if (bot_username.empty() || body.find(mention) == std::string::npos) {
            return std::nullopt;
        } else {
            strip_mention(body, mention);
            body = std::string(util::trim(body));
        }
    }
    InboundChatMessage m;
    m.platform = "telegram";
    if (const Json* u = telegram_member(*from, "username"); u && u->is_string())
        m.sender_name = "@" + u->get<std::string>();
    else if (const Json* f = telegram_member(*from, "first_name"); f && f->is_string())
        m.sender_name = f->get<std::string>();
    const Json* title = telegram_member(*chat, "title");
    // Private chats carry no title, so the sender's name stands in; it can be empty when the
    // sender has neither name field.
    m.title = title && title->is_string() ? title->get<std::string>() : m.sender_name;
    const Json* chat_id = telegram_member(*chat, "id");
    if (!chat_id) return std::nullopt;
    // dump() turns the numeric id into its decimal text, such as -1001 into "-1001".
    m.chat_id = chat_id->dump();
    const Json* user_id = telegram_member(*from, "id");
    if (!user_id) return std::nullopt;
    m.user_id = user_id->dump();
    if (const Json* mid = telegram_member(*message, "message_id")) m.message_id = mid->dump();
    m.text = std::move(body);
    m.is_direct = is_direct;
    return m;
}

std::chrono::seconds telegram_backoff(std::uint32_t failures) {
    // The cap also keeps the shift small: 5 failures give 32 s, 6 or more give 60 s.
    if (failures >= 6) return 60s;
    return std::chrono::seconds(1u << failures);
}

void set_telegram_loop_hooks(TelegramLoopHooks hooks) {
    std::lock_guard lock(hooks_mu());
    hooks_slot() = std::move(hooks);
}

void telegram_loop(const core::CoreRef& core, std::string token, std::uint64_t run_id,
                   rt::CancelToken stop) {
    auto hooks = current_hooks();
    auto end = [&] { unregister_gateway(*core, "telegram", run_id); };
    // For endings that the user must hear about: the status goes out first, then the run is
    // unregistered.
    auto failed = [&](std::optional<std::string> username, std::string error) {
        publish_run_status(*core, run_id,
                           {"telegram", false, std::move(username), std::move(error)});
        end();
    };

    auto checked = telegram_check_token(token, stop);
    // A stop while the check ran: the stopped status is already out, publish nothing.
    if (stop.cancelled()) return end();
    if (!checked) return failed(std::nullopt, checked.error().text);
    std::string bot_username = *checked;
    publish_run_status(*core, run_id, {"telegram", true, bot_username, std::nullopt});

    auto client = telegram_http_client();
    const std::string url = telegram_method_url(token, "getUpdates");
    std::int64_t offset = 0;
    std::uint32_t failures = 0;
    auto back_off = [&] {
        // Counting comes before waiting, so the first failure waits 2 s. Stopping at 6 keeps the
        // wait at 60 s.
        failures = std::min<std::uint32_t>(failures + 1, 6);
        return hooks.wait(telegram_backoff(failures), stop) && !stop.cancelled();
    };
    while (!stop.cancelled()) {
        net::HttpClientRequest req;
        req.method = "POST";
        req.url = url;
        // Longer than the 30 s for which Telegram may hold an empty poll, so a quiet chat does not
        // look like a timeout.
        req.timeout = 45s;
        req.cancel = stop;
        req.json(
            Json{{"allowed_updates", {"message"}}, {"offset", offset}, {"timeout", 30}}.dump());
        auto res = client->send(std::move(req));
        // Checked before the result, so that a request ended by the stop isn't counted as a
        // failure.
        if (stop.cancelled()) break;
        if (!res) {
            if (!back_off()) break;
            continue;
        }
        int status = res->status();
        // Waiting cannot cure these answers, so they end the loop instead of backing off.
        if (status == 401 || status == 404) return failed(bot_username, kTelegramRejected);
        if (status == 409) return failed(bot_username, kTelegramElsewhere);
        auto parsed = util::parse_json(res->body);
        Json body = parsed ? std::move(*parsed) : Json();
        const Json* result = telegram_member(body, "result");
        // Any other error status lands here too, since its body has no "result" array; a body that
        // is not JSON has become null.
        if (!result || !result->is_array()) {
            if (!back_off()) break;
            continue;
        }
        // An empty array is also a success.
        failures = 0;
        for (const auto& update : *result) {
            if (auto m = read_telegram_update(update, bot_username, offset))
                hooks.hand_on(core, std::move(*m));
        }
    }
    end();
}

}  // namespace vantrel::gateway
