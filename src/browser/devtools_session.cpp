/*
 * Sends DevTools commands as JSON text over the browser's web socket and reads what comes back
 * until a message carries the command's id. Evaluating a script is one such command, its reply
 * unwrapped down to the value, and waiting for a page repeats that evaluation. The calls share the
 * Browser's socket, id counter and cancel token. A call drops whatever is not its own reply, so
 * two at once on one Browser would lose each other's answers.
 */
#include "browser/devtools_session.hpp"

#include <nlohmann/json.hpp>

#include "browser/devtools_launch.hpp"
#include "util/json_parse.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;

// "Error: x\r\n at y" gives "Error: x". Without a newline find returns npos and substr keeps the
// whole text.
std::string first_line(const std::string& text) {
    auto nl = text.find('\n');
    std::string line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::expected<json, std::string> cdp_call(Browser& browser, std::string_view method,
                                          const json& params) {
    const std::uint64_t id = browser.next_id.fetch_add(1);
    // Bytes that are not valid UTF-8 become replacement characters; dump's default handler would
    // throw on them.
    const std::string text = json{{"id", id}, {"method", method}, {"params", params}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
    const rt::CancelToken& cancel = browser.cancel;
    if (auto sent = browser.ws->send_text(text, rt::never(), &cancel); !sent) {
        if (cancel.cancelled()) return std::unexpected(std::string(kBrowserStopped));
        return std::unexpected("Browser connection lost: " + sent.error().message);
    }
    // One deadline, set after the send, covers the whole loop: messages dropped on the way do not
    // buy more time.
    const auto deadline = rt::after(browser.reply_timeout);
    while (true) {
        auto event = browser.ws->receive(deadline, &cancel);
        if (!event) {
            if (cancel.cancelled()) return std::unexpected(std::string(kBrowserStopped));
            if (event.error().code == "TIMEOUT")
                return std::unexpected("The browser did not answer " + std::string(method) +
                                       " in time");
            return std::unexpected("Browser connection lost: " + event.error().message);
        }
        if (event->kind == net::WsEvent::Kind::closed)
            return std::unexpected(std::string("The browser was closed"));
        if (event->kind != net::WsEvent::Kind::text) continue;
        auto reply = util::parse_json(event->data);
        if (!reply || !reply->is_object()) continue;
        auto it = reply->find("id");
        // Events carry no id, and a late reply to an earlier call carries a lower one: while 7 is
        // pending, a reply with 6 is skipped and the reading goes on.
        if (it == reply->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() != id)
            continue;
        if (auto err = reply->find("error"); err != reply->end()) {
            std::string message = "failed";
            if (err->is_object()) {
                auto m = err->find("message");
                if (m != err->end() && m->is_string()) message = m->get<std::string>();
            }
            return std::unexpected(std::string(method) + ": " + message);
        }
        auto result = reply->find("result");
        return result == reply->end() ? json(nullptr) : *result;
    }
}

std::expected<json, std::string> cdp_evaluate(Browser& browser, std::string_view script) {
    auto result =
        cdp_call(browser, "Runtime.evaluate",
                 {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!result) return result;
    if (!result->is_object()) return json(nullptr);
    if (auto details = result->find("exceptionDetails"); details != result->end()) {
        std::string message = "script error";
        const json* exception = nullptr;
        if (details->is_object())
            if (auto e = details->find("exception"); e != details->end() && e->is_object())
                exception = &*e;
        // A description wins over the text. One that is present but not a string leaves "script
        // error", and the text is not tried.
        if (exception && exception->contains("description")) {
            const json& d = (*exception)["description"];
            if (d.is_string()) message = d.get<std::string>();
        } else if (details->is_object()) {
            auto t = details->find("text");
            if (t != details->end() && t->is_string()) message = t->get<std::string>();
        }
        return std::unexpected(first_line(message));
    }
    auto inner = result->find("result");
    if (inner == result->end() || !inner->is_object()) return json(nullptr);
    auto value = inner->find("value");
    return value == inner->end() ? json(nullptr) : *value;
}

void wait_page_ready(Browser& browser, std::chrono::milliseconds limit) {
    const auto deadline = rt::after(limit);
    while (rt::Clock::now() < deadline && !browser.cancel.cancelled()) {
        // A failed evaluation counts as not ready yet and is tried again. The limit is looked at
        // between polls, so an evaluation under way can outlast it; a limit of zero does not poll
        // at all.
        auto state = cdp_evaluate(browser, "document.readyState");
        if (state && state->is_string() && state->get<std::string>() == "complete") return;
        if (!rt::sleep_for(std::chrono::milliseconds(250), browser.cancel)) return;
    }
}

}  // namespace vantrel::browser
