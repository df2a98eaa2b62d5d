// A stand-in for Slack's Web API and Socket Mode on 127.0.0.1: auth.test and
// apps.connections.open check their tokens, the latter answers this stub's own ws://
// address; users.info and chat.postMessage; over the socket hello on connect, scripted
// events_api and disconnect envelopes, and the client's acknowledgements logged.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/chat_rest_stub.hpp"
#include "peers/ws_stub_server.hpp"

namespace vantrel::peers {

class SlackSocketStub {
  public:
    // Accepted: bot tokens "xoxb-good" (team "Acme") and "xoxb-noteam" (no team); the app
    // token "xapp-good". Bot user "vantrel" with id "U1".
    SlackSocketStub();
    ~SlackSocketStub();

    std::string api_url() const;  // "http://127.0.0.1:<port>/api"
    std::string ws_url() const;   // what apps.connections.open answers
    // The next answer of a method in place of the normal one.
    void script(const std::string& method, ChatReply reply);
    // users.info answers for an id; unknown ids get {"ok":false,"error":"user_not_found"}.
    void set_user(const std::string& id, nlohmann::json user);

    // Envelopes to the newest connection.
    bool send_event(const std::string& envelope_id, const std::string& event_id,
                    nlohmann::json event);
    bool send_envelope(nlohmann::json envelope);
    bool disconnect(const std::string& reason);
    bool close(int code);

    std::vector<ChatRequest> requests_to(const std::string& method) const;
    bool wait_for(const std::string& method, std::size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The client's text frames (the acknowledgements), in order.
    std::vector<std::string> acks() const;
    bool wait_acks(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    WsStubServer& server() { return *ws_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<WsStubServer> server_;
    WsStubServer* ws_ = nullptr;  // the handlers' view of server_, kept through its teardown
};

}  // namespace vantrel::peers
