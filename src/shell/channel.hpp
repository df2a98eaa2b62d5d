// The command channel every back end shares: key check, permission check, then the shell's
// own plug-in commands or the application dispatcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"
#include "util/app_error.hpp"
#include "util/json_parse.hpp"

namespace vantrel::shell {

// The back end's part of the plug-in commands (windows, dialogs, opener, notifications).
class PluginHost {
  public:
    virtual ~PluginHost() = default;
    // Answers false when the back end has no such command.
    // `args` is the call's own: what it holds may be moved out of it (a whole file, say).
    virtual bool plugin_call(std::string_view label, std::string_view plugin,
                             std::string_view command, nlohmann::json& args,
                             const Reply& reply) = 0;
    // Why an event of the page could reach no window (too large for what carries it), or
    // nothing when it can be sent.
    virtual std::optional<std::string> event_refusal(std::string_view /*event*/,
                                                     std::string_view /*payload_json*/) {
        return std::nullopt;
    }
};

// One message of the page: {"cmd", "key", "args"}.
struct ChannelMessage {
    bool object = false;             // the message is a JSON object
    std::optional<std::string> cmd;  // when it is a text
    std::optional<std::string> key;  // when it is a text
    // The arguments as the page sent them ({} when absent), read once with the message and
    // handed on as they are, with the keys given twice in them: what the dispatcher's reading
    // refuses is not lost on the way, and a large message is read no second time.
    util::JsonDocument args;
};

// Reads a message, once, with the depth limit; fails for text that is not JSON, nests too deep
// or names one of the three members twice. A large message is read where it came in, off the
// main thread.
Result<ChannelMessage> read_channel_message(std::string_view text);

// The answer as the page reads it: {"ok":<json>} or {"err":<json>} (null for an empty text).
// Made in place when the text keeps room for it at its end, as a large answer does.
std::string answer_envelope(bool ok, std::string json);

// The plain-text rejection of an unknown command.
std::string command_not_found(std::string_view command);

class CommandChannel {
  public:
    CommandChannel(std::string key, Dispatcher dispatcher);
    const std::string& key() const { return key_; }
    // Compares in constant time.
    bool key_ok(std::string_view key) const;
    // One call from the page of window `label`, on the main thread; the key was checked.
    void invoke(AppHandle& app, PluginHost& host, const Context& context, std::string_view label,
                std::string_view command, util::JsonDocument args, Reply reply) const;

  private:
    std::string key_;
    Dispatcher dispatcher_;
};

enum class Transport { webkit, http };

// The page's start-up script: defines window.__vantrel {os, invoke, listen} and holds the
// key as "key":"<20 chars>".
std::string init_script(Transport transport, std::string_view key);

// JSON string literal of a text.
std::string json_string(std::string_view text);

}  // namespace vantrel::shell
