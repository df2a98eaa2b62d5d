/*
 * Carries calls from a page to the program and events back to it. A message is parsed once into
 * command, key and arguments; CommandChannel::invoke then checks permissions and answers the call
 * itself or passes it to the dispatcher or the back end's PluginHost. Results return through the
 * Reply callback as JSON text, which answer_envelope wraps for the page. init_script builds the
 * page's side from a shared script and one of two transports, which must match the message and
 * envelope shapes used here. Callers must check the key with key_ok before invoke, which does not
 * look at it.
 */
#include "shell/channel.hpp"

#include <nlohmann/json.hpp>

#include "shell/permissions.hpp"
#include "util/hash.hpp"
#include "util/json_parse.hpp"

namespace vantrel::shell {

std::string json_string(std::string_view text) {
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw, and an error text holding such bytes could not be sent.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ChannelMessage> read_channel_message(std::string_view text) {
    auto doc = util::JsonDocument::read(text);
    if (!doc) return fail(doc.error());
    ChannelMessage m;
    m.args = util::JsonDocument(nlohmann::json::object());
    nlohmann::json& whole = doc->value();
    // Valid JSON that is not an object is no failure here: the caller gets a message with `object`
    // false and no command or key.
    if (!whole.is_object()) return m;
    m.object = true;
    for (const char* name : {"cmd", "key", "args"})
        if (doc->repeats().repeated(whole, name))
            return fail(AppError::validation(util::duplicate_field_message(name)));
    // A member of another type leaves its field empty, so {"cmd":5} reads like a message without a
    // command. The texts are moved out of the document rather than copied.
    for (const char* name : {"cmd", "key"}) {
        auto it = whole.find(name);
        if (it != whole.end() && it->is_string())
            (name[0] == 'c' ? m.cmd : m.key) = std::move(it->get_ref<std::string&>());
    }
    // Taken last, because `whole` refers into the document that gives the member up.
    if (whole.contains("args")) m.args = doc->take_member("args");
    return m;
}

std::string answer_envelope(bool ok, std::string json) {
    const std::string_view head = ok ? R"({"ok":)" : R"({"err":)";
    // A command without a result may answer with an empty text; null keeps the envelope valid
    // JSON.
    if (json.empty()) json = "null";
    // The success head takes 6 bytes, the error head 7, and the closing brace one more. With less
    // spare room than that the insert would reallocate, so a new string is built instead; a
    // success answer with 7 spare bytes is still wrapped in place.
    if (json.capacity() - json.size() < head.size() + 1) return std::string(head) + json + "}";
    json.insert(0, head);  // moves the text along within its own allocation
    json.push_back('}');
    return json;
}

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

CommandChannel::CommandChannel(std::string key, Dispatcher dispatcher)
    : key_(std::move(key)), dispatcher_(std::move(dispatcher)) {}

bool CommandChannel::key_ok(std::string_view key) const {
    if (key.size() != key_.size()) return false;
    unsigned char diff = 0;
    // Differences gather in one value with no early exit, so the time taken does not show how many
    // leading characters matched. Only a different length returns sooner.
    for (std::size_t i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(key[i] ^ key_[i]);
    return diff == 0;
}

void CommandChannel::invoke(AppHandle& app, PluginHost& host, const Context& context,
                            std::string_view label, std::string_view command,
                            util::JsonDocument args_doc, Reply reply) const {
    // Checked ahead of any routing, so plug-in commands and application commands pass the same
    // gate, and a refused command gets this message whether or not it exists.
    if (auto ok = check_command(label, command, args_doc.value()); !ok) {
        reply(false, json_string(ok.error().message));
        return;
    }
    if (!command.starts_with("plugin:")) {
        // Calling an empty std::function throws, so without a dispatcher each application command
        // is rejected as unknown.
        if (!dispatcher_) {
            reply(false, json_string(command_not_found(command)));
            return;
        }
        // The document and the reply are moved away here, so neither may be used after this call.
        dispatcher_(app.core(), command, std::move(args_doc), std::move(reply));
        return;
    }
    std::string_view rest = command.substr(7);
    // "plugin:event|emit" loses its 7-character prefix and splits into "event" and "emit". Without
    // a bar, npos + 1 wraps to 0 and both parts become the whole rest: "plugin:app" gives "app"
    // twice, which matches none of the names below and goes on to the host.
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar), name = rest.substr(bar + 1);
    // Answered from the context without asking the host. Another name under "app" falls through to
    // plugin_call.
    if (plugin == "app") {
        if (name == "name") return reply(true, json_string(context.product_name));
        if (name == "version") return reply(true, json_string(context.version));
        if (name == "identifier") return reply(true, json_string(context.identifier));
    }
    // Both names take the same path: a target given to emit_to is not read, and the event goes out
    // as with emit.
    if (plugin == "event" && (name == "emit" || name == "emit_to")) {
        // A page's event goes to every window, like the back end's own events. The arguments
        // were read with the depth limit: the payload is written back out recursively.
        nlohmann::json& args = args_doc.value();
        // The shape is tested before the member is read, since indexing an array or a number by
        // name throws.
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return reply(false, json_string("event must be a string"));
        // A key given twice is refused as every command refuses one: which was meant is not
        // known. (The payload is free JSON: inside it, the later value stands.)
        if (auto twice = args_doc.repeats().in(args)) {
            const std::string key(*twice);
            return reply(false, json_string("invalid args `" + key + "` for command `" +
                                            std::string(command) +
                                            "`: " + util::duplicate_field_message(key)));
        }
        // An event sent without a payload reaches its listeners with null.
        std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
        const std::string event = args["event"].get<std::string>();
        // Refused out loud rather than sent where it would only end what carries it.
        if (auto why = host.event_refusal(event, payload)) return reply(false, json_string(*why));
        // The payload is moved away here, so the refusal check must come first. The null answer
        // says the event was handed on, not that a listener took it.
        app.emit(event, std::move(payload));
        return reply(true, "null");
    }
    // The host returns false only for a command it does not have, and must not have used `reply`
    // then, because the rejection is sent here. `reply` is lent rather than moved for that reason.
    if (!host.plugin_call(label, plugin, name, args_doc.value(), reply))
        reply(false, json_string(command_not_found(command)));
}

namespace {

// Shared by both transports; __VANTREL_CALL__ and __VANTREL_EVENTS__ are filled per transport.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__vantrel) return;
  var config = __CONFIG__;
  var listeners = new Map();
  var nextId = 1;
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    set.forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }
  __TRANSPORT__
  function invoke(cmd, args) {
    return call({ cmd: String(cmd), args: args === undefined ? {} : args, key: config.key });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); subscribe(event); }
    var id = nextId++;
    set.set(id, handler);
    return Promise.resolve(function () { set.delete(id); });
  }
  Object.defineProperty(window, "__vantrel", {
    value: Object.freeze({ os: config.os, windowed: config.windowed, invoke: invoke, listen: listen }),
    writable: false, configurable: false
  });
})();
)JS";

// Supplies the `call` and `subscribe` that the shared script's invoke and listen rely on. The
// reply is tested for having an "ok" member, not for its value, so a result of null or false still
// counts as success; anything else is thrown and rejects the promise. `subscribe` does nothing
// because events come in through __vantrel_deliver, where `deliver` drops those without a
// listener.
constexpr std::string_view kWebkitTransport = R"JS(function call(msg) {
    return window.webkit.messageHandlers.vantrel.postMessage(msg).then(function (text) {
      var r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, "ok")) return r.ok;
      throw r.err;
    });
  }
  function subscribe() {}
  Object.defineProperty(window, "__vantrel_deliver", {
    value: function (event, payload) { deliver(event, payload); },
    writable: false, configurable: false
  });)JS";

// The first subscription calls `start`, so a page that listens to nothing opens no stream. A tab
// without the lock posts "want" with its event names; the leader adds one stream listener per name
// and passes each event on as "event". When the leader goes, a waiting tab's lock request is
// granted: it opens a stream, posts "leader", and the others answer with their full lists, since
// the new leader may not know them all. Its stream's "open" then announces
// "vantrel-events-resumed" to all tabs. A channel does not deliver to its own sender, so the
// leader also calls `deliver` itself.
constexpr std::string_view kHttpTransport = R"JS(function call(msg) {
    return fetch("/__shell/invoke", {
      method: "POST", headers: { "Content-Type": "application/json" },
      credentials: "same-origin", body: JSON.stringify(msg)
    }).then(function (res) {
      if (!res.ok) throw "Command channel refused the call (" + res.status + ")";
      return res.json();
    }).then(function (r) {
      if (Object.prototype.hasOwnProperty.call(r, "ok")) return r.ok;
      throw r.err;
    });
  }
  // The tabs of this start in one browser share one event stream. A browser keeps a few
  // connections per address (six) and a stream holds one for as long as it is open, so a
  // stream per tab would leave the sixth tab's commands none to go on. The tab that holds
  // the lock named after this start opens the stream and hands each event on to the other
  // tabs; when it closes or leaves, the next tab takes the lock and opens the stream.
  var share = null;  // the channel to the other tabs, where the browser has the means
  var leading = false;
  var source = null;
  var opened = false;
  var missed = false;  // the stream was another tab's: the events since it ended are lost
  var events = [];     // what this tab listens to
  var wanted = {};     // what this tab's stream hands on: what any tab listens to
  var forwarded = {};  // the events the current stream has a listener for
  function parse(data) {
    try { return data === "" ? null : JSON.parse(data); } catch (err) { return data; }
  }
  function forward(event) {
    wanted[event] = true;
    if (!source || forwarded[event]) return;
    forwarded[event] = true;
    source.addEventListener(event, function (e) {
      if (share) share.postMessage({ t: "event", event: event, data: e.data });
      deliver(event, parse(e.data));
    });
  }
  // Every tab lost the events in between, and reads its state again.
  function resumed() {
    if (share) share.postMessage({ t: "resumed" });
    deliver("vantrel-events-resumed", null);
  }
  function open() {
    var own = new EventSource("/__shell/events");
    source = own;
    forwarded = {};
    // The stream ended and the browser opened it again (a tab too far behind loses its
    // stream), or it was another tab's until now: the events in between are lost, and the
    // pages are told so.
    own.addEventListener("open", function () {
      if (opened || missed) resumed();
      opened = true;
      missed = false;
    });
    // A stream refused outright (the server full) is not opened again by the browser: it is
    // opened here a moment later.
    own.addEventListener("error", function () {
      if (own.readyState !== EventSource.CLOSED) return;
      setTimeout(function () { if (source === own) open(); }, 3000);
    });
    Object.keys(wanted).forEach(forward);
  }
  function lead(takenOver) {
    leading = true;
    missed = takenOver;
    open();
    share.postMessage({ t: "leader" });
    // Held while the page lives: the browser lets the lock go when the tab closes.
    return new Promise(function () {});
  }
  function hear(m) {
    var d = m.data;
    if (!d || typeof d !== "object") return;
    if (leading) {
      if (d.t === "want" && Array.isArray(d.events))
        d.events.forEach(function (e) { if (typeof e === "string") forward(e); });
      return;
    }
    if (d.t === "event" && typeof d.event === "string") deliver(d.event, parse(d.data));
    else if (d.t === "resumed") deliver("vantrel-events-resumed", null);
    else if (d.t === "leader") share.postMessage({ t: "want", events: events });
  }
  function start() {
    var locks = navigator.locks;
    if (typeof BroadcastChannel !== "function" || !locks || typeof locks.request !== "function")
      return open();
    share = new BroadcastChannel(config.share);
    share.onmessage = hear;
    locks.request(config.share, { ifAvailable: true }, function (lock) {
      if (lock) return lead(false);
      share.postMessage({ t: "want", events: events });
      locks.request(config.share, function () { return lead(true); });
    }).catch(function () {
      // No lock to be had here (the browser refuses it): this tab keeps a stream of its own.
      share.close();
      share = null;
      if (!source) open();
    });
  }
  function subscribe(event) {
    events.push(event);
    if (events.length === 1) {
      wanted[event] = true;
      return start();
    }
    if (leading || !share) return forward(event);
    wanted[event] = true;
    share.postMessage({ t: "want", events: [event] });
  })JS";

void replace_once(std::string& s, std::string_view marker, std::string_view with) {
    // Replaces the first occurrence. The marker must be present: find would otherwise return npos,
    // and replace throws for a position past the end.
    s.replace(s.find(marker), marker.size(), with);
}

}  // namespace

std::string init_script(Transport transport, std::string_view key) {
    // The configuration is spliced in as a JavaScript object literal, with json_string quoting the
    // key. The share name uses the first 16 hex digits of the key's hash, so tabs given the same
    // key arrive at the same name without the key appearing in it.
    std::string s(kScript);
    // "windowed": false in a browser tab, where the window calls have no window to act on.
    // "share" names what the tabs of this start in one browser share their event stream
    // through; a tab of an earlier start on the same address is not one of them.
    std::string config =
        std::string("{\"os\":\"linux\",\"windowed\":") +
        (transport == Transport::webkit ? "true" : "false") + ",\"key\":" + json_string(key) +
        ",\"share\":" + json_string("vantrel-events-" + util::sha256_hex(key).substr(0, 16)) + "}";
    // Each marker stands once in the shared script and in neither transport text, so both must be
    // filled exactly once; one left in place would break the script.
    replace_once(s, "__CONFIG__", config);
    replace_once(s, "__TRANSPORT__",
                 transport == Transport::webkit ? kWebkitTransport : kHttpTransport);
    return s;
}

}  // namespace vantrel::shell
