/*
 * Drives `connector_sign_in` from start to end against the stub account service, with a test
 * browser in place of the system's. The flow runs from the account check through registration, the
 * authorize page and the loopback callback to the code exchange and the stored token set. The
 * tests stop it at each of these stages and check the error, what had been sent by then and what
 * was left in the store. The secret backend and the opener are process-wide, so the fixture
 * installs its own and puts the earlier opener back.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/url.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "mcp/test_browser.hpp"
#include "peers/stub_account_service.hpp"
#include "platform/opener.hpp"

using namespace vantrel;
using namespace vantrel::mcp;
using namespace std::chrono_literals;
using peers::ScriptedAnswer;
using peers::StubAccountService;
using test::TestBrowser;

namespace {

// Returns the decoded value of the first parameter with this key, or an empty string when there is
// none. The URL must parse, as the result is used unchecked.
std::string query_value(const std::string& url, std::string_view key) {
    auto u = boost::urls::parse_uri(url);
    for (auto p : u->params())
        if (p.key == key) return p.value;
    return {};
}

// Starts signed in, with an empty in-memory store and a browser that completes the sign-in. Tests
// change one of these to reach a particular failure.
struct ConnectorSignIn : ::testing::Test {
    StubAccountService stub;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();
    core::ConnectorState state{stub.base_url()};
    core::AccountApi account{stub.base_url()};
    // Read before the constructor body installs the test browser, so it holds the opener that the
    // destructor puts back.
    std::shared_ptr<platform::Opener> before = platform::current_opener();
    std::shared_ptr<TestBrowser> browser = std::make_shared<TestBrowser>();
    CallbackPage page{"Linked", "Back to the app", "", ""};

    ConnectorSignIn() {
        account.state.refresh_token = "rt-account";
        account.state.user = core::User{"user-1", "ada@example.com", std::nullopt, std::nullopt};
        platform::install_opener(browser);
    }
    ~ConnectorSignIn() override { platform::install_opener(before); }
    // Replaces the browser in the fixture and in the platform together, so `browser` is the one
    // that the next sign-in opens.
    void use_browser(std::shared_ptr<TestBrowser> b) {
        browser = std::move(b);
        platform::install_opener(browser);
    }
    Result<ConnectorStatus> sign_in() { return connector_sign_in(state, account, nullptr, page); }
};

}  // namespace

TEST_F(ConnectorSignIn, SignedOutIsRefusedBeforeAnyRequest) {
    // Has neither a refresh token nor a user, unlike the fixture's own account.
    core::AccountApi nobody{stub.base_url()};
    auto r = connector_sign_in(state, nobody, nullptr, page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("SIGN_IN_REQUIRED", "Sign in to Quorvane first", 401));
    EXPECT_TRUE(stub.requests().empty());
}

// Signs in twice. The first run has to register a client, and the second finds the client id in
// the stored set.
TEST_F(ConnectorSignIn, TheWholeFlowLinksAndCountsTheTools) {
    auto r = sign_in();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(connector_status_json(*r), R"({"connected":true,"toolCount":3})");
    EXPECT_EQ(browser->page().substr(0, 4), "200 ");
    EXPECT_NE(browser->page().find("<h1>Linked</h1><p>Back to the app</p>"), std::string::npos);

    auto url = browser->url();
    auto reg = stub.requests_to("/register");
    ASSERT_EQ(reg.size(), 1u);
    // The client registers a loopback address without a port, as the port isn't fixed. The
    // exchange must repeat the redirect URI of the authorize URL, which is compared below.
    EXPECT_EQ(nlohmann::json::parse(reg[0].body)["redirect_uris"],
              nlohmann::json::array({"http://127.0.0.1/auth/callback"}));
    auto exchange = stub.requests_to("/token");
    ASSERT_EQ(exchange.size(), 1u);
    httplib::Params form;
    // Gives decoded values by key but loses their order, so the loop below takes the keys from the
    // raw body.
    httplib::detail::parse_query_text(exchange[0].body, form);
    std::vector<std::string> keys;
    auto body = exchange[0].body;
    // Walks the pairs between ampersands. For `a=1&b=2`, `at` is 0 and `next` 3, which gives key
    // `a`; then `at` is 4 and `next` is npos, which gives `b`, and `at` becomes npos and ends the
    // loop.
    for (std::size_t at = 0; at != std::string::npos;) {
        auto next = body.find('&', at);
        auto pair = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
        keys.push_back(pair.substr(0, pair.find('=')));
        at = next == std::string::npos ? next : next + 1;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id",
                                              "code_verifier", "resource"}));
    // The token is asked for the same resource that the user authorized, which is the hosted MCP
    // endpoint.
    EXPECT_EQ(form.find("resource")->second, query_value(url, "resource"));
    EXPECT_EQ(form.find("resource")->second, stub.base_url() + "/mcp");
    EXPECT_EQ(form.find("redirect_uri")->second, query_value(url, "redirect_uri"));
    auto tokens = load_connector_tokens();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->client_id, query_value(url, "client_id"));
    // Nothing secret went to the browser's page.
    EXPECT_EQ(browser->page().find(form.find("code")->second), std::string::npos);

    // A stored client id skips registration and is used again.
    stub.clear_requests();
    // A new browser, so the URL read below can't be the one from the first sign-in.
    use_browser(std::make_shared<TestBrowser>());
    auto again = sign_in();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(stub.requests_to("/register").empty());
    EXPECT_EQ(query_value(browser->url(), "client_id"), tokens->client_id);
}

// A registration that fails must end the flow before the browser opens and leave nothing stored.
TEST_F(ConnectorSignIn, RegistrationFailures) {
    struct Case {
        ScriptedAnswer answer;
        AppError want;
    };
    // The server's `error_description` becomes the message when there is one, and a body that
    // isn't JSON gets a general message; both keep the status. A 201 without a `client_id` counts
    // as a bad answer from the server and becomes 502.
    const Case cases[] = {
        {{400, R"({"error":"invalid_client_metadata","error_description":"Bad metadata"})"},
         AppError::make("CONNECTOR_REGISTER_FAILED", "Bad metadata", 400)},
        {{500, "<html>oops</html>", 0, "text/html"},
         AppError::make("CONNECTOR_REGISTER_FAILED", "Client registration failed", 500)},
        {{201, R"({"client_name":"Vantrel"})"},
         AppError::make("CONNECTOR_REGISTER_FAILED", "No client_id", 502)},
    };
    // No case stores a client id, so the next sign-in registers again and meets its own scripted
    // answer.
    for (const auto& c : cases) {
        stub.answer_next("/register", c.answer);
        auto r = sign_in();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    stub.set_registration(false);
    auto r = sign_in();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError::make("CONNECTOR_UNAVAILABLE", "Client registration is not available", 503));
    EXPECT_EQ(browser->opened(), 0u);
    EXPECT_FALSE(load_connector_tokens());
}

// `access_denied` means the user said no and is reported as a cancel. Another error code is
// reported as a denial by the service. Both keep the code as message and have status 400.
TEST_F(ConnectorSignIn, ErrorsFromTheBrowser) {
    stub.deny_next_authorize("access_denied");
    auto denied = sign_in();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), AppError::make("SIGN_IN_CANCELLED", "access_denied", 400));
    EXPECT_NE(browser->page().find("<h1>Sign-in failed</h1>"), std::string::npos);

    use_browser(std::make_shared<TestBrowser>());
    stub.deny_next_authorize("server_error");
    auto other = sign_in();
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), AppError::make("CONNECTOR_DENIED", "server_error", 400));
    EXPECT_FALSE(load_connector_tokens());
    // A callback with an error brings no code, so there is nothing to exchange.
    EXPECT_TRUE(stub.requests_to("/token").empty());
}

// One sign-in waits at a time per state: a newer one ends the older wait with the same error as an
// explicit cancel.
TEST_F(ConnectorSignIn, CancelAndANewerConnectEndTheWait) {
    use_browser(std::make_shared<TestBrowser>(false));
    auto first = std::async(std::launch::async, [&] { return sign_in(); });
    // Holds the second sign-in back until the first has opened its URL, so it is clear which of
    // the two is the older.
    ASSERT_FALSE(browser->url(1).empty());
    auto second = std::async(std::launch::async, [&] { return sign_in(); });
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), AppError::make("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
    ASSERT_FALSE(browser->url(2).empty());
    // True tells that there was a wait to end, here the second one.
    EXPECT_TRUE(state.sign_in_cancel.cancel());
    auto r2 = second.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().status, 499);
    // Both listeners are gone.
    for (std::size_t n : {1u, 2u}) {
        // Each URL carries the port of its own listener. Even an error page would count as a
        // result, so the request fails only when nothing answers on that port.
        auto redirect = query_value(browser->url(n), "redirect_uri");
        auto u = boost::urls::parse_uri(redirect);
        httplib::Client c("127.0.0.1", std::stoi(std::string(u->port())));
        EXPECT_FALSE(c.Get("/auth/callback"));
    }
}

TEST_F(ConnectorSignIn, ATokenSetThatCannotBeStoredIsNotALink) {
    // Refuses writes but otherwise acts as the memory store, so the flow gets as far as saving the
    // tokens.
    struct NoWrites : core::MemorySecretBackend {
        Status write(std::string_view, std::string_view) override {
            return fail(core::keychain_unavailable());
        }
    };
    // Takes the place of the fixture's store, which is why the test installs a memory store again
    // at its end.
    core::set_secret_backend(std::make_shared<NoWrites>());
    auto r = sign_in();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("KEYCHAIN_UNAVAILABLE",
                                        "Could not save to the system credential store", 500));
    // The grant that could not be kept is given back.
    auto revoked = stub.requests_to("/revoke");
    // The service has already issued both tokens by the time the write fails. Left unrevoked, they
    // would stay valid with nobody holding them.
    ASSERT_EQ(revoked.size(), 2u);
    EXPECT_TRUE(revoked[0].body.starts_with("token=at-"));
    EXPECT_TRUE(revoked[1].body.starts_with("token=rt-"));
    core::use_memory_secret_store();
}
