// Pages the browser tests open, served on 127.0.0.1 by the stub server.
#pragma once

#include <string>

#include "peers/stub_model_server.hpp"
#include "peers/web_stubs.hpp"

namespace vantrel::browser::test_pages {

// Builds small HTML pages and registers them with the stub server as its fallback replies to GET
// requests, so the tests know the links, labels and secret values in advance. serve_pages does the
// registering and is called on a server before the pages are opened; it adds a second group of
// pages, which lead to another address, if it is given one. Other tests compare exact strings,
// counts and element numbers with these pages, so a change in wording or order here shows up
// there.
inline std::string links_page(int n) {
    std::string body = "<title>Links</title>";
    // Counts from 1, so that on this page the link number and the snapshot's ref agree: "link 80"
    // is ref 80.
    for (int i = 1; i <= n; ++i)
        body += "<a href=\"/l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a><br>";
    return body;
}

// The order of the elements matters. The button is the fifth control of the form, which a test
// asks for as ref 5, and "Sign in" stands before "sign" so that a partial match comes ahead of an
// exact one. The values are the secrets a snapshot must not show. The last link sits in a
// paragraph that is not displayed, so it must not be listed.
inline constexpr const char* kFormPage = R"(<title>Form</title>
<form action="/done" method="get">
  <input id="q" name="q" placeholder="Search">
  <input id="pw" type="password" name="pw" value="hunter2">
  <input id="card" name="cardnumber" autocomplete="cc-number" value="4111111111111111">
  <input id="cvc" name="card-cvc" value="987">
  <button id="send">Send</button>
</form>
<a id="about" href="/about">About</a>
<button>Sign in</button> <button>sign</button>
<div id="ce" contenteditable="true">edit me</div>
<p id="hidden" style="display:none"><a href="/x">hidden link</a></p>)";

// Serves the test pages; "/go" redirects to `redirect_to` when set, "/exit" links to it, and
// "/timer" (by a script's timer) and "/refresh" (by a meta refresh) move themselves there.
inline void serve_pages(peers::StubModelServer& server, const std::string& redirect_to = "") {
    // 200 links, well above the 80 elements a snapshot lists.
    server.set_fallback("GET /links", peers::html_reply(200, links_page(200)));
    server.set_fallback("GET /form", peers::html_reply(200, kFormPage));
    // The target of the form on /form, whose fields a GET submission carries in the address.
    server.set_fallback("GET /done", peers::html_reply(200, "<title>Done</title><p>Submitted</p>"));
    server.set_fallback("GET /about",
                        peers::html_reply(200, "<title>About</title><p>About us</p>"));
    server.set_fallback("GET /private",
                        peers::html_reply(200, "<title>Private</title><p>Secret page</p>"));
    // The same field id as /form, now a password field.
    server.set_fallback(
        "GET /swap",
        peers::html_reply(200, "<title>Swap</title><input id=\"q\" type=\"password\">"));
    // A label cut at 80 code units ends inside the emoji's surrogate pair.
    server.set_fallback(
        "GET /emoji", peers::html_reply(200, "<title>Emoji</title><button>" + std::string(79, 'a') +
                                                 "\xF0\x9F\x98\x80</button>"));
    // One word of 3000 letters, so a small budget is sure to cut it and the cut has no space to
    // fall on.
    server.set_fallback("GET /long", peers::html_reply(200, "<title>Long</title><p>" +
                                                                std::string(3000, 'w') + "</p>"));
    // A local web app: a click changes the page in place; a GET form whose submissions the
    // server counts.
    server.set_fallback(
        "GET /app",
        peers::html_reply(200,
                          "<title>App</title><p id=\"status\">Waiting</p>"
                          "<button id=\"change\" type=\"button\" onclick=\"document."
                          "getElementById('status').textContent='Changed by the click'\">"
                          "Change</button><a id=\"form\" href=\"/count-form\">Form</a>"));
    // The form's action is the next page, so each submission is a request of its own that can be
    // told from opening the form.
    server.set_fallback("GET /count-form",
                        peers::html_reply(200,
                                          "<title>Count</title><form action=\"/counted\" "
                                          "method=\"get\"><input id=\"n\" name=\"n\" "
                                          "placeholder=\"Name\"><button id=\"go\">Go"
                                          "</button></form>"));
    server.set_fallback("GET /counted",
                        peers::html_reply(200, "<title>Counted</title><p>Submission seen</p>"));
    // Without an address these four pages are not registered at all. The address goes into
    // attributes and a script string as it is, so it must hold no quotes.
    if (!redirect_to.empty()) {
        server.set_fallback("GET /exit", peers::html_reply(200,
                                                           "<title>Exit</title><a id=\"out\" "
                                                           "href=\"" +
                                                               redirect_to + "\">Out</a>"));
        // The redirect is made by the server: a 302 with an empty body, where the Location header
        // alone says where to go.
        peers::StubReply r = peers::html_reply(302, "");
        r.headers.push_back({"Location", redirect_to});
        server.set_fallback("GET /go", r);
        // The page moves itself 300 ms after its script runs, so the navigation comes without a
        // click and after the page was first opened.
        server.set_fallback(
            "GET /timer",
            peers::html_reply(200,
                              "<title>Timer</title><script>setTimeout(() => location.href = '" +
                                  redirect_to + "', 300)</script>"));
        // The same move without any script, one second after the load.
        server.set_fallback("GET /refresh",
                            peers::html_reply(200,
                                              "<title>Refresh</title><meta http-equiv=\"refresh\" "
                                              "content=\"1;url=" +
                                                  redirect_to + "\">"));
    }
}

}  // namespace vantrel::browser::test_pages
