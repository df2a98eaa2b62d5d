#include "net/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::net {
namespace {

std::vector<std::string> datas(const std::vector<SseEvent>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) out.push_back(e.data);
    return out;
}

// Feeds `body` in pieces of `step` bytes, then flushes.
std::vector<std::string> feed(std::string_view body, std::size_t step) {
    SseBuffer buf;
    std::vector<SseEvent> evs;
    for (std::size_t i = 0; i < body.size(); i += step)
        push_sse_bytes(buf, body.substr(i, step), evs);
    if (auto last = flush_sse_buffer(buf)) evs.push_back(*last);
    return datas(evs);
}

TEST(SseEvent, DataLinesOfOneBlock) {
    struct Case {
        std::string block;
        std::optional<std::string> data;
    } cases[] = {
        {"data:x", "x"},
        {"data: x", "x"},
        {"data:  x", " x"},
        {"data:", ""},
        {"data: a\ndata: b", "a\nb"},
        {"event: ping\n: comment", std::nullopt},
        {": keep-alive", std::nullopt},
        {"Data: x", std::nullopt},
        {"event: e\r\ndata: v\r", "v"},
        {"data: v\r\r", "v"},  // line end, then one further carriage return
        {"id: 3\ndata: {\"a\":1}\nretry: 5", "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        auto ev = parse_sse_event(c.block);
        ASSERT_EQ(ev.has_value(), c.data.has_value()) << c.block;
        if (ev) {
            EXPECT_EQ(ev->data, *c.data) << c.block;
        }
    }
    EXPECT_EQ(parse_sse_event("event: message_stop\ndata: {}")->event, "message_stop");
}

TEST(SseFraming, SameEventsWhereverTheBodyIsCut) {
    // Mixed separators, a keep-alive comment, a multi-byte character and a last event
    // without a closing blank line.
    const std::string body =
        "event: a\ndata: one\n\n: ping\n\ndata: tw\xC3\xA9\r\n\r\ndata: three\ndata: \xE2\x82\xAC"
        "\r\n\ndata: four";
    const std::vector<std::string> want = {"one", "tw\xC3\xA9", "three\n\xE2\x82\xAC", "four"};
    for (std::size_t step : {1, 2, 3, 5, 7, 4096}) EXPECT_EQ(feed(body, step), want) << step;
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SseBuffer buf;
        std::vector<SseEvent> evs;
        push_sse_bytes(buf, std::string_view(body).substr(0, cut), evs);
        push_sse_bytes(buf, std::string_view(body).substr(cut), evs);
        if (auto last = flush_sse_buffer(buf)) evs.push_back(*last);
        EXPECT_EQ(datas(evs), want) << "cut at " << cut;
    }
}

TEST(SseFraming, LineEndsInAnyMixAndOneByteOrderMark) {
    struct Case {
        std::string body;
        std::vector<std::string> want;
    } cases[] = {
        {"data: a\r\rdata: b\r\r", {"a", "b"}},            // bare CR
        {"data: a\n\r\ndata: b\n\r\n", {"a", "b"}},        // LF, then a CR LF blank line
        {"data: a\r\r\ndata: b\r\r\n", {"a", "b"}},        // CR, then CR LF
        {"data: a\r\ndata: b\rdata: c\n\n", {"a\nb\nc"}},  // one event, three line ends
        {"\xEF\xBB\xBF"
         "data: a\n\n",
         {"a"}},  // the mark is not the first line's
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "data: a\n\ndata: b\n\n",
         {"b"}},  // only one is dropped
        {"\xEF\xBB"
         "data: a\n\n",
         {}},                             // half a mark is text
        {"data\n\ndata:\n\n", {"", ""}},  // a field without a colon
    };
    for (const auto& c : cases)
        for (std::size_t step : {1, 2, 3, 4096})
            EXPECT_EQ(feed(c.body, step), c.want) << c.body << step;
    // A CR at the end of a chunk ends its line; the LF of the next chunk ends nothing more.
    SseBuffer buf;
    EXPECT_TRUE(push_sse_bytes(buf, "data: a\r").empty());
    EXPECT_TRUE(push_sse_bytes(buf, "\ndata: b\r").empty());
    EXPECT_EQ(datas(push_sse_bytes(buf, "\r")), (std::vector<std::string>{"a\nb"}));
    EXPECT_EQ(buf.pending(), 0u);
    EXPECT_FALSE(flush_sse_buffer(buf).has_value());
}

TEST(SseFraming, InvalidUtf8IsReplacedAndTheEventKept) {
    auto got = feed(
        "data: a\xFF"
        "b\n\ndata: \xE2\x82\n\n",
        1);
    EXPECT_EQ(got, (std::vector<std::string>{"a\xEF\xBF\xBD"
                                             "b",
                                             "\xEF\xBF\xBD"}));
}

TEST(SseFraming, AnOversizedEventIsDroppedAndFlagged) {
    SseBuffer buf;
    EXPECT_TRUE(push_sse_bytes(buf, "data: ok\n\ndata: ").size() == 1);
    std::string big(1 << 20, 'x');
    for (std::size_t n = 0; n <= SseBuffer::kMaxPending / big.size(); ++n) push_sse_bytes(buf, big);
    EXPECT_TRUE(buf.overflowed);
    EXPECT_EQ(buf.pending(), 0u);
    EXPECT_TRUE(push_sse_bytes(buf, "\n\ndata: later\n\n").empty());
    EXPECT_FALSE(flush_sse_buffer(buf).has_value());
}

}  // namespace
}  // namespace vantrel::net
