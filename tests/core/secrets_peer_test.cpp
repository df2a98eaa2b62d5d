// The secret store against gnome-keyring, checked from outside with secret-tool.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/database.hpp"
#include "core/secrets.hpp"
#include "util/random.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::core;

namespace {

const std::string kService(kSecretServiceName);

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a fixed secret-tool command line; names and values below are test constants.
Outcome run(const std::string& cmd, const std::string* input = nullptr) {
    Outcome o;
    if (input) {
        FILE* p = ::popen(cmd.c_str(), "w");
        if (!p) return o;
        std::fwrite(input->data(), 1, input->size(), p);
        o.status = ::pclose(p);
        return o;
    }
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return o;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    o.status = ::pclose(p);
    return o;
}

Outcome lookup(const std::string& name) {
    return run("secret-tool lookup service " + kService + " account '" + name + "'");
}

void plant(const std::string& name, const std::string& value) {
    auto o =
        run("secret-tool store --label=planted service " + kService + " account '" + name + "'",
            &value);
    ASSERT_EQ(o.status, 0) << "secret-tool store failed";
}

class KeyringStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v secret-tool >/dev/null"), 0) << "secret-tool missing";
        set_secret_backend(make_libsecret_backend());
    }
    void TearDown() override { set_secret_backend(nullptr); }
};

}  // namespace

TEST_F(KeyringStore, WrittenSecretIsReadBackFromOutsideAndNeverReachesTheDatabase) {
    auto dir = fs::temp_directory_path() / ("vantrel-secret-" + util::uuid_v4());
    fs::create_directories(dir);
    auto db = open_database(dir / "agent.db");
    ASSERT_TRUE(db) << db.error().message;

    const std::string value = "sk-ant-" + util::random_token();
    ASSERT_TRUE(set_secret("anthropic-api-key", value));
    EXPECT_EQ(lookup("anthropic-api-key").out, value);
    EXPECT_EQ(get_secret("anthropic-api-key"), value);
    EXPECT_TRUE(has_secret("anthropic-api-key"));

    (*db)->exec("PRAGMA wal_checkpoint(FULL)");
    db->reset();
    for (const auto& f : fs::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(value), std::string::npos) << f.path();
    }
    fs::remove_all(dir);

    delete_secret("anthropic-api-key");
    EXPECT_NE(lookup("anthropic-api-key").status, 0);
    EXPECT_FALSE(has_secret("anthropic-api-key"));
}

TEST_F(KeyringStore, OverwriteReplacesAndUnicodeSurvives) {
    ASSERT_TRUE(set_secret("provider-key:openrouter", "first"));
    ASSERT_TRUE(set_secret("provider-key:openrouter", "zweiter Schlüssel ✓"));
    EXPECT_EQ(lookup("provider-key:openrouter").out, "zweiter Schlüssel ✓");
    EXPECT_EQ(get_secret("provider-key:openrouter"), "zweiter Schlüssel ✓");
    delete_secret("provider-key:openrouter");
}

TEST_F(KeyringStore, AWriteReplacesWhatAnotherProgramStoredUnderTheSameAttributes) {
    // secret-tool stores without our schema name, so the service keeps such an item beside
    // ours unless the write clears it.
    plant("openai-api-key", "stale");
    ASSERT_TRUE(set_secret("openai-api-key", "fresh"));
    EXPECT_EQ(get_secret("openai-api-key"), "fresh");
    EXPECT_EQ(lookup("openai-api-key").out, "fresh");
    auto all = run("secret-tool search --all service " + kService + " account openai-api-key");
    std::size_t items = 0;
    for (std::size_t at = all.out.find("\n["); at != std::string::npos;
         at = all.out.find("\n[", at + 1))
        ++items;
    if (all.out.starts_with("[")) ++items;
    EXPECT_EQ(items, 1u) << all.out;
    delete_secret("openai-api-key");
    EXPECT_NE(lookup("openai-api-key").status, 0);
}

TEST_F(KeyringStore, RefusedNameLeavesNoEntry) {
    EXPECT_FALSE(set_secret("Anthropic-API-Key", "v"));
    EXPECT_FALSE(set_secret("mcp-token:agent", "v"));
    EXPECT_NE(lookup("Anthropic-API-Key").status, 0);
    EXPECT_NE(lookup("mcp-token:agent").status, 0);
}

TEST_F(KeyringStore, DeletingAnAbsentSecretIsNotAnError) {
    EXPECT_NE(lookup("search-tavily-key").status, 0);
    delete_secret("search-tavily-key");
    EXPECT_TRUE(store_secret("search-tavily-key", "t").has_value());
    auto entry = open_secret_entry("search-tavily-key");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->remove());
    EXPECT_TRUE(entry->remove());  // second time: still no error
}

TEST_F(KeyringStore, EntriesMadeOutsideFollowTheNameRules) {
    plant("discord-bot-token", "from-outside");
    EXPECT_EQ(get_secret("discord-bot-token"), "from-outside");
    delete_secret("discord-bot-token");

    plant("provider-key:ollama", "planted");
    EXPECT_FALSE(get_secret("provider-key:ollama"));
    delete_secret("provider-key:ollama");
    EXPECT_EQ(lookup("provider-key:ollama").out, "planted");

    plant("email-password", "");
    EXPECT_FALSE(has_secret("email-password"));
}
