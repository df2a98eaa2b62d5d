/*
 * Cuts server-sent event bodies into slices, feeds them to a ModelStreamReader and compares the
 * assembled JSON document, or the error, with what is expected. Bodies come from a recorded
 * fixture or from small builders that wrap JSON in data lines. replay pushes the slices in order,
 * calls finish once and returns the document next to the text the callback received. Keeping the
 * two apart lets a test check that text already shown survives a failed reply.
 */
#include <gtest/gtest.h>

#include "model/print.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "native/stream_reader.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;

// Binary mode keeps the recorded line ends and UTF-8 bytes as they are. A file that cannot be
// opened gives an empty string, so it shows up as failed checks in the test.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VANTREL_FIXTURES) + "/native/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// doc holds the finished document or the error from finish; text joins the callback pieces and is
// filled even when doc is an error.
struct Replay {
    Result<json> doc;
    std::string text;
};

// A step of 4 over 10 bytes gives slices of 4, 4 and 2, since substr stops at the end. An empty
// body goes straight to finish. step must be above zero or the loop never advances.
Replay replay(StreamFormat format, std::string_view body, std::size_t step = 4096) {
    Replay r;
    ModelStreamReader reader(format, [&](std::string_view p) { r.text += p; });
    for (std::size_t i = 0; i < body.size(); i += step) {
        auto st = reader.push(body.substr(i, step));
        EXPECT_TRUE(st.has_value());
    }
    r.doc = reader.finish();
    return r;
}

// dump() writes one line, so the JSON fits one data line and the blank line ends the event. The
// event name is the same for every type, so the reader has to go by "type" in the data.
std::string sse(const json& data) {
    return "event: x\ndata: " + data.dump() + "\n\n";
}

// nlohmann json turns a brace list into an object when every element is a pair that starts with a
// string; the nested braces here and below rely on that.
json start_block(int index, json block) {
    return {{"type", "content_block_start"}, {"index", index}, {"content_block", block}};
}
json delta(int index, json d) {
    return {{"type", "content_block_delta"}, {"index", index}, {"delta", d}};
}
json stop_block(int index) {
    return {{"type", "content_block_stop"}, {"index", index}};
}
json message_delta(const char* stop) {
    return {{"type", "message_delta"}, {"delta", {{"stop_reason", stop}}}};
}

TEST(AnthropicStream, RecordedStreamAssemblesTheSameAtAnyChunkSize) {
    const std::string body = fixture("anthropic_stream.sse");
    const json want = json::parse(R"({
      "id": "msg_01", "type": "message", "role": "assistant", "model": "claude-sonnet-5-5",
      "stop_reason": "tool_use",
      "usage": {"input_tokens": 12, "cache_read_input_tokens": 30,
                "cache_creation_input_tokens": 0, "output_tokens": 87},
      "content": [
        {"type": "thinking", "thinking": "Let me think about it.", "signature": "c2lnbmF0dXJl"},
        {"type": "text", "text": "Grüße, € world ✓",
         "citations": [{"type": "char_location", "cited_text": "world", "document_index": 0}]},
        {"type": "tool_use", "id": "toolu_01", "name": "read_file",
         "input": {"path": "/tmp/a.txt", "lines": [1, 2]}}
      ]})");
    // Step 1 splits every multi-byte character, such as the three bytes of €, across slices; 7
    // moves the cuts to uneven places.
    for (std::size_t step : {1, 7, 4096}) {
        Replay r = replay(StreamFormat::anthropic, body, step);
        ASSERT_TRUE(r.doc.has_value()) << step;
        EXPECT_EQ(*r.doc, want) << step;
        EXPECT_EQ(r.text, "Grüße, € world ✓") << step;
    }
}

TEST(AnthropicStream, TruncatedStreamEndsEarlyButShownTextStays) {
    const std::string body = fixture("anthropic_stream.sse");
    // The cuts leave nothing, ten bytes, everything before message_delta, and a message_delta
    // broken off before its stop reason. Both phrases must be in the fixture: with npos the whole
    // body would be replayed and nothing would be cut.
    const std::size_t cut_points[] = {0, 10, body.find("event: message_delta"),
                                      body.find("\"stop_reason\":\"tool_use\"")};
    for (std::size_t cut : cut_points) {
        Replay r = replay(StreamFormat::anthropic, std::string_view(body).substr(0, cut), 7);
        ASSERT_FALSE(r.doc.has_value()) << cut;
        EXPECT_EQ(r.doc.error(),
                  AppError::make("NETWORK_ERROR", std::string(kStreamEndedEarly), 503));
    }
    Replay r = replay(StreamFormat::anthropic,
                      std::string_view(body).substr(0, body.find("event: message_delta")));
    EXPECT_EQ(r.text, "Grüße, € world ✓");
}

TEST(AnthropicStream, ErrorEventWinsOverALaterStopReason) {
    // The error type picks the code and status: rate_limit_error gives RATE_LIMITED and 429, while
    // api_error and an error that is no object give MODEL_ERROR and 500. Without a message the
    // text falls back to "The model request failed".
    struct Case {
        json error;
        AppError want;
    } cases[] = {
        {{{"type", "overloaded_error"}, {"message", "Overloaded"}},
         AppError::make("OVERLOADED", "Overloaded", 529)},
        {{{"type", "rate_limit_error"}, {"message", "slow down"}},
         AppError::make("RATE_LIMITED", "slow down", 429)},
        {{{"type", "authentication_error"}},
         AppError::make("INVALID_API_KEY", "The model request failed", 401)},
        {{{"type", "api_error"}, {"message", "boom"}}, AppError::make("MODEL_ERROR", "boom", 500)},
        {json("not an object"), AppError::make("MODEL_ERROR", "The model request failed", 500)},
    };
    for (const auto& c : cases) {
        // Text comes before the error and a normal end_turn after it, so neither may the error
        // erase "Hi" nor the stop reason hide the error.
        std::string body = sse(start_block(0, {{"type", "text"}, {"text", ""}})) +
                           sse(delta(0, {{"type", "text_delta"}, {"text", "Hi"}})) +
                           sse({{"type", "error"}, {"error", c.error}}) +
                           sse(message_delta("end_turn"));
        Replay r = replay(StreamFormat::anthropic, body);
        ASSERT_FALSE(r.doc.has_value());
        EXPECT_EQ(r.doc.error(), c.want) << c.error.dump();
        EXPECT_EQ(r.text, "Hi");
    }
}

TEST(AnthropicStream, BlockAndInputEdgeCases) {
    std::string body =
        // input of only blanks, an unfinished object, and input that arrived whole
        sse(start_block(0, {{"type", "tool_use"}, {"id", "a"}, {"input", {{"x", 1}}}})) +
        sse(delta(0, {{"type", "input_json_delta"}, {"partial_json", "  \n"}})) +
        sse(stop_block(0)) + sse(start_block(2, {{"type", "tool_use"}, {"id", "b"}})) +
        sse(delta(2, {{"type", "input_json_delta"}, {"partial_json", "{\"p\": "}})) +
        sse(stop_block(2)) +
        sse(start_block(3, {{"type", "tool_use"}, {"id", "c"}, {"input", {{"kept", true}}}})) +
        sse(stop_block(3)) +
        // a delta for an index that never started, with an unlisted delta type
        sse(delta(5, {{"type", "mystery_delta"}, {"note", "a"}, {"n", 1}})) +
        sse(delta(5, {{"type", "mystery_delta"}, {"note", "b"}, {"n", nullptr}})) +
        // text delta without text, and data that is not JSON
        sse(delta(3, {{"type", "text_delta"}})) + "data: [DONE]\n\n" +
        sse({{"type", "quorvane"}, {"creditsCharged", 3}}) +
        sse({{"type", "quorvane"}, {"creditsCharged", 2.5}}) + sse(message_delta("end_turn")) +
        sse({{"type", "message_delta"}, {"delta", {{"stop_reason", nullptr}}}});
    Replay r = replay(StreamFormat::anthropic, body, 3);
    ASSERT_TRUE(r.doc.has_value());
    const json& content = (*r.doc)["content"];
    ASSERT_EQ(content.size(), 4u);
    // An input delta did arrive, so the {"x": 1} from the block start is dropped, and blanks alone
    // count as an empty object.
    EXPECT_EQ(content[0]["input"], json::object());
    // Input that does not parse is kept as raw text under "_invalid_json" and does not fail the
    // reply.
    EXPECT_EQ(content[1]["input"], json({{"_invalid_json", "{\"p\": "}}));
    EXPECT_EQ(content[2]["input"], json({{"kept", true}}));
    // The text_delta without text still adds an empty text field, though block 3 is a tool call
    // and had already stopped.
    EXPECT_EQ(content[2]["text"], "");
    // Strings in an unlisted delta are joined, "a" and "b" to "ab"; other values are replaced by
    // the latest, 1 by null. The delta's type is not copied.
    EXPECT_EQ(content[3], json({{"note", "ab"}, {"n", nullptr}}));
    EXPECT_EQ((*r.doc)["stop_reason"], "end_turn");
    // A 3 alone reaches the document in the next test; followed by 2.5 it leaves no entry at all.
    EXPECT_FALSE(r.doc->contains("quorvane"));
    EXPECT_EQ(r.text, "");
}

TEST(AnthropicStream, CreditsOfTheCloudRouteReachTheDocument) {
    std::string body =
        sse({{"type", "quorvane"}, {"creditsCharged", 3}}) + sse(message_delta("end_turn"));
    Replay r = replay(StreamFormat::anthropic, body);
    ASSERT_TRUE(r.doc.has_value());
    EXPECT_EQ((*r.doc)["quorvane"], json({{"creditsCharged", 3}}));
}

std::string chunk(const json& delta_obj, const json& finish = nullptr) {
    json c = {{"choices",
               json::array({{{"index", 0}, {"delta", delta_obj}, {"finish_reason", finish}}})}};
    return "data: " + c.dump() + "\n\n";
}

// A null argument leaves its key out, so a call can be sent in pieces: tool_delta(1, nullptr,
// "te", ":1}") has an index, a name and arguments but no id.
json tool_delta(json index, const char* id, const char* name, const char* args) {
    json item = {{"function", json::object()}};
    if (!index.is_null()) item["index"] = index;
    if (id) item["id"] = id;
    if (name) item["function"]["name"] = name;
    if (args) item["function"]["arguments"] = args;
    return {{"tool_calls", json::array({item})}};
}

TEST(OpenAiStream, InterleavedToolCallsAndUsageAssemble) {
    // Call 1 starts before call 0, yet the result is ordered by index. Names and arguments are
    // joined, "wri" and "te" to "write", while a later id replaces the earlier one, "call_x" by
    // "call_a". The null usage sent last must not erase the real one, and [DONE] must be
    // recognised with blanks around it.
    std::string body =
        chunk({{"role", "assistant"}, {"content", ""}}) + chunk({{"content", "Let me "}}) +
        chunk({{"content", "check."}}) + chunk(tool_delta(1, "call_b", "wri", "{\"a\"")) +
        chunk(tool_delta(0, "call_x", "read", "{\"path\":")) +
        chunk(tool_delta(1, nullptr, "te", ":1}")) +
        chunk(tool_delta(0, "call_a", nullptr, "\"/x\"}")) + chunk(json::object(), "tool_calls") +
        "data: " +
        json({{"choices", json::array()},
              {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 4}}}})
            .dump() +
        "\n\n" + "data: " + json({{"choices", json::array()}, {"usage", nullptr}}).dump() + "\n\n" +
        "data:  [DONE] \r\n\r\n";
    for (std::size_t step : {1, 7, 4096}) {
        Replay r = replay(StreamFormat::openai, body, step);
        ASSERT_TRUE(r.doc.has_value());
        EXPECT_EQ(r.text, "Let me check.");
        EXPECT_EQ(*r.doc, json::parse(R"({"choices": [{"finish_reason": "tool_calls", "message": {
            "role": "assistant", "content": "Let me check.", "tool_calls": [
              {"id": "call_a", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"/x\"}"}},
              {"id": "call_b", "type": "function", "function": {"name": "write", "arguments": "{\"a\":1}"}}]}}],
          "usage": {"prompt_tokens": 9, "completion_tokens": 4}})"));
    }
}

TEST(OpenAiStream, EndOfStreamRules) {
    // The [DONE] line has no line end, so finish has to handle the unfinished line. Without a
    // finish_reason the marker alone ends the reply as "stop".
    Replay done_only = replay(StreamFormat::openai, chunk({{"content", "hi"}}) + "data: [DONE]");
    ASSERT_TRUE(done_only.doc.has_value());
    EXPECT_EQ((*done_only.doc)["choices"][0]["finish_reason"], "stop");
    EXPECT_FALSE((*done_only.doc)["choices"][0]["message"].contains("tool_calls"));
    // Indexing a non-const json adds a missing key as null, so this holds whether usage is absent
    // or null.
    EXPECT_TRUE((*done_only.doc)["usage"].is_null());

    // A finish_reason is enough without [DONE], and a reply without text has empty content, not
    // null.
    Replay finish_only = replay(StreamFormat::openai, chunk(json::object(), "length"));
    ASSERT_TRUE(finish_only.doc.has_value());
    EXPECT_EQ((*finish_only.doc)["choices"][0]["message"]["content"], "");

    Replay cut = replay(StreamFormat::openai, chunk({{"content", "partial"}}));
    ASSERT_FALSE(cut.doc.has_value());
    EXPECT_EQ(cut.doc.error(),
              AppError::make("NETWORK_ERROR", std::string(kStreamEndedEarly), 503));
    EXPECT_EQ(cut.text, "partial");
}

TEST(OpenAiStream, LineEndsAndAByteOrderMarkFrameTheSameReply) {
    const std::string lf = chunk({{"content", "Hel"}}) + chunk({{"content", "lo"}}) +
                           chunk(json::object(), "stop") + "data: [DONE]\n\n";
    auto replaced = [&](std::string_view with) {
        std::string out;
        for (char c : lf) out += c == '\n' ? std::string(with) : std::string(1, c);
        return out;
    };
    const Replay want = replay(StreamFormat::openai, lf);
    ASSERT_TRUE(want.doc.has_value());
    EXPECT_EQ(want.text, "Hello");
    for (const std::string& body :
         {replaced("\r"), replaced("\r\n"), "\xEF\xBB\xBF" + lf, "\xEF\xBB\xBF" + replaced("\r")}) {
        // Steps 1 and 2 split the three-byte mark, and step 1 also parts each \r from its \n,
        // which must not change the result.
        for (std::size_t step : {1, 2, 4096}) {
            Replay r = replay(StreamFormat::openai, body, step);
            ASSERT_TRUE(r.doc.has_value()) << step;
            EXPECT_EQ(r.text, want.text) << step;
            EXPECT_EQ(*r.doc, *want.doc) << step;
        }
    }
}

TEST(OpenAiStream, CallsWithoutIdsGetDistinctIds) {
    std::string body = chunk(tool_delta(nullptr, nullptr, "a", "{}")) +
                       chunk(tool_delta(1, nullptr, "b", "{}")) +
                       chunk(json::object(), "tool_calls");
    Replay r = replay(StreamFormat::openai, body);
    ASSERT_TRUE(r.doc.has_value());
    const json& calls = (*r.doc)["choices"][0]["message"]["tool_calls"];
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["function"]["name"], "a");  // an item without "index" is index 0
    const std::string a = calls[0]["id"], b = calls[1]["id"];
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vantrel::native

namespace vantrel::native {
namespace {

// Text deltas in the API's own compact form take a shortcut past the JSON parser; every
// such event must come out exactly as the parser would have it, including the ones the
// parser refuses (those are ignored either way).
TEST(AnthropicStream, TextDeltaShortcutAgreesWithTheParser) {
    // Some entries are valid JSON that varies the escapes, the block index, the members or the
    // trailing blanks. The parser refuses others: lone surrogates, a bad escape, a raw tab, a byte
    // that is not UTF-8, a leading zero, an extra brace and an unclosed string. The tab and \xff
    // entries are plain literals so that the raw byte itself gets in.
    const std::string datas[] = {
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"plain"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"q\"b\\s\/\b\f\n\r\t"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\u00e9\u20AC\ud83d\ude00"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Grüße ✓"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"new block"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lone \ud83d"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lone \ude00"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"bad \x"}})",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
        "\"tab\there\"}}",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
        "\"\xff\"}}",
        R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x","more":1}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}} )",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"unterminated})",
    };
    // data goes in as written, since dump() could not produce malformed JSON. Block 0 is open
    // before it and end_turn follows, so an ignored event still leaves a finished reply.
    auto run = [](const std::string& data) {
        std::string body = sse(start_block(0, {{"type", "text"}, {"text", ""}}));
        body += "event: x\ndata: " + data + "\n\n";
        body += sse(message_delta("end_turn"));
        return replay(StreamFormat::anthropic, body);
    };
    for (const auto& data : datas) {
        // A blank after the opening brace sends the same event through the parser.
        Replay fast = run(data);
        Replay full = run("{ " + data.substr(1));
        ASSERT_TRUE(fast.doc.has_value()) << data;
        EXPECT_EQ(*fast.doc, *full.doc) << data;
        EXPECT_EQ(fast.text, full.text) << data;
    }
    EXPECT_EQ(run(datas[2]).text, "é€😀");
}

}  // namespace
}  // namespace vantrel::native
