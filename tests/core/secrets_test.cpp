#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"

using namespace vantrel;
using namespace vantrel::core;

TEST(SecretNames, AdmitsExactlyTheClosedSet) {
    struct Case {
        const char* name;
        bool admitted;
    };
    const Case cases[] = {
        {"anthropic-api-key", true},
        {"media-openai-key", true},
        {"remote-device-token", true},
        {"Anthropic-api-key", false},
        {"anthropic-api-key ", false},
        {"", false},
        {"provider-key:openrouter", true},
        {"provider-key:xai", true},
        {"provider-key:ollama", false},
        {"provider-key:lmstudio", false},
        {"provider-key:nosuch", false},
        {"provider-key:", false},
        {"provider-key:OpenRouter", false},
        {"mcp-token:github-2", true},
        {"mcp-token:a", true},
        {"mcp-token:", false},
        {"mcp-token:-github", false},
        {"mcp-token:GitHub", false},
        {"mcp-token:git_hub", false},
        {"mcp-token:agent", false},
        {"mcp-token:quorvane", false},
        {"mcp-token:abcdefghijklmnopqrstuvwxyz012345", true},    // 32
        {"mcp-token:abcdefghijklmnopqrstuvwxyz0123456", false},  // 33
        {"mail-oauth:0b3f9c2e-5a1d-4c8e-9f7a-2d6b8e1c4a90", true},
        {"mail-oauth:", false},
        {"mail-oauth:../../etc", false},
        {"mail-oauth:0B3F9C2E", false},
        {"mail-oauth:0b3f9c2e-5a1d-4c8e-9f7a-2d6b8e1c4a900", false},  // 37
        {"refresh-token:x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_secret_name(c.name), c.admitted) << c.name;
}

class MemoryStore : public ::testing::Test {
  protected:
    void SetUp() override { mem = use_memory_secret_store(); }
    void TearDown() override { set_secret_backend(nullptr); }
    std::shared_ptr<MemorySecretBackend> mem;
};

TEST_F(MemoryStore, SetGetHasDeleteRoundTrip) {
    EXPECT_TRUE(set_secret("anthropic-api-key", "sk-one"));
    EXPECT_EQ(get_secret("anthropic-api-key"), "sk-one");
    EXPECT_TRUE(has_secret("anthropic-api-key"));
    EXPECT_TRUE(set_secret("anthropic-api-key", "sk-two"));
    EXPECT_EQ(get_secret("anthropic-api-key"), "sk-two");
    delete_secret("anthropic-api-key");
    EXPECT_FALSE(has_secret("anthropic-api-key"));
    EXPECT_EQ(mem->size(), 0u);
    delete_secret("anthropic-api-key");  // absent: nothing happens
    delete_secret("Not-A-Name");
}

TEST_F(MemoryStore, RefusedNameWritesNothingAndReadsNothing) {
    EXPECT_FALSE(set_secret("ANTHROPIC-API-KEY", "v"));
    EXPECT_FALSE(set_secret("provider-key:ollama", "v"));
    EXPECT_EQ(mem->size(), 0u);
    // An entry of a refused name put there by someone else stays invisible.
    ASSERT_TRUE(mem->write("provider-key:ollama", "planted"));
    EXPECT_FALSE(get_secret("provider-key:ollama"));
    EXPECT_FALSE(has_secret("provider-key:ollama"));
    delete_secret("provider-key:ollama");
    EXPECT_EQ(mem->peek("provider-key:ollama"), "planted");
}

TEST_F(MemoryStore, EmptyStoredValueIsNotASecret) {
    EXPECT_TRUE(set_secret("slack-bot-token", ""));
    EXPECT_EQ(mem->peek("slack-bot-token"), "");
    EXPECT_FALSE(get_secret("slack-bot-token"));
    EXPECT_FALSE(has_secret("slack-bot-token"));
}

TEST_F(MemoryStore, UnavailableStoreFailsWritesAndExplainsWhy) {
    ASSERT_TRUE(set_secret("refresh-token", "r1"));
    mem->set_unavailable(true);
    EXPECT_FALSE(set_secret("refresh-token", "r2"));
    EXPECT_FALSE(get_secret("refresh-token"));
    delete_secret("refresh-token");

    auto st = store_secret("refresh-token", "r2");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, "KEYCHAIN_UNAVAILABLE");
    EXPECT_EQ(st.error().message, "Could not save to the system credential store");
    EXPECT_EQ(st.error().status, 500);
    EXPECT_TRUE(is_no_secret_service(st.error()));

    auto refused = store_secret("nope", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "KEYCHAIN_UNAVAILABLE");
    EXPECT_FALSE(is_no_secret_service(refused.error()));

    mem->set_unavailable(false);
    EXPECT_EQ(get_secret("refresh-token"), "r1");  // the failed write changed nothing
}

TEST(SecretBackendChoice, EnvironmentSelectsTheMemoryStore) {
    set_secret_backend(nullptr);
    ::setenv(kSecretStoreEnv, "memory", 1);
    auto b = secret_backend();
    ::unsetenv(kSecretStoreEnv);
    EXPECT_NE(dynamic_cast<MemorySecretBackend*>(b.get()), nullptr);
    set_secret_backend(nullptr);
}

// With no session bus at all, the Secret Service back end answers the "no service" error
// quickly instead of hanging or crashing.
TEST(LibsecretBackend, NoSessionBusIsKeychainUnavailable) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-no-bus", 1);
    auto b = make_libsecret_backend("kr.quorvane.agent.test");
    auto w = b->write("anthropic-api-key", "v");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, "KEYCHAIN_UNAVAILABLE");
    EXPECT_TRUE(is_no_secret_service(w.error())) << w.error().details->dump();
    EXPECT_FALSE(b->read("anthropic-api-key"));
}
