// What Telegram's getUpdates answers: the body read as the polling loop reads it (its
// "result" list) and every update given to the update reader, which keeps the offset.
// The offset never goes down, and a group message without a bot name is only a command.
//
// Fuzzed: 10,099,215 executions on 2026-12-17 in three runs (3,500,000 and 3,599,215, each by 2
// workers on one corpus, then 3,000,000 by one; all with -entropic=0; make fuzz, ASan and
// UBSan), no finding.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/telegram.hpp"
#include "harness.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto body = util::parse_json(fuzz::as_text(data, size));
    if (!body || !body->is_object()) return 0;
    auto result = body->find("result");
    if (result == body->end() || !result->is_array()) return 0;
    for (std::string_view bot : {"vantrel_bot", ""}) {
        std::int64_t offset = 0;
        for (const auto& update : *result) {
            std::int64_t before = offset;
            auto m = gateway::read_telegram_update(update, bot, offset);
            FUZZ_CHECK(offset >= before);
            if (!m) continue;
            FUZZ_CHECK(m->platform == "telegram");
            FUZZ_CHECK(!m->chat_id.empty() && !m->user_id.empty());
            if (!m->is_direct && bot.empty())
                FUZZ_CHECK(util::trim_start(m->text).starts_with("/"));
        }
    }
    return 0;
}
