/*
 * Checks how raw provider answers become the program's common reply and error values, and how a
 * provider id plus settings becomes a request target. Two parsers, one per wire format, turn
 * already parsed JSON into the same blocks, stop reason and usage, and two mappers do the same for
 * failed HTTP statuses. These tests keep no state between calls. The resolver tests do: they read
 * keys from an in-memory secret store that is filled partway through, so their checks must stay in
 * order.
 */
#include <gtest/gtest.h>

#include "model/print.hpp"

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"
#include "native/model_errors.hpp"
#include "native/providers.hpp"
#include "native/replies.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;

TEST(AnthropicReply, BlocksUsageStopAndCredits) {
    // When "iterations" has entries, usage is summed from them and the top-level 1 and 1 are
    // ignored. Input includes the cache counts: 10 + 5 + 3 + 2 = 20, and output is 7 + 4 = 11. The
    // "skip" string adds nothing, and a negative credit charge is kept as it is.
    model::ModelReply r = parse_anthropic_reply(json::parse(R"({
      "content": [{"type": "text", "text": "hi"}, {"type": "tool_use", "id": "t", "name": "n"},
                  {"type": "tool_use", "id": 5, "input": null}, {"type": "thinking", "thinking": "x"},
                  "odd", {"type": "text"}],
      "stop_reason": "pause_turn",
      "usage": {"input_tokens": 1, "output_tokens": 1, "iterations": [
        {"input_tokens": 10, "cache_read_input_tokens": 5, "output_tokens": 7},
        {"input_tokens": 3, "cache_creation_input_tokens": 2, "output_tokens": 4}, "skip"]},
      "quorvane": {"creditsCharged": -3}})"));
    // No content element is lost. A tool call without "input" gets an empty object, but an
    // explicit null stays null; a non-string id or missing name becomes "". Unknown types and
    // non-objects are kept unchanged as Raw.
    std::vector<store::Block> want = {
        store::Text{"hi"},
        store::ToolUse{"t", "n", json::object()},
        store::ToolUse{"", "", json(nullptr)},
        store::Raw{"anthropic", json{{"type", "thinking"}, {"thinking", "x"}}},
        store::Raw{"anthropic", json("odd")},
        store::Text{""},
    };
    EXPECT_EQ(r.blocks, want);
    EXPECT_EQ(r.stop_reason, "pause_turn");
    EXPECT_EQ(r.usage, (model::ModelUsage{20, 11, -3}));

    // An empty "iterations" falls back to the top-level counts, 4 + 2 = 6 in and 3 out. Negative
    // or fractional counts become 0. Credits that are fractional or too large for a signed 64-bit
    // integer become nullopt, the same as when they are absent, and not 0. An empty stop reason is
    // kept, while a missing or non-string one becomes "end_turn". A null body still parses to an
    // empty reply.
    struct Case {
        const char* body;
        model::ModelUsage usage;
        const char* stop;
    } cases[] = {
        {R"({"usage": {"input_tokens": 4, "cache_read_input_tokens": 2, "output_tokens": 3,
             "iterations": []}, "stop_reason": ""})",
         {6, 3, std::nullopt},
         ""},
        {R"({"usage": {"input_tokens": -1, "output_tokens": 2.5}, "stop_reason": 3,
             "quorvane": {"creditsCharged": 2.5}})",
         {0, 0, std::nullopt},
         "end_turn"},
        {R"({"quorvane": {"creditsCharged": 18446744073709551615}})",
         {0, 0, std::nullopt},
         "end_turn"},
        {R"({"quorvane": {"creditsCharged": 3}})", {0, 0, 3}, "end_turn"},
        {"null", {0, 0, std::nullopt}, "end_turn"},
    };
    for (const auto& c : cases) {
        model::ModelReply r2 = parse_anthropic_reply(json::parse(c.body));
        EXPECT_EQ(r2.usage, c.usage) << c.body;
        EXPECT_EQ(r2.stop_reason, c.stop) << c.body;
        EXPECT_TRUE(r2.blocks.empty());
    }
}

TEST(OpenAiReply, ToolCallsAndStopReasons) {
    // "finish_reason" says "stop", yet the result must be "tool_use": the presence of tool calls
    // overrides it.
    auto r = parse_openai_reply(json::parse(R"({"choices": [{"finish_reason": "stop", "message": {
        "content": "Sure", "tool_calls": [
          {"id": "a", "function": {"name": "f", "arguments": "{\"x\": 1}"}},
          {"function": {"name": "g", "arguments": "{unclosed"}},
          {"function": {"arguments": {"as": "object"}}},
          {"id": "", "function": {"name": "h", "arguments": ""}},
          7]}}],
        "usage": {"prompt_tokens": 9, "completion_tokens": 2}})"));
    ASSERT_TRUE(r.has_value());
    // Arguments arrive as JSON text. Text that does not parse, including "", is kept under
    // "_invalid_json" so that the call is not lost; arguments that are missing or not a string
    // give an empty object. A missing id becomes "call" but an empty one stays empty. Even the
    // bare 7 yields a call, made only of defaults.
    std::vector<store::Block> want = {
        store::Text{"Sure"},
        store::ToolUse{"a", "f", json{{"x", 1}}},
        store::ToolUse{"call", "g", json{{"_invalid_json", "{unclosed"}}},
        store::ToolUse{"call", "", json::object()},
        store::ToolUse{"", "h", json{{"_invalid_json", ""}}},
        store::ToolUse{"call", "", json::object()},
    };
    EXPECT_EQ(r->blocks, want);
    EXPECT_EQ(r->stop_reason, "tool_use");
    EXPECT_EQ(r->usage, (model::ModelUsage{9, 2, std::nullopt}));

    // "length" and "content_filter" are translated to the common names. "tool_calls" without any
    // call ends as "end_turn", so nobody waits for a tool result that has no call. Empty or
    // non-string content adds no text block.
    struct Case {
        const char* body;
        const char* stop;
        std::size_t blocks;
    } cases[] = {
        {R"({"choices": [{"finish_reason": "length", "message": {"content": ""}}]})", "max_tokens",
         0},
        {R"({"choices": [{"finish_reason": "content_filter", "message": {"content": [{"t": 1}]}}]})",
         "refusal", 0},
        {R"({"choices": [{"message": {"content": "x"}}]})", "end_turn", 1},
        {R"({"choices": [{"finish_reason": "tool_calls"}]})", "end_turn", 0},
    };
    for (const auto& c : cases) {
        auto r2 = parse_openai_reply(json::parse(c.body));
        ASSERT_TRUE(r2.has_value()) << c.body;
        EXPECT_EQ(r2->stop_reason, c.stop) << c.body;
        EXPECT_EQ(r2->blocks.size(), c.blocks) << c.body;
    }
    // Without a first choice there is nothing to read, so this parser fails, unlike the Anthropic
    // one, which accepts null.
    for (const char* empty : {R"({"choices": []})", "null", "[1]"})
        EXPECT_EQ(parse_openai_reply(json::parse(empty)).error(),
                  AppError::make("MODEL_ERROR", "Empty response", 502));
}

TEST(ModelHttpError, StatusCodesAndMessages) {
    // Each row sends one status and body through both mappers. The Anthropic side tells apart 401
    // and 403 (key), 429 (rate) and 503 and 529 (overload), while 502 stays a plain MODEL_ERROR.
    // On the OpenAI side only 401 gets a code of its own here. The message is taken from
    // error.message when that is a string, even an empty one; the number 5, a plain "down" or a
    // null body give kModelRequestFailed.
    struct Case {
        std::uint16_t status;
        json body;
        AppError anthropic, openai;
    } cases[] = {
        {403,
         {{"error", {{"message", "no access"}}}},
         AppError::make("INVALID_API_KEY", "no access", 403),
         AppError::make("MODEL_ERROR", "no access", 403)},
        {401, nullptr, AppError::make("INVALID_API_KEY", kModelRequestFailed, 401),
         AppError::make("INVALID_API_KEY", kModelRequestFailed, 401)},
        {529, nullptr, AppError::make("OVERLOADED", kModelRequestFailed, 529),
         AppError::make("MODEL_ERROR", kModelRequestFailed, 529)},
        {503,
         {{"error", "down"}},
         AppError::make("OVERLOADED", kModelRequestFailed, 503),
         AppError::make("MODEL_ERROR", kModelRequestFailed, 503)},
        {429,
         {{"error", {{"message", "slow"}}}},
         AppError::make("RATE_LIMITED", "slow", 429),
         AppError::make("MODEL_ERROR", "slow", 429)},
        {400,
         {{"error", {{"message", 5}}}},
         AppError::make("MODEL_ERROR", kModelRequestFailed, 400),
         AppError::make("MODEL_ERROR", kModelRequestFailed, 400)},
        {400,
         {{"error", {{"message", ""}}}},
         AppError::make("MODEL_ERROR", "", 400),
         AppError::make("MODEL_ERROR", "", 400)},
        {502, nullptr, AppError::make("MODEL_ERROR", kModelRequestFailed, 502),
         AppError::make("MODEL_ERROR", kModelRequestFailed, 502)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_model_http_error(c.status, c.body), c.anthropic) << c.status;
        EXPECT_EQ(map_openai_http_error(c.status, c.body), c.openai) << c.status;
    }
}

// The store starts empty for each test, which the missing-key checks depend on.
class Providers : public ::testing::Test {
  protected:
    void SetUp() override { secrets_ = core::use_memory_secret_store(); }
    std::shared_ptr<core::MemorySecretBackend> secrets_;
};

TEST_F(Providers, ResolutionOrderAndFields) {
    using Map = std::map<std::string, core::ProviderConfig>;
    // The id is matched with case, and the message repeats it as given.
    EXPECT_EQ(resolve_native_provider("OpenRouter", std::nullopt, {}).error(),
              AppError::make("VALIDATION_ERROR", "OpenRouter is not a native engine", 400));
    // Model before key: Groq has no default model and no key here.
    EXPECT_EQ(resolve_native_provider("groq", std::nullopt, {}).error().code, "MODEL_REQUIRED");
    // Same call with a model supplied: the missing key is now the first problem found.
    EXPECT_EQ(resolve_native_provider("groq", "llama", {}).error(),
              AppError::make("API_KEY_REQUIRED", "Add an API key for this provider", 400));
    EXPECT_EQ(
        resolve_native_provider("ollama", std::nullopt, {}).error(),
        AppError::make("MODEL_REQUIRED", "Choose a model for this provider in Settings", 400));

    // With a model given, a local provider resolves without a key and falls back to its built-in
    // address.
    auto ollama = resolve_native_provider("ollama", "qwen", {});
    ASSERT_TRUE(ollama.has_value());
    EXPECT_EQ(ollama->base_url, "http://127.0.0.1:11434/v1");
    EXPECT_FALSE(ollama->api_key.has_value());

    ASSERT_TRUE(core::set_secret("provider-key:openrouter", "sk-or"));
    // The config's model is empty as well, so neither source supplies one and the provider's
    // default is used.
    auto orr = resolve_native_provider("openrouter", "  ",
                                       Map{{"openrouter", {"", std::nullopt, "http://x"}}});
    ASSERT_TRUE(orr.has_value());
    EXPECT_EQ(orr->model, "anthropic/claude-sonnet-5.5");      // a blank override is ignored
    EXPECT_EQ(orr->base_url, "https://openrouter.ai/api/v1");  // baseUrl only counts when local
    EXPECT_EQ(orr->api_key, "sk-or");
    ASSERT_EQ(orr->headers.size(), 2u);
    EXPECT_EQ(orr->headers[0].first, "HTTP-Referer");
    EXPECT_EQ(orr->headers[1].first, "X-OpenRouter-Title");

    ASSERT_TRUE(core::set_secret("provider-key:zai", "k"));
    // The second config field picks among a provider's addresses: "coding" selects another path
    // for zai, while the unknown "nope" falls back to the standard one. The configured address is
    // used for lmstudio but ignored for zai. A model of " " from the config is kept, unlike a
    // blank override; only an empty one counts as unset.
    struct Case {
        const char* id;
        core::ProviderConfig config;
        const char* base_url;
        const char* model;
    } cases[] = {
        {"zai", {"", "coding", std::nullopt}, "https://api.z.ai/api/coding/paas/v4", "glm-5.3"},
        {"zai", {" ", "nope", "http://mine"}, "https://api.z.ai/api/paas/v4", " "},
        {"lmstudio",
         {"m", std::nullopt, "http://10.0.0.2:1234/v1"},
         "http://10.0.0.2:1234/v1",
         "m"},
    };
    for (const auto& c : cases) {
        auto b = resolve_native_provider(c.id, std::nullopt, Map{{c.id, c.config}});
        ASSERT_TRUE(b.has_value()) << c.id;
        EXPECT_EQ(b->base_url, c.base_url);
        EXPECT_EQ(b->model, c.model);
    }
    EXPECT_EQ(provider_key_name("groq"), "provider-key:groq");
    // Local and unknown providers both give nullopt, so this result alone cannot tell a caller
    // which of the two it has.
    EXPECT_EQ(provider_key_name("ollama"), std::nullopt);
    EXPECT_EQ(provider_key_name("nope"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::native
