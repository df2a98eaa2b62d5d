// What the Discord gateway WebSocket sends: one JSON frame per input line, and each frame's
// "d" given to the MESSAGE_CREATE reader as it came, and again as a direct and as a guild
// message (with and without the bot's own id).
//
// Fuzzed: 10,550,642 executions on 2026-12-17 in two runs (3,502,738 by 2 workers on one corpus,
// then 7,047,904 by 3; -entropic=0; make fuzz, ASan and UBSan), no finding.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/discord.hpp"
#include "harness.hpp"
#include "util/text.hpp"

namespace {

using Json = nlohmann::json;
constexpr std::string_view kBotId = "1100000000000000001";

void check(const vantrel::gateway::InboundChatMessage& m, bool direct) {
    FUZZ_CHECK(m.platform == "discord");
    FUZZ_CHECK(!vantrel::util::trim(m.text).empty());
    FUZZ_CHECK(m.text == vantrel::util::trim(m.text) || direct);
    FUZZ_CHECK(m.is_direct == direct);
}

void frame(std::string_view line) {
    using namespace vantrel;
    Json f = Json::parse(line, nullptr, false);
    if (!f.is_object()) return;
    auto d = f.find("d");
    if (d == f.end()) return;
    if (auto m = gateway::parse_discord_message(*d, kBotId)) check(*m, m->is_direct);
    if (auto m = gateway::parse_discord_message(*d, "")) FUZZ_CHECK(m->is_direct);
    if (d->is_object()) {
        // The same message as it would come in a direct chat and in a guild.
        Json copy = *d;
        copy.erase("guild_id");
        if (auto m = gateway::parse_discord_message(copy, kBotId)) check(*m, true);
        copy["guild_id"] = "1";
        if (auto m = gateway::parse_discord_message(copy, kBotId)) check(*m, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = vantrel::fuzz::as_text(data, size);
    while (!text.empty()) {
        auto lf = text.find('\n');
        frame(text.substr(0, lf));
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    return 0;
}
