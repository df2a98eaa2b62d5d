/*
 * Exercises the loopback sign-in wait over real sockets, along with the pure helpers around it:
 * the request-line decision, page texts, PKCE, the authorize URL and opening the browser. The
 * socket tests build a Waiting, which binds a listener and runs the wait on another thread. They
 * then talk to its port as a browser would and collect the outcome through finish(). Refused or
 * broken requests leave that wait running, so one Waiting can take several connections in a row,
 * while a decided callback, a cancel or the limit ends it.
 */
#include "mcp/loopback_signin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "net/raw_socket.hpp"
#include "platform/opener.hpp"

using namespace vantrel;
using namespace vantrel::mcp;
using namespace std::chrono_literals;
using vantrel::test::RawSocket;

namespace {

// The waiting thread receives this as a view, which stays valid because the literal has static
// storage.
constexpr std::string_view kState = "S-state_0123456789abcdefghijklmnopqrstuvw";

CallbackOutcome code_of(std::string v) {
    return {CallbackOutcome::Kind::code, std::move(v)};
}
CallbackOutcome error_of(std::string v) {
    return {CallbackOutcome::Kind::error, std::move(v)};
}

// A wait running on its own thread, as a sign-in flow's task would run it.
struct Waiting {
    std::uint16_t port = 0;
    // The task gets a copy of the receiver while the sender stays here. Dropping the sender also
    // counts as a cancel, so it has to live as long as the wait should run.
    core::SignInCancel cancel = core::make_sign_in_cancel();
    // Comes from std::async, so destroying it unread blocks until the task ends. A test that
    // leaves early without finish() can therefore stall for up to the wait's limit.
    std::future<Result<CallbackOutcome>> result;

    explicit Waiting(CallbackPage page = {}, std::chrono::nanoseconds limit = 60s,
                     std::size_t max_code_len = 128) {
        // Bound on the calling thread, before the task starts, so the port is known when the
        // constructor returns and a test can connect even if the task has not yet reached its
        // accept.
        auto listener = bind_callback_listener();
        EXPECT_TRUE(listener);
        port = listener->port();
        // The listener is moved into the closure and out again into the wait, which is why the
        // lambda is mutable. The page and receiver are copies, so the task holds no reference to
        // this object.
        result = std::async(std::launch::async, [l = std::move(*listener), page, limit,
                                                 max_code_len, rx = cancel.receiver]() mutable {
            return wait_for_callback(std::move(l), page, limit, kState, rx, max_code_len);
        });
    }
    // Sends a request line (and a header) and reads the whole answer.
    std::string ask(std::string_view line) const {
        RawSocket s(port);
        EXPECT_TRUE(s.ok());
        s.send(std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n");
        return s.read_until({}, 10s);
    }
    // Call it once, since get() uses up the future. If the 30 s pass, the failure is recorded but
    // get() still blocks until the wait ends by itself, at 60 s by default.
    Result<CallbackOutcome> finish() {
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
        return result.get();
    }
};

std::string body_of(const std::string& reply) {
    // The blank line that ends the headers is four bytes long, hence the + 4. A reply without it,
    // including an empty one, gives an empty body.
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

}  // namespace

TEST(LoopbackSignIn, DecidesEachRequestLine) {
    std::string s(kState);
    std::string code128(128, 'c');
    struct Case {
        std::string line;
        std::optional<CallbackOutcome> want;
    };
    // What the less obvious rows pin down: a trailing HTTP version is optional; "a%2Bb+c" decodes
    // to "a+b c", so a literal plus must arrive as %2B; the last of two codes wins; 128 characters
    // pass and 129 do not. The state ending in "T" has the right length, so content is compared
    // too. Token keys match by exact case and reject the request even with an empty value, and the
    // path is compared without percent-decoding, so %63allback is refused.
    const Case cases[] = {
        {"GET /auth/callback?code=abc&state=" + s + " HTTP/1.1", code_of("abc")},
        {"GET   /auth/callback?state=" + s + "&code=a%2Bb+c", code_of("a+b c")},
        {"GET /auth/callback?code=x&code=last&state=" + s + " HTTP/1.1", code_of("last")},
        {"GET /auth/callback?code=" + code128 + "&state=" + s, code_of(code128)},
        {"GET /auth/callback?code=" + code128 + "c&state=" + s, std::nullopt},
        {"GET /auth/callback?code=&state=" + s, std::nullopt},
        {"GET /auth/callback?state=" + s, std::nullopt},
        {"GET /auth/callback?code=abc", std::nullopt},
        {"GET /auth/callback?code=abc&state=" + s + "x", std::nullopt},
        {"GET /auth/callback?code=abc&state=" + s.substr(1) + "T", std::nullopt},
        // Errors need the state as well; with it an error wins over a code.
        {"GET /auth/callback?error=access_denied&state=" + s, error_of("access_denied")},
        {"GET /auth/callback?code=abc&error=server_error&state=" + s, error_of("server_error")},
        {"GET /auth/callback?error=access_denied", std::nullopt},
        {"GET /auth/callback?error=access_denied&state=other", std::nullopt},
        // Token keys poison the request.
        {"GET /auth/callback?code=abc&state=" + s + "&accessToken=t", std::nullopt},
        {"GET /auth/callback?refreshToken=&code=abc&state=" + s, std::nullopt},
        {"GET /auth/callback?code=abc&state=" + s + "&accesstoken=t", code_of("abc")},
        // Method, path and shape.
        {"POST /auth/callback?code=abc&state=" + s, std::nullopt},
        {"get /auth/callback?code=abc&state=" + s, std::nullopt},
        {"GET /auth/callback/?code=abc&state=" + s, std::nullopt},
        {"GET /auth/Callback?code=abc&state=" + s, std::nullopt},
        {"GET /auth/%63allback?code=abc&state=" + s, std::nullopt},
        {"GET /other?code=abc&state=" + s, std::nullopt},
        {"GET", std::nullopt},
        {"GET /auth/callback?code=%zz&state=" + s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_callback(c.line, kState, 128), c.want) << c.line;
    }
}

TEST(LoopbackSignIn, AnswersTheSuccessPageAndReturnsTheCode) {
    // The non-ASCII texts make the Content-Length check meaningful: it must count bytes, and "✓"
    // takes three in UTF-8. The error texts stay empty because this test never shows them.
    CallbackPage page{"Verbunden ✓", "Zurück zu Vantrel", "", ""};
    Waiting w(page);
    auto reply = w.ask("GET /auth/callback?code=abc&state=" + std::string(kState) + " HTTP/1.1");
    auto body = body_of(reply);
    // Compares the complete header block, order included. If the blank line were missing, npos + 4
    // would wrap to 3 and the three-character prefix would fail the comparison.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Cache-Control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                  "Connection: close\r\n\r\n");
    EXPECT_NE(body.find("<title>Verbunden ✓</title>"), std::string::npos);
    EXPECT_NE(body.find("<p>Zurück zu Vantrel</p>"), std::string::npos);
    EXPECT_EQ(body.find("<script"), std::string::npos);
    auto out = w.finish();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, code_of("abc"));
    EXPECT_FALSE(RawSocket(w.port).ok()) << "the listener is closed once the wait returns";
}

TEST(LoopbackSignIn, InvalidRequestsGetNotFoundAndTheWaitGoesOn) {
    // One wait serves the whole test. If a refused request ended it, the following ask() would get
    // no reply.
    Waiting w;
    std::string s(kState);
    // The plain literal is wrapped in std::string because the elements of a braced range must
    // share one type, and the concatenations are already strings.
    for (const std::string& line :
         {"POST /auth/callback?code=abc&state=" + s, "get /auth/callback?code=abc&state=" + s,
          "GET /auth/callback/?code=abc&state=" + s,
          "GET /auth/callback?code=" + std::string(129, 'c') + "&state=" + s,
          std::string("GET /auth/callback?error=access_denied"),
          "GET /auth/callback?code=abc&state=" + s + "&refreshToken=r"}) {
        auto reply = w.ask(line);
        EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 404 Not Found\r\n") << line;
        EXPECT_NE(body_of(reply).find("<h1>Not found</h1><p></p>"), std::string::npos);
    }
    // Exactly at the 128 limit, one less than the code refused in the loop, and sent to the same
    // listener to show it still accepts.
    auto reply = w.ask("GET /auth/callback?code=" + std::string(128, 'c') + "&state=" + s);
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    auto out = w.finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, code_of(std::string(128, 'c')));
}

TEST(LoopbackSignIn, ErrorWithTheStateShowsTheErrorPage) {
    // The title carries characters that need escaping, and the empty error body must be replaced
    // by the default text.
    Waiting w({"", "", "Nope <b>&", ""});
    auto reply = w.ask("GET /auth/callback?error=access_denied&state=" + std::string(kState));
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(reply.find("<h1>Nope &lt;b&gt;&amp;</h1><p>Go back to Vantrel and try again.</p>"),
              std::string::npos);
    auto out = w.finish();
    ASSERT_TRUE(out);
    // A provider error that carries the right state is a decided outcome, not a failed Result: the
    // page is sent with status 200 and the wait returns normally.
    EXPECT_EQ(*out, error_of("access_denied"));
}

TEST(LoopbackSignIn, BrokenConnectionsAreClosedUnansweredAndTheWaitGoesOn) {
    Waiting w;
    {
        RawSocket flood(w.port);
        // 9000 bytes without a line end never form a request line, so the connection is dropped
        // with no reply instead of a 404.
        flood.send(std::string(9000, 'a'));
        EXPECT_EQ(flood.read_until({}, 10s), "");
        EXPECT_TRUE(flood.eof());
    }
    {
        RawSocket bad(w.port);
        // The bytes 0xFF 0xFE are not valid UTF-8. A readable request with a wrong state would get
        // a 404, so the empty reply shows this one is dropped before any decision.
        bad.send("GET /auth/callback?code=\xff\xfe&state=x HTTP/1.1\r\n\r\n");
        EXPECT_EQ(bad.read_until({}, 10s), "");
        EXPECT_TRUE(bad.eof());
    }
    // A client that sends nothing holds the listener for the read limit only; the request
    // queued behind it is served afterwards.
    RawSocket silent(w.port);
    // Has to be connected before the next socket, since the test relies on this one being taken
    // first.
    ASSERT_TRUE(silent.ok());
    RawSocket next(w.port);
    next.send("GET /auth/callback?code=late&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n");
    // Started after the silent client connected, so the time measured may be a little shorter than
    // the real read limit. The 4 s lower bound allows for that and still rules out an immediate
    // close.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.read_until({}, 15s), "");
    EXPECT_TRUE(silent.eof());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(next.read_until({}, 15s).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    auto out = w.finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, code_of("late"));
}

TEST(LoopbackSignIn, CancelSentOrDroppedEndsTheWait) {
    {
        Waiting w;
        w.cancel.sender.send();
        auto out = w.finish();
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), AppError::make("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
    }
    {
        // A newer sign-in taking the slot drops the older sender.
        core::SignInCancelSlot slot;
        Waiting w;
        // The slot now owns the sender that keeps this wait alive, so the next install ends the
        // wait without send() being called.
        slot.install(std::move(w.cancel.sender));
        auto newer = core::make_sign_in_cancel();
        slot.install(std::move(newer.sender));
        auto out = w.finish();
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, "SIGN_IN_CANCELLED");
        // Replacing the older sender must not disturb the newer sign-in. The first cancel() fires
        // it and returns true; the second finds the slot empty and returns false.
        EXPECT_FALSE(newer.receiver.fired());
        EXPECT_TRUE(slot.cancel());
        EXPECT_TRUE(newer.receiver.fired());
        EXPECT_FALSE(slot.cancel());
    }
}

TEST(LoopbackSignIn, LimitEndsTheWaitAndThePortRefuses) {
    Waiting w({}, 300ms);
    auto out = w.finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), AppError::make("SIGN_IN_TIMEOUT", "Sign-in took too long", 408));
    EXPECT_FALSE(RawSocket(w.port).ok());
}

// Out of descriptors, accept fails while the browser's connection stays queued: the wait
// keeps to its limit without spinning a core (it runs in a process of its own, whose table of
// descriptors it fills).
TEST(LoopbackSignIn, FailingAcceptsDoNotSpin) {
    // In this style the child re-executes the test binary rather than carrying on from a fork of a
    // process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each path leaves through _Exit. Codes 2, 3 and 4 mean the setup failed, 1 means the wait
    // misbehaved and 0 is a pass.
    auto run = [] {
        auto listener = bind_callback_listener();
        if (!listener) std::_Exit(2);
        // A valid callback, queued and never taken: a wait that could accept it would end
        // with its code instead of the limit.
        RawSocket browser(listener->port());
        std::string line = "GET /auth/callback?code=c&state=" + std::string(kState) + " HTTP/1.1";
        if (!browser.send(line + "\r\nHost: 127.0.0.1\r\n\r\n")) std::_Exit(3);
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        // The soft limit caps descriptor numbers, not how many are open. With 0, 1, 2, 5 and 7
        // open, highest is 7 and the limit becomes 8, so the fillers take 3, 4 and 6 and the next
        // open fails.
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
        rlimit full = before;
        full.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &full);
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        // Confirms that a new socket now fails for lack of descriptors, as accept will. errno is
        // read only when the call has failed.
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EMFILE) std::_Exit(4);

        auto cancel = core::make_sign_in_cancel();
        // The wait is called directly on this thread, not through Waiting, so the thread's CPU
        // clock covers its work.
        timespec cpu0{}, cpu1{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        auto t0 = std::chrono::steady_clock::now();
        auto out = wait_for_callback(std::move(*listener), {}, 1s, kState, cancel.receiver, 128);
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        for (int fd : fillers) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before);
        // The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 2.1 s
        // gives 1 - 0.8 = 0.2.
        double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        std::fprintf(stderr, "accept failing for %.2f s: %.1f ms of CPU (%.1f %% of a core)\n",
                     wall, cpu * 1000, 100 * cpu / wall);
        bool timed_out = !out && out.error().code == "SIGN_IN_TIMEOUT";
        // Both must hold: the wait ended by its limit, and it used under 5 % of the elapsed time,
        // or 50 ms for a wait of 1 s.
        std::_Exit(timed_out && cpu < 0.05 * wall ? 0 : 1);
    };
    // The pattern matches the line printed to stderr, so an early setup exit fails on the text as
    // well as on the code.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "of a core");
}

TEST(LoopbackSignIn, PageTextsAreCutThenDefaulted) {
    std::string long_text;
    // "é" is two bytes, so the text has 602 and the expected 600 are 300 whole characters, with
    // none split at the cut.
    for (int i = 0; i < 301; ++i) long_text += "é";
    auto p = prepare_callback_page({"", long_text, "   ", ""});
    EXPECT_EQ(p.success_title, "Signed in");
    EXPECT_EQ(p.success_body, long_text.substr(0, 600));
    // Only an empty text gets its default; blanks are kept as given.
    EXPECT_EQ(p.error_title, "   ");
    EXPECT_EQ(p.error_body, "Go back to Vantrel and try again.");
    EXPECT_EQ(html_escape("<b>&\"'é"), "&lt;b&gt;&amp;&quot;&#39;é");
}

TEST(LoopbackSignIn, ReadsThePageArgument) {
    using nlohmann::json;
    // An unknown key is ignored and an empty string counts as present, unlike the missing
    // errorBody below. The array form takes the four texts by position.
    auto ok = read_callback_page(json::parse(
        R"({"successTitle":"a","successBody":"b","errorTitle":"c","errorBody":"","x":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->success_title, "a");
    EXPECT_EQ(ok->error_title, "c");
    auto arr = read_callback_page(json::parse(R"(["a","b","c","d"])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->error_body, "d");
    EXPECT_EQ(read_callback_page(
                  json::parse(R"({"successTitle":"a","successBody":"b","errorTitle":"c"})"))
                  .error(),
              "missing field `errorBody`");
    EXPECT_FALSE(read_callback_page(
        json::parse(R"({"successTitle":1,"successBody":"b","errorTitle":"c","errorBody":""})")));
    EXPECT_FALSE(read_callback_page(json::parse(R"(["a","b","c"])")));
    EXPECT_FALSE(read_callback_page(json::parse(R"("page")")));
}

TEST(LoopbackSignIn, PkceAndTheAuthorizeUrl) {
    // Checked against Python's hashlib + urlsafe_b64encode.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9LG8Ng-kNTUQZ4K8T7OS5l2gz0"),
              "Fq_PhwZcd9BEz-H4RHUAAy2CJn_Gy2gVRAMp-baLgRI");
    // The new parameters must follow the existing query and come before the fragment. The %20
    // already there is left alone, while the space in the client id becomes a plus.
    auto url = build_authorize_url("https://auth.example/authorize?tenant=a%20b#frag", "c 1",
                                   "http://127.0.0.1:5/auth/callback", "st", "ch",
                                   "https://api.example/mcp");
    ASSERT_TRUE(url) << url.error().message;
    std::string scope(kConnectorScope);
    // Builds the expected form encoding in two passes: this one swaps one character for another in
    // place, and the next expands the marker byte to the three characters of "%3A". Other
    // characters are expected unchanged.
    for (char& c : scope) {
        if (c == ' ') c = '+';
        if (c == ':') c = '\x01';
    }
    std::string enc_scope;
    for (char c : scope) enc_scope += c == '\x01' ? std::string("%3A") : std::string(1, c);
    EXPECT_EQ(*url,
              "https://auth.example/authorize?tenant=a%20b&response_type=code&client_id=c+1"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Fcallback&scope=" +
                  enc_scope +
                  "&state=st&code_challenge=ch&code_challenge_method=S256"
                  "&resource=https%3A%2F%2Fapi.example%2Fmcp#frag");
    // A relative URL is refused with an error instead of being extended.
    auto bad = build_authorize_url("/authorize", "c", "r", "s", "c", "r");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "INTERNAL");
    EXPECT_EQ(bad.error().status, 500);

    // Pins the scope text, so changing the list means updating these numbers too. The 32 spaces
    // separate 33 names.
    EXPECT_EQ(kConnectorScope.size(), 423u);
    EXPECT_EQ(std::count(kConnectorScope.begin(), kConnectorScope.end(), ' '), 32);
    EXPECT_TRUE(kConnectorScope.ends_with(" offline_access"));
}

TEST(LoopbackSignIn, BrowserOpenFailureCarriesTheHandlersText) {
    struct Failing : platform::Opener {
        Status open_url(std::string_view url) override {
            // Echoes the full URL on purpose, query included, so the test can tell whether
            // open_browser removes the query from the message.
            return fail(AppError::internal("Could not open " + std::string(url) + ": no handler"));
        }
        Status open_path(const std::filesystem::path&) override { return {}; }
    };
    auto before = platform::current_opener();
    platform::install_opener(std::make_shared<Failing>());
    auto r = open_browser("https://auth.example/authorize?state=secret-state&code_challenge=c");
    // The opener is shared by the process, so it is put back before the assertions: a failing
    // ASSERT returns at once and would leave the failing opener installed for later tests.
    platform::install_opener(before);
    ASSERT_FALSE(r);
    // The handler's text, without the query that carries the state.
    EXPECT_EQ(r.error(),
              AppError::make("BROWSER_OPEN_FAILED",
                             "Could not open https://auth.example/authorize: no handler", 500));
}
