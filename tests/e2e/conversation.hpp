// What the end-to-end tests start the real program from: one agent and one conversation of
// it written into the database before the program opens it, and the Messages stub's replies
// of a scripted turn.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"

namespace vantrel::e2e {

struct Conversation {
    std::string session_id = "s1";
    std::string agent_id = "scout";
    std::string agent_name = "Scout";
    std::string engine = "anthropic";
    std::string agent_mode;    // the agent's permission mode; the default one when empty
    std::string session_mode;  // the conversation's; the default one when empty
    std::string workdir;       // none when empty
};

// Writes the agent and the conversation into the program's database (made when missing);
// a failure fails the calling test.
void seed_conversation(const PrivateHome& home, const Conversation& c);

// A Google mail account of `email` in the program's settings, with its refresh token
// "refresh-1" in the secret store (the test's throw-away keyring); a failure fails the test.
void seed_google_mail_account(const PrivateHome& home, const std::string& email);

// A Messages reply streamed in pieces of 8 characters.
peers::StubReply streamed(const nlohmann::json& message);
peers::StubReply text_reply(const std::string& text);
peers::StubReply tool_reply(const std::string& id, const std::string& tool, nlohmann::json input);
// The request goes on from a tool round of this turn. (A new prompt after a stopped turn
// comes in one user message with that turn's results, behind them.)
bool after_tool_result(const peers::StubRequest& req);

}  // namespace vantrel::e2e
