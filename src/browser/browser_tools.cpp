/*
 * Carries out browser tool calls by sending DevTools commands and page scripts to one shared
 * browser, and answers with text marked as success or error. Each call gets its own object, which
 * takes the slot's lock, fetches the browser and establishes which origin the page stands on
 * before reading or acting. An origin that is not public and not yet approved is put to the user,
 * unless the mode is "auto". Since pages can move by themselves, snapshots and screenshots are
 * compared with the checked origin afterwards and taken again when the new address still needs a
 * question. Standard exceptions become error answers at the entry function.
 */
#include "browser/browser_tools.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "browser/devtools_launch.hpp"
#include "browser/devtools_scripts.hpp"
#include "browser/devtools_session.hpp"
#include "core/settings.hpp"
#include "tools/media/media.hpp"
#include "tools/web/web_fetch.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kInvalidUrl = "Invalid URL. Use a full address like https://example.com";
constexpr const char* kStopped = kBrowserStopped;
// Snapshot budget after an open, a click or a submit; browser_read has its own through
// `read_budget`, 20000 by default.
constexpr std::size_t kPageBudget = 6000;

BrowserAnswer ok(std::string text) {
    return {std::move(text), false};
}
BrowserAnswer fail(std::string text) {
    return {std::move(text), true};
}

// Missing, non-string and blank values all give nullopt, so callers handle one case; "  #main "
// gives "#main".
std::optional<std::string> text_arg(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string text(util::trim(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
}

bool is_true(const json& args, const char* key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Not the opposite of `is_true`: both give false for a missing or non-boolean value. That lets
// each caller pick a default: `submit` is off unless true, `clear` is on unless false.
bool is_false(const json& args, const char* key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && !it->get<bool>();
}

std::string string_member(const json& v, const char* key) {
    if (!v.is_object()) return "";
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Keeps a missing error apart from an empty one, which `string_member` cannot: a present but empty
// string still counts as an error.
std::optional<std::string> error_member(const json& v, const char* key = "error") {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct PageUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    bool literal = false;  // the host is an IP address
    std::string origin() const { return scheme + "|" + host + "|" + std::to_string(port); }
};

// Bytes outside ASCII are escaped first: the parser takes only ASCII, a browser takes both.
std::string ascii_form(std::string_view text) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass
    // the ASCII test and stay unescaped. "é", bytes C3 A9, becomes "%C3%A9".
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::expected<PageUrl, std::string> parse_page_url(const std::string& text) {
    const std::string ascii = ascii_form(text);
    auto parsed = boost::urls::parse_absolute_uri(ascii);
    if (!parsed) return std::unexpected(std::string(kInvalidUrl));
    const std::string scheme = util::ascii_lower(parsed->scheme());
    const bool web = scheme == "http" || scheme == "https";
    // A web address without a host does not parse for a browser either.
    if (web && (!parsed->has_authority() || parsed->encoded_host().empty()))
        return std::unexpected(std::string(kInvalidUrl));
    // about:blank parses and ends here; the checks on the current page take any error of this
    // function to mean that it is no web page.
    if (!web) return std::unexpected(std::string("Only http and https pages can be opened"));
    PageUrl u;
    u.scheme = scheme;
    const auto type = parsed->host_type();
    u.literal = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6;
    // `host()` undoes percent escapes, so the lookup gets the plain name, and lower case makes
    // "Example.com" and "example.com" one origin.
    u.host = u.literal ? std::string(parsed->host_address()) : util::ascii_lower(parsed->host());
    if (u.host.empty()) return std::unexpected(std::string("URL has no host"));
    u.port = scheme == "https" ? 443 : 80;
    if (parsed->has_port()) {
        if (parsed->port().empty()) return std::unexpected(std::string(kInvalidUrl));
        const auto n = parsed->port_number();
        // `port_number` gives 0 for a port too large to store as well as for a real 0; the text
        // tells them apart, so 70000 is refused instead of becoming port 0.
        if (n == 0 && parsed->port() != "0") return std::unexpected(std::string(kInvalidUrl));
        u.port = n;
    }
    return u;
}

// Any address of the host that is not public, or a lookup that finds none.
bool needs_approval(const BrowserEnv& env, const PageUrl& u) {
    std::vector<std::string> addresses;
    if (u.literal) {
        addresses.push_back(u.host);
    } else {
        auto found =
            env.resolve ? env.resolve(u.host, u.port) : net::system_resolve(u.host, u.port);
        if (!found) return true;
        addresses = std::move(*found);
    }
    if (addresses.empty()) return true;
    // One such address is enough: a name that resolves to a public and a private address still
    // asks. Entries of `public_addresses` are matched as exact text.
    return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
        const bool listed = std::find(env.public_addresses.begin(), env.public_addresses.end(),
                                      a) != env.public_addresses.end();
        return !listed && !tools::web::is_public_ip(a);
    });
}

// State of a single tool call. It holds references to the environment, settings and arguments, so
// it must not outlive them; `browser_tool` uses it as a temporary.
class Call {
  public:
    Call(std::string_view name, const BrowserEnv& env, const core::ToolsConfig& tools,
         const json& args)
        : name_(name), env_(env), tools_(tools), args_(args) {}

    BrowserAnswer run() {
        if (name_ == "browser_open") return open();
        if (name_ == "browser_read") return read();
        if (name_ == "browser_click") return click();
        if (name_ == "browser_type") return type();
        if (name_ == "browser_screenshot") return screenshot();
        if (name_ == "browser_close") return close();
        return fail("Unknown browser tool " + std::string(name_));
    }

  private:
    bool lock() { return guard_.acquire(env_.cancel); }
    // The slot's browser, its waits bound to this run's Stop.
    std::expected<Browser*, std::string> browser(bool launch) {
        // Only `open` passes true for `launch`; the other tools ask for the browser without
        // requesting a start.
        auto b = ensure_browser(slot_.browser, env_.data_dir, tools_, launch, env_.cancel);
        // Set on every fetch, because the slot keeps its browser between calls and the token of an
        // earlier run would otherwise stay in it.
        if (b) (*b)->cancel = env_.cancel;
        return b;
    }
    bool stopped() const { return env_.cancel.cancelled(); }
    // A pause that the run's Stop cuts short; false then.
    bool pause(std::chrono::milliseconds d) const { return rt::sleep_for(d, env_.cancel); }
    std::string mode() const {
        return env_.approvals.permission_mode ? env_.approvals.permission_mode() : "acceptEdits";
    }
    // Asks with the lock let go; false when refused or when the lock cannot be had again.
    std::optional<BrowserAnswer> ask_unlocked(const std::string& tool,
                                              const std::string& description) {
        // Other sessions can use, replace or close the browser while the question is pending, so a
        // `Browser` pointer from before this call must be fetched again. After a refusal the lock
        // stays released and the caller has to return without touching the browser.
        guard_.release();
        const bool approved =
            env_.approvals.ask_approval && env_.approvals.ask_approval(tool, description);
        if (!approved) return fail(env_.approvals.denial_text());
        if (!lock()) return fail(kStopped);
        return std::nullopt;
    }

    // Whether the page at `address` may be read or acted on without a question: a public
    // origin, one approved in this conversation, or a page that is no web address at all
    // (about:blank, data: and error pages).
    bool settled(const std::string& address) {
        // Comes first, so "auto" neither parses the address nor looks up its host.
        if (mode() == "auto") return true;
        auto page = parse_page_url(address);
        if (!page) return true;
        // The approved origins are tried first, which spares a name lookup for a page already
        // agreed to.
        return approved_->contains(page->origin()) || !needs_approval(env_, *page);
    }

    // Where the page stands, before a tool reads or acts on it and after an action: a page
    // on a local or private origin nobody approved in this conversation (one it moved to by
    // itself, a redirect, a link, a form) is asked about where it stands, with the lock held
    // so that nothing reads or moves it meanwhile. `own` is the origin the page had before
    // the action: staying there is no landing. Only a refusal takes the page away, to
    // about:blank; an approval keeps the page and the origin. Gives the origin the page
    // stands on, or the refusal.
    std::expected<std::string, BrowserAnswer> check_landing(
        Browser& b, const std::optional<std::string>& own = std::nullopt) {
        // After an approval the next pass reads the address again: the same origin is now in
        // `approved_` and returns, while a move to another private origin asks once more.
        for (;;) {
            auto href = cdp_evaluate(b, "location.href");
            if (!href || !href->is_string()) return std::string();
            const std::string address = href->get<std::string>();
            auto page = parse_page_url(address);
            // The empty origin equals no web page's origin, so if a web page turns up before the
            // snapshot or picture, its address still goes through `settled`.
            if (!page) return std::string();
            if ((own && page->origin() == *own) || settled(address)) return page->origin();
            // Without an approval callback nobody can agree, so that counts as a refusal.
            const bool allowed =
                env_.approvals.ask_approval &&
                env_.approvals.ask_approval(std::string(name_), kPrivateAddressPrefix + address);
            if (!allowed) {
                (void)cdp_call(b, "Page.navigate", {{"url", "about:blank"}});
                return std::unexpected(fail(env_.approvals.denial_text()));
            }
            approved_->add(page->origin());
            // Looked at again: the page may have gone on to another address meanwhile.
        }
    }

    // A snapshot of a page that was checked: when the page moved on before the snapshot
    // was taken, the new address is checked and the snapshot taken again.
    BrowserAnswer checked_snapshot(Browser& b, const std::optional<std::string>& selector,
                                   std::size_t budget, std::optional<std::string> own) {
        // Example: the check passes on public origin A, but the snapshot reports private origin B.
        // Its text is dropped, and the next pass asks about B before anything of that page is
        // returned.
        for (;;) {
            auto origin = check_landing(b, own);
            if (!origin) return origin.error();
            auto value = cdp_evaluate(b, snapshot_script(selector, budget));
            if (!value) return fail(value.error());
            // The address comes in the same value as the text, so it belongs to the page that was
            // read, not to one that loaded afterwards.
            const std::string address = string_member(*value, "url");
            auto page = parse_page_url(address);
            if (!page || page->origin() == *origin || settled(address)) {
                auto text = page_snapshot_text(*value);
                if (!text) return fail(text.error());
                return ok(*text);
            }
            // The page has left its old origin, so that origin no longer excuses it from the check
            // on the next pass.
            own.reset();
        }
    }

    BrowserAnswer open() {
        auto url = text_arg(args_, "url");
        if (!url) return fail("url is required");
        auto page = parse_page_url(*url);
        if (!page) return fail(page.error());
        // Asked before the lock is taken: a pending question must not hold up other sessions.
        if (mode() != "auto" && needs_approval(env_, *page)) {
            if (!env_.approvals.ask_approval ||
                !env_.approvals.ask_approval("browser_open", kPrivateAddressPrefix + *url))
                return fail(env_.approvals.denial_text());
            // Recorded before navigating, so that `check_landing` finds the origin approved and
            // does not ask the same question twice.
            approved_->add(page->origin());
        }
        if (!lock()) return fail(kStopped);
        auto b = browser(true);
        if (!b) return fail(b.error());
        const json params = {{"url", *url}};
        auto nav = cdp_call(**b, "Page.navigate", params);
        // A cancelled call fails too; without this test a Stop would go on to the restart below.
        if (!nav && stopped()) return fail(kStopped);
        if (!nav) {
            const std::string first = nav.error();
            // A failed command, unlike a failed page load, is taken as a sign that the browser is
            // gone: the slot is emptied, a new browser is launched and the navigation is tried
            // once more. The first error is kept in case the launch fails as well.
            slot_.browser.reset();
            b = browser(true);
            if (!b) return fail(first + "; " + b.error());
            nav = cdp_call(**b, "Page.navigate", params);
            if (!nav) return fail(nav.error());
        }
        // A page that cannot load still gives a successful command; the reason, such as
        // net::ERR_NAME_NOT_RESOLVED, comes in `errorText`.
        if (auto e = error_member(*nav, "errorText"))
            return fail("Could not open " + *url + ": " + *e);
        wait_page_ready(**b, 20s);
        if (!pause(300ms)) return fail(kStopped);
        return checked_snapshot(**b, std::nullopt, kPageBudget, std::nullopt);
    }

    BrowserAnswer read() {
        if (!lock()) return fail(kStopped);
        auto b = browser(false);
        if (!b) return fail(b.error());
        return checked_snapshot(**b, text_arg(args_, "selector"), read_budget(args_), std::nullopt);
    }

    BrowserAnswer click() {
        if (!lock()) return fail(kStopped);
        auto b = browser(false);
        if (!b) return fail(b.error());
        // Comes before the inspection because the label is already page content. The origin is
        // also kept as the "before" value, so that a click that stays on it is no landing.
        auto own = check_landing(**b);
        if (!own) return own.error();
        auto info = cdp_evaluate(**b, inspect_target_script(args_));
        if (!info) return fail(info.error());
        if (auto e = error_member(*info)) return fail(*e);
        const std::string label = string_member(*info, "label");
        const bool submit = is_true(*info, "submit");
        const std::string m = mode();
        // "auto" never asks, "ask" asks for every click, and other modes, such as the default
        // "acceptEdits", ask only when the click submits a form.
        const bool asks = m != "auto" && (m == "ask" || submit);
        if (asks) {
            const std::string description =
                submit ? "Submit a form in the browser by clicking \"" + label + "\""
                       : "Click \"" + label + "\" in the browser";
            if (auto refused = ask_unlocked("browser_click", description)) return *refused;
        }
        b = browser(false);
        if (!b) return fail(b.error());
        if (asks) {
            // Others had the browser meanwhile: where it stands now is checked again.
            own = check_landing(**b);
            if (!own) return own.error();
        }
        auto clicked = cdp_evaluate(**b, click_script(args_));
        if (!clicked) return fail(clicked.error());
        if (auto e = error_member(*clicked)) return fail(*e);
        // A navigation set off by the click may begin a moment later, so the pause comes before
        // the wait for readiness.
        if (!pause(700ms)) return fail(kStopped);
        wait_page_ready(**b, 15s);
        // The wait gives no result that is looked at here, so a Stop during it has to be tested
        // for separately.
        if (stopped()) return fail(kStopped);
        auto snap = checked_snapshot(**b, std::nullopt, kPageBudget, *own);
        if (snap.is_error) return snap;
        return ok("Clicked \"" + label + "\".\n\n" + snap.text);
    }

    // The inspection's refusals; the label when the element takes text.
    std::expected<std::string, std::string> typing_target(Browser& b) {
        auto info = cdp_evaluate(b, inspect_target_script(args_));
        if (!info) return std::unexpected(info.error());
        if (auto e = error_member(*info)) return std::unexpected(*e);
        // Tested before `editable`, so a secret field gets its own message whether or not it takes
        // text.
        if (is_true(*info, "secret")) return std::unexpected(std::string(kSecretField));
        if (!is_true(*info, "editable")) return std::unexpected(std::string(kNotTextField));
        return string_member(*info, "label");
    }

    BrowserAnswer type() {
        std::string text;
        // Read without `text_arg`, so spaces are kept and typed as given. A missing text is the
        // empty string, with which the call can still clear the field or press Enter.
        if (args_.is_object())
            if (auto it = args_.find("text"); it != args_.end() && it->is_string())
                text = it->get<std::string>();
        const bool submit = is_true(args_, "submit");
        const bool clear = !is_false(args_, "clear");
        if (!lock()) return fail(kStopped);
        auto b = browser(false);
        if (!b) return fail(b.error());
        auto own = check_landing(**b);
        if (!own) return own.error();
        auto label = typing_target(**b);
        if (!label) return fail(label.error());
        const std::string m = mode();
        if (m != "auto" && (m == "ask" || submit)) {
            // Shortened for the question only; the whole text is typed.
            const std::string shown(util::utf8_cut_chars(text, 80));
            std::string description = "Type \"" + shown + "\" into \"" + *label + "\"";
            if (submit) description += " and submit";
            if (auto refused = ask_unlocked("browser_type", description)) return *refused;
            b = browser(false);
            if (!b) return fail(b.error());
            // Found afresh after the wait: the page may have changed under the question.
            own = check_landing(**b);
            if (!own) return own.error();
            if (auto again = typing_target(**b); !again) return fail(again.error());
        } else {
            b = browser(false);
            if (!b) return fail(b.error());
        }
        Browser& br = **b;
        auto focused = cdp_evaluate(br, focus_script(args_, clear));
        if (!focused) return fail(focused.error());
        if (auto e = error_member(*focused)) return fail(*e);
        if (clear) {
            // Sent before the text goes in; afterwards the Backspace would remove the end of what
            // was just typed. The same object is reused for the release with only its type
            // changed.
            json key = {{"type", "keyDown"},
                        {"key", "Backspace"},
                        {"code", "Backspace"},
                        {"windowsVirtualKeyCode", 8}};
            if (auto r = cdp_call(br, "Input.dispatchKeyEvent", key); !r) return fail(r.error());
            key["type"] = "keyUp";
            if (auto r = cdp_call(br, "Input.dispatchKeyEvent", key); !r) return fail(r.error());
        }
        if (!text.empty())
            if (auto r = cdp_call(br, "Input.insertText", {{"text", text}}); !r)
                return fail(r.error());
        // Without a submit the call ends here and returns no snapshot. The count is in characters,
        // not bytes, so "é" counts as 1.
        if (!submit)
            return ok("Typed " + std::to_string(util::utf8_count(text)) + " characters into \"" +
                      *label + "\".");
        // The "\r" makes the key press produce a character, which Enter needs to act on a form;
        // the release carries no text, so it is erased before keyUp.
        json enter = {{"type", "keyDown"},
                      {"key", "Enter"},
                      {"code", "Enter"},
                      {"windowsVirtualKeyCode", 13},
                      {"text", "\r"}};
        if (auto r = cdp_call(br, "Input.dispatchKeyEvent", enter); !r) return fail(r.error());
        enter.erase("text");
        enter["type"] = "keyUp";
        if (auto r = cdp_call(br, "Input.dispatchKeyEvent", enter); !r) return fail(r.error());
        if (!pause(800ms)) return fail(kStopped);
        wait_page_ready(br, 15s);
        if (stopped()) return fail(kStopped);
        auto snap = checked_snapshot(br, std::nullopt, kPageBudget, *own);
        if (snap.is_error) return snap;
        return ok("Typed into \"" + *label + "\" and pressed Enter.\n\n" + snap.text);
    }

    BrowserAnswer screenshot() {
        if (!lock()) return fail(kStopped);
        auto b = browser(false);
        if (!b) return fail(b.error());
        std::optional<util::Bytes> bytes;
        std::string address;
        for (std::optional<std::string> own;;) {
            auto origin = check_landing(**b, own);
            if (!origin) return origin.error();
            auto shot = cdp_call(
                **b, "Page.captureScreenshot",
                {{"format", "png"}, {"captureBeyondViewport", is_true(args_, "full_page")}});
            if (!shot) return fail(shot.error());
            if (!shot->is_object() || !shot->contains("data") || !(*shot)["data"].is_string())
                return fail("The browser returned no screenshot");
            // The picture stays in memory until the loop ends, so one that is refused or overtaken
            // by a page change leaves no file behind.
            bytes = util::base64_decode((*shot)["data"].get_ref<const std::string&>());
            if (!bytes) return fail("Invalid Base64 data in the screenshot");
            address.clear();
            // Read after the capture, so a move made meanwhile shows up as a different origin.
            if (auto href = cdp_evaluate(**b, "location.href"); href && href->is_string())
                address = href->get<std::string>();
            // A page that moved on while it was shot is checked before the picture is kept.
            auto page = parse_page_url(address);
            if (!page || page->origin() == *origin || settled(address)) break;
        }
        const auto folder = tools::media::media_dir(env_.workspace, env_.workdir);
        auto path = tools::media::media_output_path(folder, "screenshot", "png");
        if (!path) return fail(path.error());
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // A value here means failure, the reverse of the results above.
        if (auto error = tools::media::write_new_media_file(*path, data)) return fail(*error);
        return ok("Saved a screenshot of " + address + " to " + path->string() +
                  "\nMEDIA: " + path->string());
    }

    BrowserAnswer close() {
        if (!lock()) return fail(kStopped);
        // Taken out of the slot first, so the next call finds it empty however the shutdown goes.
        // The result of the WebSocket close, given 1 s, is ignored, and `end_browser` runs either
        // way.
        std::unique_ptr<Browser> gone = std::move(slot_.browser);
        if (!gone) return ok("The browser was not open.");
        (void)gone->ws->close(1000, {}, 1s);
        end_browser(gone);
        return ok("Closed the browser.");
    }

    std::string_view name_;
    const BrowserEnv& env_;
    const core::ToolsConfig& tools_;
    const json& args_;
    // Has to stay above `guard_`, which is built from its lock: members are initialised in the
    // order of their declaration.
    BrowserSlot& slot_ = browser_slot();
    // Not acquired on construction; each tool calls `lock()` itself, which lets `open` put its
    // question first.
    FifoGuard guard_{slot_.lock};
    // The conversation's approved origins, or this call's own when it has none.
    std::shared_ptr<ApprovedOrigins> approved_ =
        env_.approved ? env_.approved : std::make_shared<ApprovedOrigins>();
};

}  // namespace

// Numbers are clamped and everything else falls back to the default: 100 gives 500, 1000000 gives
// 60000, while -5, 12.5 and "900" give 20000.
std::size_t read_budget(const json& args) {
    if (!args.is_object()) return 20000;
    auto it = args.find("max_chars");
    if (it == args.end()) return 20000;
    // The JSON parser stores non-negative integers as unsigned. Clamping them in that type keeps a
    // value above the signed range from turning negative; the signed branch serves values built in
    // code.
    if (it->is_number_unsigned())
        return std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 500, 60000);
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::clamp<std::int64_t>(it->get<std::int64_t>(), 500, 60000);
    return 20000;
}

// Failures the tools foresee come back as error answers; this catch covers what libraries throw,
// so the caller gets an answer for those too.
BrowserAnswer browser_tool(std::string_view name, const BrowserEnv& env,
                           const core::ToolsConfig& tools, const json& args) {
    try {
        return Call(name, env, tools, args).run();
    } catch (const std::exception& e) {
        return fail(std::string("Browser tool failed: ") + e.what());
    }
}

}  // namespace vantrel::browser
