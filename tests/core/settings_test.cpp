// Reading, defaults and normalisation of the settings record.
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/cli_accounts.hpp"
#include "core/provider_table.hpp"

using namespace vantrel::core;
using nlohmann::json;

namespace {

// json::parse throws on malformed text, so the cases must be well-formed JSON; what from_json
// refuses comes back as an error string.
std::expected<AppConfig, std::string> read(const std::string& text) {
    return AppConfig::from_json(json::parse(text));
}

// On a refusal it records a failure that names the text and returns an empty record, so the
// caller's comparison still runs and its loop goes on to the next case.
AppConfig read_ok(const std::string& text) {
    auto r = read(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    return r ? *r : AppConfig{};
}

// Builds text of an exact length for the cases that sit on either side of a limit.
std::string s(std::size_t n, char c = 'a') {
    return std::string(n, c);
}

}  // namespace

// Error texts are compared word for word. Null is refused for plain members such as soul, while
// members that may be unset, such as defaultWorkdir, accept it. A record given as an array is
// refused when it has too many elements, as openai is with three. Ports must fit 16 bits, so 70000
// lies above the highest value, 65535.
TEST(SettingsRead, RefusalTexts) {
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"("x")", R"(invalid type: string "x", expected struct AppConfig)"},
        {"null", "invalid type: null, expected struct AppConfig"},
        {R"({"soul":null})", "invalid type: null, expected a string"},
        {R"({"autoReflect":null})", "invalid type: null, expected a boolean"},
        {R"({"autoReflect":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"autoReflect":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"telegram":null})", "invalid type: null, expected struct BotConfig"},
        {R"({"providers":null})", "invalid type: null, expected a map"},
        {R"({"providers":[]})", "invalid type: sequence, expected a map"},
        {R"({"mcpServers":{}})", "invalid type: map, expected a sequence"},
        {R"({"cliAccounts":{}})", "invalid type: map, expected a sequence"},
        {R"({"tools":"x"})", R"(invalid type: string "x", expected struct ToolsConfig)"},
        {R"({"openai":["a","b","c"]})", "invalid length 3, expected fewer elements in array"},
        {R"({"emailServer":{"imapPort":70000}})", "invalid value: integer `70000`, expected u16"},
        {R"({"emailServer":{"imapPort":-1}})", "invalid value: integer `-1`, expected u16"},
        {R"({"emailServer":{"imapPort":993.5}})",
         "invalid type: floating point `993.5`, expected u16"},
        {R"({"emailServer":{"smtpPort":"993"}})", R"(invalid type: string "993", expected u16)"},
        {R"({"emailServer":7})", "invalid type: integer `7`, expected struct EmailServerConfig"},
        {R"({"mcpServers":[{"enabled":1}]})", "invalid type: integer `1`, expected a boolean"},
        {R"({"mcpServers":[null]})", "invalid type: null, expected struct McpServerConfig"},
        {R"({"cliAccounts":[{"id":"x"},1.5]})",
         "invalid type: floating point `1.5`, expected struct CliAccount"},
        {R"({"providers":{"zai":"m"}})",
         R"(invalid type: string "m", expected struct ProviderConfig)"},
        {R"({"tools":{"searxngUrl":null}})", "invalid type: null, expected a string"},
        {R"({"discord":{"engine":null}})", "invalid type: null, expected a string"},
        {R"({"tools":{"disabled":["web",1]}})", "invalid type: integer `1`, expected a string"},
        // Members are visited in byte order of their names.
        {R"({"soul":1,"autoReflect":"x"})", R"(invalid type: string "x", expected a boolean)"},
    };
    for (const auto& c : cases) {
        auto r = read(c.json);
        // Fatal, because calling error() on a result that holds a value is undefined behaviour.
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
    json many = json::array();
    // The record has 26 members, so 27 elements are one too many. Null is also wrong for the
    // string members, so getting the length error shows that the count is checked before the
    // element types.
    for (int i = 0; i < 27; ++i) many.push_back(nullptr);
    EXPECT_EQ(AppConfig::from_json(many).error(),
              "invalid length 27, expected fewer elements in array");
}

TEST(SettingsRead, ValuesAndDefaults) {
    // Each case states only what differs from the defaults, so a member absent from the text must
    // keep its default. Names match by exact case: "CloseToTray" and "Enabled" are unknown members
    // and are skipped, whatever they hold.
    struct Case {
        std::string json;
        std::function<void(AppConfig&)> expect;  // applied to the default record
    } cases[] = {
        {"{}", [](AppConfig&) {}},
        {"[]", [](AppConfig&) {}},
        {R"({"closeToTray":false})", [](AppConfig& c) { c.close_to_tray = false; }},
        {R"({"defaultWorkdir":null,"claudePath":null,"codexPath":null,"opencodePath":null,)"
         R"("remoteDeviceId":null})",
         [](AppConfig&) {}},
        {R"({"CloseToTray":false,"closetotray":[1],"x":{"y":null}})", [](AppConfig&) {}},
        {R"({"permissionMode":"sudo","effort":"  HIGH ","defaultEngine":""})",
         [](AppConfig& c) {
             // Reading stores strings as they are, even outside the known values; replacing them
             // is left to normalize_app_config.
             c.permission_mode = "sudo";
             c.effort = "  HIGH ";
             c.default_engine = "";
         }},
        {R"({"effort":"low","effort":"max"})", [](AppConfig& c) { c.effort = "max"; }},
        {R"(["codex",null,"ask"])",
         [](AppConfig& c) {
             // The array is read by position: "codex" is the engine, null leaves the workdir unset
             // and "ask" is the permission mode. Members past the end of the array keep their
             // defaults.
             c.default_engine = "codex";
             c.permission_mode = "ask";
         }},
        {R"({"tools":{}})", [](AppConfig&) {}},
        {R"({"tools":[["web","shell"]]})",
         [](AppConfig& c) {
             // The outer array is the tools record itself, and its first element is the list of
             // disabled groups.
             c.tools.disabled = {"web", "shell"};
         }},
        {R"({"telegram":{}})", [](AppConfig&) {}},
        {R"({"tools":{"browserPath":null},"telegram":{"workdir":null,"account":null,)"
         R"("agentId":null},"emailServer":{"oauthAccount":null,"imapPort":993}})",
         [](AppConfig& c) { c.email_server.imap_port = 993; }},
        {R"({"mcpServers":[{"name":"x"}]})",
         [](AppConfig& c) { c.mcp_servers = {McpServerConfig{.name = "x"}}; }},
        {R"({"mcpServers":[{"name":"x","Enabled":false,"url":null,"command":null}]})",
         [](AppConfig& c) { c.mcp_servers = {McpServerConfig{.name = "x"}}; }},
        {R"({"cliAccounts":[{"id":"a1"}]})",
         [](AppConfig& c) {
             // A missing cli or label is read as an empty string, and a missing enabled as true.
             c.cli_accounts = {CliAccount{"a1", "", "", true}};
         }},
        {R"({"cliAccounts":[]})", [](AppConfig& c) { c.cli_accounts = {}; }},
        {R"({"providers":{"zz":{"endpoint":"coding"},"groq":{"baseUrl":"http://h/"}}})",
         [](AppConfig& c) {
             c.providers["zz"].endpoint = "coding";
             c.providers["groq"].base_url = "http://h/";
         }},
        {R"({"providers":{"zai":{"model":"a","model":"b","endpoint":null}}})",
         [](AppConfig& c) { c.providers["zai"].model = "b"; }},
    };
    for (const auto& c : cases) {
        AppConfig want = default_settings();
        c.expect(want);
        EXPECT_EQ(read_ok(c.json), want) << c.json;
    }
}

TEST(SettingsRead, DefaultRecord) {
    AppConfig d = default_settings();
    EXPECT_EQ(d.default_engine, "claude-code");
    EXPECT_EQ(d.permission_mode, "acceptEdits");
    EXPECT_EQ(d.effort, "high");
    // The id "default" appears once for each cli, so an id alone does not identify an account; it
    // takes the pair of id and cli.
    EXPECT_EQ(d.cli_accounts, (std::vector<CliAccount>{{"default", "claude", "", true},
                                                       {"default", "codex", "", true}}));
    EXPECT_EQ(d.openai.base_url, "https://api.openai.com/v1");
    EXPECT_EQ(d.tools.image_model, "gpt-image-2");
    EXPECT_EQ(d.tools.speech_model, "gpt-4o-mini-tts");
    EXPECT_EQ(d.tools.speech_voice, "alloy");
    EXPECT_TRUE(d.soul.starts_with("You are Vantrel, a capable personal agent"));
    // The defaults must pass through normalisation unchanged. The cases in the next test compare
    // against them, so a default that normalisation alters would make those cases fail as well.
    EXPECT_EQ(normalize_app_config(d), d);
}

TEST(SettingsNormalize, Fields) {
    // Both functions edit a fresh default record. An empty want therefore means that normalisation
    // put the default back in place of the odd value.
    struct Case {
        const char* name;
        std::function<void(AppConfig&)> in;
        std::function<void(AppConfig&)> want;  // applied to the default record
    } cases[] = {
        {"choice fields in other case get their replacements",
         [](AppConfig& c) {
             // Choices match by exact case and are not folded to lower case: "ASK" does not become
             // "ask" but gives way to the default "acceptEdits".
             c.permission_mode = "ASK";
             c.quorvane_model = "Claude-Sonnet-5-5";
             c.effort = "Low";
             c.default_engine = "Codex";
             c.tools.search_provider = "Brave";
             c.tools.image_provider = "OPENAI";
             c.tools.speech_provider = "System";
             c.telegram.engine = "OpenRouter";
         },
         [](AppConfig&) {}},
        {"known values stay",
         [](AppConfig& c) {
             c.permission_mode = "auto";
             c.effort = "xhigh";
             c.default_engine = "mistral";
             c.slack.engine = "quorvane";
             c.tools.search_provider = "searxng";
         },
         [](AppConfig& c) {
             c.permission_mode = "auto";
             c.effort = "xhigh";
             c.default_engine = "mistral";
             c.slack.engine = "quorvane";
             c.tools.search_provider = "searxng";
         }},
        {"empty effort and engine",
         [](AppConfig& c) {
             c.effort = "";
             c.default_engine = "";
         },
         [](AppConfig&) {}},
        {"blank anthropic model is replaced, unknown one kept",
         [](AppConfig& c) { c.anthropic_model = " \t "; }, [](AppConfig&) {}},
        {"unknown anthropic model kept", [](AppConfig& c) { c.anthropic_model = "my-model"; },
         [](AppConfig& c) { c.anthropic_model = "my-model"; }},
        {"blank soul", [](AppConfig& c) { c.soul = "  \n "; }, [](AppConfig&) {}},
        {"soul of 4001 multi-byte characters is cut on a character",
         [](AppConfig& c) {
             // The limit counts characters, not bytes: é takes two bytes in UTF-8, so the input is
             // 8002 bytes long and the kept text 8000. A cut at 4000 bytes would keep only half of
             // it.
             c.soul.clear();
             for (int i = 0; i < 4001; ++i) c.soul += "é";
         },
         [](AppConfig& c) {
             c.soul.clear();
             for (int i = 0; i < 4000; ++i) c.soul += "é";
         }},
        {"soul of 4000 characters with blanks kept", [](AppConfig& c) { c.soul = " " + s(3999); },
         [](AppConfig& c) { c.soul = " " + s(3999); }},
        {"tool groups",
         [](AppConfig& c) {
             // Repeated and unknown groups are dropped and the rest keep their order. "files"
             // stays in the disabled list but is removed from the enabled one, where "computer" is
             // kept once.
             c.tools.disabled = {"web", "web", "nope", "files"};
             c.tools.enabled = {"files", "computer", "computer"};
         },
         [](AppConfig& c) {
             c.tools.disabled = {"web", "files"};
             c.tools.enabled = {"computer"};
         }},
        {"searxng url trimmed and slashes stripped",
         [](AppConfig& c) { c.tools.searxng_url = "  https://sx.local/// "; },
         [](AppConfig& c) { c.tools.searxng_url = "https://sx.local"; }},
        {"searxng url without scheme or in capitals",
         [](AppConfig& c) { c.tools.searxng_url = "sx.local"; }, [](AppConfig&) {}},
        {"searxng url scheme in capitals",
         [](AppConfig& c) { c.tools.searxng_url = "HTTPS://sx.local"; }, [](AppConfig&) {}},
        {"browser path", [](AppConfig& c) { c.tools.browser_path = "  "; }, [](AppConfig&) {}},
        {"tool model names cleaned",
         [](AppConfig& c) {
             // Unwanted characters are removed inside the name too, not just at its ends: the
             // blanks, the slash and the exclamation mark go, while the dot and the underscore
             // stay.
             c.tools.image_model = " gpt image/2!.x_y ";
             c.tools.speech_model = s(100, 'm');
             // No character of this voice survives the cleaning, and an empty result gives way to
             // the default, which is why want does not mention it.
             c.tools.speech_voice = "é !";
         },
         [](AppConfig& c) {
             c.tools.image_model = "gptimage2.x_y";
             c.tools.speech_model = s(64, 'm');
         }},
        {"providers",
         [](AppConfig& c) {
             // An id missing from the provider table loses its whole entry. For a known id only
             // the unusable members are cleared and the entry stays, even if nothing is left in
             // it.
             c.providers["nope"].model = "x";
             // Blanks are trimmed before the cut, so 200 letters remain. The endpoint is one that
             // zai has and is kept, but its base URL is dropped.
             c.providers["zai"] = {"  " + s(250) + " ", "coding", "http://h"};
             // "coding" is an endpoint of zai but not of groq, so it is cleared here; the base URL
             // goes too because groq is not a local provider.
             c.providers["groq"] = {"", "coding", "http://localhost:1"};
             // Trimming and stripping the slashes come before the length check: what remains is 7
             // + 293 = 300 characters, just within the limit, although the raw text is longer.
             c.providers["ollama"] = {"", "default", " http://" + s(293) + "// "};
             // 7 + 294 = 301 characters is one too many. The URL is dropped and not shortened,
             // since a cut address would lead somewhere else.
             c.providers["lmstudio"] = {"", std::nullopt, "http://" + s(294)};
         },
         [](AppConfig& c) {
             c.providers["zai"] = {s(200), "coding", std::nullopt};
             c.providers["groq"] = {"", std::nullopt, std::nullopt};
             c.providers["ollama"] = {"", "default", "http://" + s(293)};
             c.providers["lmstudio"] = {"", std::nullopt, std::nullopt};
         }},
        {"local provider base url needs a scheme",
         [](AppConfig& c) { c.providers["ollama"].base_url = "localhost:11434"; },
         [](AppConfig& c) { c.providers["ollama"] = {}; }},
        {"openai base url", [](AppConfig& c) { c.openai.base_url = "api.example.com/v1"; },
         [](AppConfig&) {}},
        {"openai base url trailing slash",
         [](AppConfig& c) {
             c.openai.base_url = "http://127.0.0.1:8080/v1/";
             // This model name keeps its blanks, unlike the model of a providers entry, which is
             // trimmed.
             c.openai.model = " m ";
         },
         [](AppConfig& c) {
             c.openai.base_url = "http://127.0.0.1:8080/v1";
             c.openai.model = " m ";
         }},
        {"passthrough fields untouched",
         [](AppConfig& c) {
             // The blanks around these values must survive, although normalisation trims such
             // blanks in other fields.
             c.default_workdir = " /w ";
             c.remote_control = true;
             c.email_server.imap_host = " H ";
             c.signal.account = "+1";
         },
         [](AppConfig& c) {
             c.default_workdir = " /w ";
             c.remote_control = true;
             c.email_server.imap_host = " H ";
             c.signal.account = "+1";
         }},
    };
    for (const auto& c : cases) {
        AppConfig in = default_settings();
        c.in(in);
        AppConfig want = default_settings();
        c.want(want);
        EXPECT_EQ(normalize_app_config(in), want) << c.name;
    }
}

// The 25 servers and the three put in front make 28. "agent" is refused for its name and "bad" for
// its kind, while " S0 " becomes "s0" and takes the first place, so the later s0 is dropped. s1 to
// s19 then fill the 20 places and s20 to s24 are cut. Refused entries use up no place.
TEST(SettingsNormalize, McpServerList) {
    AppConfig c = default_settings();
    for (int i = 0; i < 25; ++i) {
        c.mcp_servers.push_back({.name = "s" + std::to_string(i), .url = "https://h/mcp"});
    }
    c.mcp_servers.insert(c.mcp_servers.begin(),
                         {{.name = "agent", .url = "https://h"},
                          {.name = "bad", .kind = "HTTP", .url = "https://h"},
                          {.name = " S0 ", .url = "https://first"}});
    auto out = normalize_app_config(c).mcp_servers;
    // Fatal, because the lines below index up to element 19.
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out[0].name, "s0");
    EXPECT_EQ(out[0].url, "https://first");  // the first of equal names wins
    EXPECT_EQ(out[1].name, "s1");
    EXPECT_EQ(out[19].name, "s19");
}

// Limits are tested on both sides: names of 32 and 33 characters, 50 and 51 arguments, arguments
// of 4096 and 4097 characters. A command is measured after trimming, so 1024 characters with a
// blank at each end pass. The kind decides whether the URL or the command is required and must
// match by exact case, while the URL scheme may be in capitals. "quorvane" is refused although it
// is well formed.
TEST(SettingsNormalize, ValidateMcpServer) {
    struct Case {
        McpServerConfig in;
        std::string error;  // empty: accepted
    } cases[] = {
        {{.name = "", .url = "https://h"}, kMcpNameMessage},
        {{.name = "-x", .url = "https://h"}, kMcpNameMessage},
        {{.name = "quorvane", .url = "https://h"}, kMcpNameMessage},
        {{.name = "a_b", .url = "https://h"}, kMcpNameMessage},
        {{.name = s(33), .url = "https://h"}, kMcpNameMessage},
        {{.name = s(32), .url = "https://h"}, ""},
        {{.name = "x", .kind = "stdio"}, kMcpCommandMessage},
        {{.name = "x", .kind = "stdio", .command = "   "}, kMcpCommandMessage},
        {{.name = "x", .kind = "stdio", .command = " " + s(1024) + " "}, ""},
        {{.name = "x", .kind = "stdio", .command = s(1025)}, kMcpCommandMessage},
        {{.name = "x", .kind = "stdio", .command = "c", .args = std::vector<std::string>(50, "a")},
         ""},
        {{.name = "x", .kind = "stdio", .command = "c", .args = std::vector<std::string>(51, "a")},
         kMcpArgsMessage},
        {{.name = "x", .kind = "stdio", .command = "c", .args = {s(4096)}}, ""},
        {{.name = "x", .kind = "stdio", .command = "c", .args = {s(4097)}}, kMcpArgsMessage},
        {{.name = "x"}, kMcpUrlMessage},
        {{.name = "x", .url = "ftp://h"}, kMcpUrlMessage},
        {{.name = "x", .url = "http://"}, kMcpUrlMessage},
        {{.name = "x", .url = "h/mcp"}, kMcpUrlMessage},
        {{.name = "x", .url = "HTTPS://H.example/mcp"}, ""},
        {{.name = "x", .kind = "Stdio", .command = "c"}, kMcpKindMessage},
        {{.name = "x", .kind = "ws", .url = "https://h"}, kMcpKindMessage},
    };
    for (const auto& c : cases) {
        auto r = validate_mcp_server(c.in);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.in.name << " " << c.in.kind;
    }
    // An accepted entry comes back cleaned: the name is trimmed and put in lower case, the URL is
    // trimmed, and the command and arguments are emptied because they belong to stdio servers.
    auto http = validate_mcp_server(
        {.name = " GitHub-2 ", .url = "  https://h/x  ", .command = "c", .args = {"a"}});
    ASSERT_TRUE(http);
    EXPECT_EQ(*http, (McpServerConfig{.name = "github-2", .url = "https://h/x"}));
    // The reverse case: the URL is emptied and the command trimmed. Arguments keep their blanks,
    // since a blank can be part of an argument, and enabled = false must survive.
    auto stdio = validate_mcp_server({.name = "x",
                                      .kind = "stdio",
                                      .url = "https://h",
                                      .command = " npx ",
                                      .args = {" a "},
                                      .enabled = false});
    ASSERT_TRUE(stdio);
    EXPECT_EQ(
        *stdio,
        (McpServerConfig{
            .name = "x", .kind = "stdio", .command = "npx", .args = {" a "}, .enabled = false}));
}

TEST(SettingsNormalize, HttpUrlCheck) {
    struct Case {
        // One literal below is split after \xBC because a hex escape takes in all hex digits that
        // follow, and the "c" of "cher" is one.
        const char* url;
        bool ok;
    } cases[] = {
        {"http://localhost:3000/mcp", true},
        {"https://example.com", true},
        {"HtTp://Example.COM/a?b#c", true},
        {"http:example.com", true},  // special schemes need no slashes
        {"http:\\\\example.com\\x", true},
        {"https://user:pw@host/p", true},
        {"http://[::1]:8080/mcp", true},
        {"http://127.0.0.1/", true},
        {"http://0x7f.1/", true},
        {"http://b\xC3\xBC"
         "cher.example/",
         true},
        {" \thttp://h \n", true},
        {"http://", false},
        {"http:///path", true},  // slashes are skipped: the host is "path"
        {"https://user@/p", false},
        {"http://h:99999/", false},
        {"http://h:80a/", false},
        {"http://1.2.3.256/", false},
        {"http://999999999999/", false},
        {"http://[::1/", false},
        {"http://a b/", false},
        {"http://a%20b/", false},
        {"http://a<b/", false},
        {"mailto:x@y", false},
        {"//h/p", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_http_url_with_host(c.url), c.ok) << c.url;
}

TEST(CliAccounts, Normalize) {
    using L = std::vector<CliAccount>;
    auto acc = [](std::string id, std::string cli, std::string label = "") {
        return CliAccount{std::move(id), std::move(cli), std::move(label), true};
    };
    // The ids a0, a1 and so on are all different, so entries that go missing were removed by the
    // limit and not as repeats.
    auto many = [&](int n, std::string cli) {
        L l;
        for (int i = 0; i < n; ++i) l.push_back(acc("a" + std::to_string(i), cli));
        return l;
    };
    // Claude and codex must each end up with an account "default". A missing one goes before the
    // first account of its cli, or to the end if that cli has none. In the second case the codex
    // default lands before k-1, while the claude default comes last because both claude entries
    // were invalid: one id has a capital, the other has 41 characters.
    struct Case {
        const char* name;
        L in;
        L want;
    } cases[] = {
        {"empty", {}, {acc("default", "claude"), acc("default", "codex")}},
        {"invalid and repeated entries dropped",
         {acc("x", "opencode"), acc("Ab", "claude"), acc(s(41), "claude"), acc("", "codex"),
          acc("k-1", "codex", "one"), acc("k-1", "codex", "two")},
         {acc("default", "codex"), acc("k-1", "codex", "one"), acc("default", "claude")}},
        {"labels trimmed and cut",
         {acc("default", "claude", "  " + s(50, 'L') + "  "), acc("default", "codex", "   ")},
         {acc("default", "claude", s(40, 'L')), acc("default", "codex")}},
        {"codex only: claude default goes to the end",
         {acc("default", "codex"), acc("b", "codex")},
         {acc("default", "codex"), acc("b", "codex"), acc("default", "claude")}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_cli_accounts(c.in), c.want) << c.name;

    // Twelve codex accounts without a default: ten stay, a default goes before the first.
    L twelve = many(12, "codex");
    // a0 to a9 stay, and a10 and a11 are dropped. With the codex default in front and the claude
    // default at the end that makes 1 + 10 + 1 = 12.
    L out = normalize_cli_accounts(twelve);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0], acc("default", "codex"));
    EXPECT_EQ(out[10], acc("a9", "codex"));
    EXPECT_EQ(out[11], acc("default", "claude"));
    // With the default as the twelfth: the first ten and the default stay.
    twelve[11] = acc("default", "codex");
    out = normalize_cli_accounts(twelve);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[10], acc("default", "codex"));
    EXPECT_EQ(out[11], acc("default", "claude"));
}

TEST(ProviderTable, LookupsAreExact) {
    ASSERT_EQ(providers().size(), 9u);
    EXPECT_EQ(providers()[0].id, "openrouter");
    EXPECT_EQ(providers()[8].id, "xai");
    // Fatal, because the next lines dereference the pointer, and an unknown id gives a null one.
    ASSERT_NE(find_provider("zai"), nullptr);
    EXPECT_EQ(find_provider("zai")->endpoints.size(), 2u);
    EXPECT_EQ(find_provider("zai")->endpoints[1].name, "coding");
    // Normalisation depends on this flag: a local provider keeps a usable base URL, while groq
    // loses it.
    EXPECT_TRUE(find_provider("ollama")->local);
    EXPECT_TRUE(find_provider("lmstudio")->local);
    EXPECT_FALSE(find_provider("groq")->local);
    EXPECT_EQ(find_provider("OpenRouter"), nullptr);
    EXPECT_EQ(find_provider(""), nullptr);
    // Engine names are compared without folding case or trimming, so "claude-code " with its blank
    // is unknown. This is why normalisation replaces a name such as "OpenRouter" instead of
    // repairing it.
    EXPECT_TRUE(is_known_engine("quorvane"));
    EXPECT_TRUE(is_known_engine("mistral"));
    EXPECT_FALSE(is_known_engine("OpenRouter"));
    EXPECT_FALSE(is_known_engine("claude-code "));
}
