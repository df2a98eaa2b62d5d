// The chat platforms' stubs as a process for the browser and SDK tests: prints "PORT <n>"
// (the REST stub: POST /__control/update queues a Telegram update, GET /__log lists the
// requests), "SLACK_API <url>" (Slack's Web API and Socket Mode), "DISCORD_WS <url>" (the
// Discord gateway, also handed out by GET /api/v10/gateway/bot) and "CONTROL <url>"; serves
// until its standard input closes. Control routes: POST /discord/dispatch {t, d},
// GET /discord/frames, POST /slack/event {envelope_id, event_id, event}, GET /slack/acks.
#include <httplib.h>

#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/chat_rest_stub.hpp"
#include "peers/discord_gateway_stub.hpp"
#include "peers/slack_socket_stub.hpp"

int main() {
    using nlohmann::json;
    vantrel::peers::ChatRestStub stub;
    vantrel::peers::DiscordGatewayStub discord;
    vantrel::peers::SlackSocketStub slack;
    stub.set_discord_gateway(discord.url());
    discord.set_interval(1000);

    httplib::Server control;
    control.Post("/discord/dispatch", [&](const httplib::Request& req, httplib::Response& res) {
        json j = json::parse(req.body, nullptr, false);
        bool ok = j.is_object() && discord.dispatch(j.value("t", ""), j.value("d", json::object()));
        res.status = ok ? 200 : 409;
        res.set_content("{}", "application/json");
    });
    control.Get("/discord/frames", [&](const httplib::Request&, httplib::Response& res) {
        json out = json::array();
        for (const auto& f : discord.frames())
            out.push_back({{"connection", f.connection}, {"frame", f.json}});
        res.set_content(out.dump(), "application/json");
    });
    control.Post("/slack/event", [&](const httplib::Request& req, httplib::Response& res) {
        json j = json::parse(req.body, nullptr, false);
        bool ok =
            j.is_object() && slack.send_event(j.value("envelope_id", ""), j.value("event_id", ""),
                                              j.value("event", json::object()));
        res.status = ok ? 200 : 409;
        res.set_content("{}", "application/json");
    });
    control.Get("/slack/acks", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(json(slack.acks()).dump(), "application/json");
    });
    int control_port = control.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { control.listen_after_bind(); });

    std::cout << "SLACK_API " << slack.api_url() << "\n"
              << "DISCORD_WS " << discord.url() << "\n"
              << "CONTROL http://127.0.0.1:" << control_port << "\n"
              << "PORT " << stub.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    control.stop();
    serving.join();
    return 0;
}
