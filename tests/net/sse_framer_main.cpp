// Frames event streams for the differential check against an independent event-stream parser
// (tests/node/sse_framing.test.mjs). Standard input: one JSON object per line, {"body": the
// stream's bytes in base64, "cuts": ascending byte offsets where the body is split into
// chunks}. Standard output: one JSON line per stream, the array of its events as
// {"event", "data"}, the events of the closing flush included.
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/sse.hpp"
#include "util/encoding.hpp"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto in = nlohmann::json::parse(line);
        auto bytes = vantrel::util::base64_decode(in["body"].get<std::string>());
        if (!bytes) return 2;
        std::string body(bytes->begin(), bytes->end());
        vantrel::net::SseBuffer buffer;
        std::vector<vantrel::net::SseEvent> events;
        std::size_t at = 0;
        for (std::size_t cut : in["cuts"].get<std::vector<std::size_t>>()) {
            if (cut < at || cut > body.size()) continue;
            vantrel::net::push_sse_bytes(buffer, std::string_view(body).substr(at, cut - at),
                                         events);
            at = cut;
        }
        vantrel::net::push_sse_bytes(buffer, std::string_view(body).substr(at), events);
        if (auto last = vantrel::net::flush_sse_buffer(buffer)) events.push_back(std::move(*last));
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : events) out.push_back({{"event", e.event}, {"data", e.data}});
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}
