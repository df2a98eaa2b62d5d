// A scripted MCP server over standard streams. Before its "initialize" reply it writes a log
// line, a notification, a request of its own and a reply with the string id "1". Tools:
// "echo" answers its text; "slow" answers after `ms` milliseconds; "quit" ends the process
// without a reply.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

void send(const json& j) {
    std::cout << j.dump() << "\n" << std::flush;
}

json text_result(const std::string& text) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        json msg = json::parse(line, nullptr, false);
        if (msg.is_discarded() || !msg.contains("id")) continue;
        const json id = msg["id"];
        const std::string method = msg.value("method", "");
        if (method == "initialize") {
            std::cout << "fixture starting (not JSON)\n";
            send({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
            send({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "roots/list"}});
            send({{"jsonrpc", "2.0"}, {"id", std::to_string(id.get<int>())}, {"result", {}}});
            send({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}});
        } else if (method == "tools/list") {
            send({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"result",
                   {{"tools", json::array({{{"name", "echo"}, {"description", "Echo text"}},
                                           {{"name", "slow"}},
                                           {{"name", "quit"}}})}}}});
        } else if (method == "tools/call") {
            const std::string name = msg["params"].value("name", "");
            const json args = msg["params"].value("arguments", json::object());
            if (name == "quit") return 0;
            if (name == "slow")
                std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
            send({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result(name + ": " + args.value("text", ""))}});
        } else {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
        }
    }
    return 0;
}
