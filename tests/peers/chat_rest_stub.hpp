// A stand-in for the chat platforms' REST APIs on 127.0.0.1, in their wire formats: the
// Telegram Bot API (getMe, getUpdates long polling with offset confirmation, sendMessage,
// sendChatAction), Discord REST v10 (users/@me, channels/{id}/messages) and the Slack Web
// API (any method). Faults on demand; every request is logged.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct ChatRequest {
    std::string method;
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json() const;  // null when not JSON
};

// One scripted answer in place of the normal one.
struct ChatReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before answering (ends early when the stub stops)
};

class ChatRestStub {
  public:
    ChatRestStub();
    ~ChatRestStub();
    ChatRestStub(const ChatRestStub&) = delete;
    ChatRestStub& operator=(const ChatRestStub&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"
    int port() const;

    // Telegram: the one token the stub accepts, and the bot's username.
    void set_telegram_bot(std::string token, std::string username);
    // Queues an update (its update_id is given by the stub when absent); a waiting
    // getUpdates answers at once.
    void push_update(nlohmann::json update);
    // The next answers of a Telegram method ("getMe", "getUpdates", "sendMessage", ...),
    // in order, before the normal behaviour comes back.
    void script(const std::string& method, ChatReply reply);
    // Longest hold of a getUpdates with nothing to give (its "timeout" or this, the shorter).
    void set_poll_hold(std::chrono::milliseconds hold);

    // Discord: the accepted token and the bot's name.
    void set_discord_bot(std::string token, std::string username);
    // Discord: the address GET /gateway/bot hands out (a DiscordGatewayStub's).
    void set_discord_gateway(std::string url);
    // Slack: answers of a method ({"ok":true} when none is scripted).
    void script_slack(const std::string& method, ChatReply reply);

    std::vector<ChatRequest> requests() const;
    // Requests whose path ends with the suffix ("/sendMessage").
    std::vector<ChatRequest> requests_to(const std::string& suffix) const;
    // Waits until `n` such requests arrived; false after the time-out.
    bool wait_for(const std::string& suffix, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear_log();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers
