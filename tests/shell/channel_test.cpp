/*
 * Checks the path of a page's command: the message is parsed, its key compared, the calling
 * window's permission looked up, and the call answered by the shell itself or passed to the
 * registered handler. FakeApp stands in for the real application, taking over a Builder with its
 * handler and a Context with its windows, and recording emitted events. The remaining tests cover
 * the text around that path: the startup script that carries the key, JSON string escaping, and
 * the envelope in which an answer returns to the page.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "shell/fake.hpp"

namespace vantrel::shell {
namespace {

// The alphabet a key may draw from. It has neither a quote nor a backslash, so a key can stand in
// a JSON string unescaped, as the search for it in the startup script below relies on.
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The arguments go on as the page wrote them, read once, so the dispatcher's own reading still
// sees a key given twice inside them; a member of the message itself given twice is refused.
TEST(Channel, MessageArgumentsGoOnAsSent) {
    auto m = read_channel_message(
        R"({"cmd":"session_create","key":"k1","args":{"input":{"title":"a","title":"b"}}})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_TRUE(m->object);
    EXPECT_EQ(m->cmd, "session_create");
    EXPECT_EQ(m->key, "k1");
    const nlohmann::json& input = m->args.value()["input"];
    EXPECT_EQ(input, nlohmann::json::parse(R"({"title":"b"})"));
    EXPECT_EQ(m->args.repeats().in(input), "title");
    EXPECT_FALSE(m->args.repeats().in(m->args.value()));

    // Missing arguments read as an empty object, and a key that is not a string counts as no key
    // instead of failing the parse.
    auto bare = read_channel_message(R"({"cmd":"run_list","key":7})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args.value(), nlohmann::json::object());
    EXPECT_FALSE(bare->key);
    // Valid JSON that is not an object still parses. The object flag is what tells the caller that
    // it holds no command.
    auto list = read_channel_message("[1]");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->object);

    // Repetition alone is enough for refusal: the last message repeats its key with the same value
    // and still fails.
    for (const char* twice :
         {R"({"cmd":"a","cmd":"b","key":"k"})", R"({"cmd":"a","args":{},"args":{"x":1},"key":"k"})",
          R"({"cmd":"a","key":"k","key":"k"})"}) {
        auto r = read_channel_message(twice);
        ASSERT_FALSE(r) << twice;
        EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
    }
    EXPECT_FALSE(read_channel_message(R"({"cmd":"a",)"));
}

TEST(Channel, EachBuilderMakesItsOwnKey) {
    Builder a, b;
    EXPECT_NE(a.key(), b.key());
    for (const auto& k : {a.key(), b.key()}) {
        // Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes.
        ASSERT_EQ(k.size(), 20u);
        EXPECT_EQ(k.find_first_not_of(kZ85), std::string::npos) << k;
    }
    std::string script = init_script(Transport::http, a.key());
    EXPECT_NE(script.find("\"key\":\"" + a.key() + "\""), std::string::npos);
    EXPECT_NE(init_script(Transport::webkit, a.key()).find("messageHandlers.vantrel"),
              std::string::npos);
}

// One call as the handler received it. The command is copied into a string because the handler
// gets only a view of it.
struct Recorded {
    std::string command, args;
    bool had_core = false;
};

TEST(Channel, KeyPermissionsAndDispatch) {
    Builder b;
    // Shared ownership lets the test read the calls after the handler, which holds the same list,
    // has moved into the app with its builder.
    auto seen = std::make_shared<std::vector<Recorded>>();
    b.invoke_handler([seen](const std::shared_ptr<core::Core>& core, std::string_view cmd,
                            util::JsonDocument args, Reply reply) {
        seen->push_back({std::string(cmd), args.value().dump(), core != nullptr});
        reply(true, "\"done\"");
    });
    Context ctx;
    ctx.version = "1.0.15";
    ctx.windows.push_back(main_window_options());
    core::WindowOptions overlay;
    overlay.label = "computer-overlay";
    ctx.windows.push_back(overlay);
    FakeApp app(std::move(b), ctx);

    // A wrong key: the real one with its first character surely changed.
    std::string wrong = app.key();
    // Writing a fixed 'x' would leave the key correct whenever it already began with 'x'; choosing
    // 'y' in that case makes the two differ for any key.
    wrong[0] = wrong[0] == 'x' ? 'y' : 'x';
    auto bad = app.invoke("main", wrong, "app_info");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(seen->empty());

    auto r = app.invoke("main", app.key(), "app_info", R"({"a":1})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "\"done\"");
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ((*seen)[0].command, "app_info");
    EXPECT_EQ((*seen)[0].args, R"({"a":1})");
    EXPECT_FALSE((*seen)[0].had_core);

    EXPECT_TRUE(app.invoke("computer-overlay", app.key(), "computer_stop").ok);

    // Permission depends on the window's label: the overlay may send computer_stop but may not
    // close a window, and it stays open after the refusal.
    auto refused = app.invoke("computer-overlay", app.key(), "plugin:window|close");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(app.window("computer-overlay"));
    EXPECT_EQ(seen->size(), 2u);  // the dispatcher never saw the refused call

    // The answer is the context's version and not the handler's "done", which shows that the shell
    // answers this command itself.
    auto version = app.invoke("computer-overlay", app.key(), "plugin:app|version");
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.json, "\"1.0.15\"");

    EXPECT_TRUE(app.invoke("main", app.key(), "plugin:window|minimize").ok);
    EXPECT_TRUE(app.window("main")->minimized);
    EXPECT_TRUE(app.invoke("main", app.key(), "plugin:window|close").ok);
    EXPECT_FALSE(app.window("main"));
}

// With no handler registered, an ordinary command and an unknown plugin command fail with the same
// message, sent as a JSON string and hence with quotes inside the expected text.
TEST(Channel, WithoutDispatcherEveryCommandIsNotFound) {
    FakeApp app;
    auto r = app.invoke("main", app.key(), "sessions_list");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, "\"Command sessions_list not found\"");
    auto p = app.invoke("main", app.key(), "plugin:menu|new");
    EXPECT_EQ(p.json, "\"Command plugin:menu|new not found\"");
}

}  // namespace
}  // namespace vantrel::shell

namespace vantrel::shell {
namespace {

TEST(Channel, PageEventsReachEveryWindow) {
    auto app = std::make_shared<FakeApp>();
    auto r = app->invoke("computer-overlay", app->key(), "plugin:event|emit",
                         R"({"event":"agent-suggest","payload":{"text":"hi"}})");
    EXPECT_TRUE(r.ok);
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "agent-suggest");
    EXPECT_EQ(events[0].second, R"({"text":"hi"})");
    // The event name has to be a string, so a number is refused and no event is recorded.
    EXPECT_FALSE(app->invoke("main", app->key(), "plugin:event|emit", R"({"event":1})").ok);
    // A payload too deep to write back out without exhausting the stack is refused.
    std::string deep = R"({"event":"x","payload":)" + std::string(1'000'000, '[') +
                       std::string(1'000'000, ']') + "}";
    EXPECT_FALSE(app->invoke("main", app->key(), "plugin:event|emit", deep).ok);
    // A member given twice is refused, as every command refuses one; inside the payload (free
    // JSON) the later value stands.
    struct Twice {
        const char* args;
        const char* key;
    } twice[] = {
        {R"({"event":"a","event":"b"})", "event"},
        {R"({"event":"a","payload":1,"payload":2})", "payload"},
        {R"({"payload":1,"event":"a","payload":2})", "payload"},
    };
    // The error names the repeated member wherever it stands; in the last case another member
    // separates the two payloads.
    for (const auto& t : twice) {
        auto r = app->invoke("main", app->key(), "plugin:event|emit", t.args);
        EXPECT_FALSE(r.ok) << t.args;
        EXPECT_EQ(r.json, "\"invalid args `" + std::string(t.key) +
                              "` for command `plugin:event|emit`: duplicate field `" + t.key +
                              "`\"")
            << t.args;
    }
    // Still the one event from the start of the test: none of the refused calls emitted anything.
    EXPECT_EQ(app->events().size(), 1u);
    EXPECT_TRUE(app->invoke("main", app->key(), "plugin:event|emit",
                            R"({"event":"a","payload":{"n":1,"n":2}})")
                    .ok);
    ASSERT_EQ(app->events().size(), 2u);
    EXPECT_EQ(app->events()[1].second, R"({"n":2})");
}

}  // namespace
}  // namespace vantrel::shell

namespace vantrel::shell {
namespace {

// Text of outside origin (file names, program output) need not be UTF-8.
TEST(Channel, JsonStringReplacesInvalidUtf8) {
    EXPECT_EQ(json_string("a\"b"), R"("a\"b")");
    // The lone byte 0xff is never valid in UTF-8 and becomes U+FFFD, whose encoding is the three
    // bytes ef bf bd.
    EXPECT_EQ(json_string("a\xff"), "\"a\xef\xbf\xbd\"");
}

// The page's envelope of an answer; a large answer that keeps room at its end is wrapped
// within its own allocation, with no second copy of it.
TEST(Channel, AnswersAreWrappedForThePageInPlaceWhenTheyKeepRoom) {
    EXPECT_EQ(answer_envelope(true, "[1,2]"), R"({"ok":[1,2]})");
    // An empty answer becomes null, since nothing after the colon would make the envelope invalid
    // JSON.
    EXPECT_EQ(answer_envelope(true, ""), R"({"ok":null})");
    EXPECT_EQ(answer_envelope(false, R"("refused")"), R"({"err":"refused"})");

    std::string big = "\"" + std::string(1 << 20, 'A') + "\"";
    // The envelope adds 7 characters, 6 in front and the closing brace, so 16 spare bytes are
    // enough. The pointer is taken only after this call, because reserve may move the text.
    big.reserve(big.size() + 16);
    const char* before = big.data();
    // Moving the string hands over its allocation. Passing a copy would give the envelope a
    // different buffer, and the pointer comparison below would fail.
    const std::string wrapped = answer_envelope(true, std::move(big));
    EXPECT_EQ(wrapped.data(), before);
    EXPECT_EQ(wrapped.size(), (1u << 20) + 2 + 7);
    EXPECT_TRUE(wrapped.starts_with(R"({"ok":"AAA)"));
    EXPECT_TRUE(wrapped.ends_with(R"(AAA"})"));
}

}  // namespace
}  // namespace vantrel::shell
