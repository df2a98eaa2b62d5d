#include "e2e/conversation.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/database.hpp"
#include "core/secrets.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"

namespace vantrel::e2e {

using peers::StubModelServer;

void seed_conversation(const PrivateHome& home, const Conversation& c) {
    std::filesystem::create_directories(home.data_dir());
    auto db = core::open_database(home.data_dir() / "agent.db");
    ASSERT_TRUE(db) << db.error().message;
    core::Db conn(std::move(*db));
    store::Agent a;
    a.id = c.agent_id;
    a.name = c.agent_name;
    a.color = "#336699";
    a.priority = {c.engine};
    if (!c.agent_mode.empty()) a.permission_mode = c.agent_mode;
    a.sort = a.created_at = a.updated_at = 0;
    ASSERT_TRUE(store::insert_agent(conn, a));
    store::Session s;
    s.id = c.session_id;
    s.engine = c.engine;
    s.agent_id = c.agent_id;
    if (!c.workdir.empty()) s.workdir = c.workdir;
    if (!c.session_mode.empty()) s.permission_mode = c.session_mode;
    s.created_at = s.updated_at = 1;
    ASSERT_TRUE(store::insert_session(conn, s));
}

void seed_google_mail_account(const PrivateHome& home, const std::string& email) {
    const std::string account = "0f8e5a52-3d1c-4c57-9a3e-2b4d6f1e7a90";
    std::filesystem::create_directories(home.data_dir());
    {
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        SQLite::Statement q(*conn, "INSERT INTO settings(key, value) VALUES ('mail-accounts', ?)");
        q.bind(1, nlohmann::json::array(
                      {{{"id", account}, {"provider", "google"}, {"email", email}, {"addedAt", 1}}})
                      .dump());
        q.exec();
    }
    ASSERT_TRUE(core::store_secret("mail-oauth:" + account, "refresh-1"));
}

peers::StubReply streamed(const nlohmann::json& message) {
    return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message, 8));
}

peers::StubReply text_reply(const std::string& text) {
    return streamed(StubModelServer::anthropic_message(
        nlohmann::json::array({{{"type", "text"}, {"text", text}}}), "end_turn",
        {{"input_tokens", 11}, {"output_tokens", 7}}));
}

peers::StubReply tool_reply(const std::string& id, const std::string& tool, nlohmann::json input) {
    return streamed(StubModelServer::anthropic_message(
        nlohmann::json::array(
            {{{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", std::move(input)}}}),
        "tool_use", {{"input_tokens", 11}, {"output_tokens", 7}}));
}

bool after_tool_result(const peers::StubRequest& req) {
    const nlohmann::json last = req.json()["messages"].back();
    return last["content"].is_array() && !last["content"].empty() &&
           last["content"].back().value("type", "") == "tool_result";
}

}  // namespace vantrel::e2e
