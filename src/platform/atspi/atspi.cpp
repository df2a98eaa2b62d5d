/*
 * Talks to the AT-SPI accessibility bus to learn which element of a process has the keyboard
 * focus, whether it is a password field, and whether a key or text sent to it arrived. A process
 * id is turned into a bus name, then the focus is sought in announcements, a cache and last a tree
 * walk. Signal handlers run only while the private main context is iterated, so their state has no
 * lock and needs one thread at a time. mark_before_key pairs with await_key_taken, mark_text with
 * await_text. Free functions at the end read and set the session's accessibility switch.
 */
#include "platform/atspi/atspi.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gio/gio.h>

namespace vantrel::platform::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr std::string_view kNullPath = "/org/a11y/atspi/null";
// These are bit positions in the state set, which GetState answers as two 32-bit words. All three
// are below 32, so has() looks for them in the first word.
constexpr std::uint32_t kStateFocused = 12;
constexpr std::uint32_t kStateShowing = 25;
constexpr std::uint32_t kStateDefunct = 6;

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. GDBus's
// prefix naming the remote error is stripped first, which leaves only the message for the user.
std::string take_error(GError* e) {
    if (!e) return "unknown D-Bus failure";
    g_dbus_error_strip_remote_error(e);
    std::string m = e->message ? e->message : "unknown D-Bus failure";
    g_error_free(e);
    return m;
}

// The result is at least 1, even when the deadline has passed, because GDBus reads -1 as its own
// default timeout rather than as no time left. Fractions are cut: 1.9 ms left gives 1. The time
// left must fit an int, which is about 24 days.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 1 ? 1 : static_cast<int>(left.count());
}

// Addresses one accessible element: an object path means something only together with the bus name
// of the app that exports it. Equality compares both, and the focus cache relies on that.
struct Node {
    std::string name;
    std::string path;
    bool operator==(const Node&) const = default;
};

}  // namespace

// Decides whether one event proves that the app handled the key: either the focus moved to another
// element, or the marked element took the key as text. With path "/a" marked and a tab sent, a
// gain by "/b" or an insertion of "\t" into "/a" counts, while a gain by "/a" does not.
bool event_takes_key(const AppEvent& e, std::string_view sender, std::string_view path,
                     char32_t key) {
    // What another app does at the same moment proves nothing about this key.
    if (e.sender != sender) return false;
    switch (e.kind) {
        case AppEvent::Kind::FocusGained:
            return e.path != path;
        case AppEvent::Kind::FocusLost:
            // A loss alone does not show that the focus moved on to another element; when it does,
            // that element's own gain is the proof.
            return false;
        case AppEvent::Kind::TextInserted:
            // Typed letters never hold these; an editor may add indentation in the same go.
            if (e.path != path) return false;
            // Any key other than tab is judged as a line end, and either character will do: a
            // return that arrives as "\n    " still counts.
            if (key == U'\t') return e.text.find('\t') != std::string::npos;
            return e.text.find_first_of("\n\r") != std::string::npos;
    }
    return false;
}

// Holds everything tied to one bus connection. The signal subscriptions carry a raw pointer to
// this object, so its address must stay fixed; A11yBus keeps it behind a unique_ptr, and moving an
// A11yBus leaves the Impl where it is.
struct A11yBus::Impl {
    GMainContext* context = nullptr;
    GDBusConnection* conn = nullptr;
    // Filled by app_for and used without asking again; an entry is dropped when a tree walk of
    // that app fails.
    std::unordered_map<std::uint32_t, std::string> app_of_pid;  // unique bus names
    // The element found focused last time, per app, with its role.
    std::unordered_map<std::string, std::pair<Node, std::uint32_t>> focused;
    // The newest element that announced it gained the focus, per app (by its bus name).
    std::unordered_map<std::string, std::string> announced;
    guint subscription = 0;
    // Between mark_before_key and await_key_taken: the app, its element focused when the
    // key went out, the key, whether the app has shown it took it, and the watch on the
    // app's text insertions (only for that app, only meanwhile).
    struct KeyMark {
        // The app's bus name, compared with the sender of each event.
        std::string app;
        std::string path;
        char32_t key = 0;
        // Once set it stays set until the mark ends, so later events cannot undo the proof.
        bool taken = false;
        guint text_watch = 0;
    };
    std::optional<KeyMark> mark;
    // Between mark_text and await_text: the app and what its insertions held meanwhile.
    struct TextMark {
        std::string app;
        // Insertions are appended in order of arrival with nothing between them, so text that the
        // app reports in pieces is still found whole: "ab" and then "c" match "abc".
        std::string inserted;
        guint watch = 0;
    };
    std::optional<TextMark> text_mark;

    // The order matters: the watches go first, while the connection can still remove them and
    // before the object their callbacks point to is gone. The connection is closed next, and the
    // context that its signals were delivered on is released last. Every step copes with a member
    // never set, because open() may fail halfway.
    ~Impl() {
        end_mark();
        end_text_mark();
        if (conn && subscription) g_dbus_connection_signal_unsubscribe(conn, subscription);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        if (context) g_main_context_unref(context);
    }

    // Keeps the announced map current and passes gains and losses on to note(). It runs inside
    // pump() or wait_for_signal(), on the thread that iterates the context.
    static void on_state_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The signal comes from another process, so its shape is checked before any child is read;
        // asking a GVariant for a child it does not have is a programming error in GLib.
        if (!sender || !path || !g_variant_is_of_type(params, G_VARIANT_TYPE_TUPLE) ||
            g_variant_n_children(params) < 2)
            return;
        GVariant* name = g_variant_get_child_value(params, 0);
        GVariant* gained = g_variant_get_child_value(params, 1);
        if (g_variant_is_of_type(name, G_VARIANT_TYPE_STRING) &&
            g_variant_is_of_type(gained, G_VARIANT_TYPE_INT32) &&
            std::string_view(g_variant_get_string(name, nullptr)) == "focused") {
            const bool got = g_variant_get_int32(gained) != 0;
            // A loss removes the entry only if it comes from the element recorded there. Signals
            // may arrive as "B gained, A lost"; the late loss of A must not wipe out B.
            if (got)
                self->announced[sender] = path;
            else if (auto it = self->announced.find(sender);
                     it != self->announced.end() && it->second == path)
                self->announced.erase(it);
            self->note(
                {got ? AppEvent::Kind::FocusGained : AppEvent::Kind::FocusLost, sender, path, {}});
        }
        // g_variant_get_child_value returns a new reference each time, so both are released
        // whether or not the signal was of use.
        g_variant_unref(name);
        g_variant_unref(gained);
    }

    // The text of a TextChanged insertion: (detail, offset, length, the text as a variant,
    // properties); none for a removal or a malformed signal.
    static std::optional<std::string> inserted_text(GVariant* params) {
        // The text is the fourth child, so fewer than four children cannot be an insertion.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(params) < 4)
            return std::nullopt;
        GVariant* detail = g_variant_get_child_value(params, 0);
        GVariant* any = g_variant_get_child_value(params, 3);
        // The text is wrapped in a variant, which has to be opened before its type can be tested.
        // The wrapper and its content are separate references and are released separately below.
        GVariant* text = g_variant_is_of_type(any, G_VARIANT_TYPE_VARIANT)
                             ? g_variant_get_variant(any)
                             : nullptr;
        std::optional<std::string> out;
        // Testing for the prefix also accepts a detail with a suffix, such as "insert:system".
        if (g_variant_is_of_type(detail, G_VARIANT_TYPE_STRING) && text &&
            g_variant_is_of_type(text, G_VARIANT_TYPE_STRING) &&
            std::string_view(g_variant_get_string(detail, nullptr)).starts_with("insert"))
            out = g_variant_get_string(text, nullptr);
        if (text) g_variant_unref(text);
        g_variant_unref(any);
        g_variant_unref(detail);
        return out;
    }

    // Feeds the key mark, while on_text_for_mark feeds the text mark. The two watches are separate
    // subscriptions, so both marks can be active at once.
    static void on_text_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                                const gchar*, const gchar*, GVariant* params, gpointer data) {
        if (!sender || !path) return;
        if (auto text = inserted_text(params))
            static_cast<Impl*>(data)->note(
                {AppEvent::Kind::TextInserted, sender, path, std::move(*text)});
    }

    // Watches the TextChanged signals of that app on this thread's context. The match rule
    // goes out before any later call; the bus applies it before it passes that call on.
    guint watch_text(const std::string& app, GDBusSignalCallback callback) {
        // GDBus delivers a subscription's signals to the context that is the thread default at the
        // time of subscribing. Without this push they would go to another context and pump() would
        // not see them. The caller owns the returned id and must unsubscribe it.
        g_main_context_push_thread_default(context);
        const guint watch = g_dbus_connection_signal_subscribe(
            conn, app.c_str(), "org.a11y.atspi.Event.Object", "TextChanged", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
        g_main_context_pop_thread_default(context);
        return watch;
    }

    // Signals that arrive before mark_text has stored its mark are dropped by the test of
    // text_mark, so only later insertions are collected. The element is not compared: an insertion
    // anywhere in the app counts.
    static void on_text_for_mark(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant* params, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!sender || !self->text_mark || self->text_mark->app != sender) return;
        if (auto text = inserted_text(params)) self->text_mark->inserted += *text;
    }

    // May be called with no mark set. The watch is removed before the reset, because its id is
    // lost with the mark.
    void end_text_mark() {
        if (text_mark && text_mark->watch && conn)
            g_dbus_connection_signal_unsubscribe(conn, text_mark->watch);
        text_mark.reset();
    }

    // Without a key mark events pass through unnoticed, so focus changes between keys only update
    // the announced map.
    void note(const AppEvent& e) {
        if (mark && !mark->taken && event_takes_key(e, mark->app, mark->path, mark->key))
            mark->taken = true;
    }

    // Like end_text_mark, this does nothing when no mark is set, which lets each entry point call
    // it first.
    void end_mark() {
        if (mark && mark->text_watch && conn)
            g_dbus_connection_signal_unsubscribe(conn, mark->text_watch);
        mark.reset();
    }

    // Hands the announcements queued for this thread to their handlers.
    void pump() {
        // With FALSE the iteration does not block and returns false once nothing was dispatched,
        // so the loop ends as soon as the queue is empty.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Waits for the next message of this thread's connection, or the deadline.
    void wait_for_signal(std::chrono::steady_clock::time_point deadline) {
        // The timer bounds the blocking iteration below. That iteration returns after whatever it
        // dispatches, which need not be the awaited signal, so callers loop and check their
        // condition and the deadline again.
        GSource* timer = g_timeout_source_new(static_cast<guint>(remaining_ms(deadline)));
        // The callback has nothing to do: its firing alone ends the blocking iteration.
        g_source_set_callback(
            timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        // If a signal came first the timer is still attached, and it would wake a later iteration
        // if it were not destroyed here. The unref then drops the reference held since its
        // creation.
        g_source_destroy(timer);
        g_source_unref(timer);
    }

    // Makes one blocking call within the time left. The caller owns the returned variant and must
    // unref it; floating args are consumed by the call. With a reply type given, an answer of
    // another type comes back as an error, so callers can unpack without checking. No service is
    // started just to answer.
    std::expected<GVariant*, std::string> call(const std::string& name, const std::string& path,
                                               const char* iface, const char* method,
                                               GVariant* args, const char* reply,
                                               std::chrono::steady_clock::time_point deadline) {
        GError* err = nullptr;
        GVariant* out = g_dbus_connection_call_sync(conn, name.c_str(), path.c_str(), iface, method,
                                                    args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                    remaining_ms(deadline), nullptr, &err);
        if (!out) return std::unexpected(take_error(err));
        return out;
    }

    std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> state(
        const Node& n, std::chrono::steady_clock::time_point deadline) {
        auto r = call(n.name, n.path, kAccessible, "GetState", nullptr, "(au)", deadline);
        if (!r) return std::unexpected(r.error());
        GVariantIter* it = nullptr;
        g_variant_get(*r, "(au)", &it);
        // Both words start at zero, so an app that sends fewer than two has the missing states
        // read as unset; words past the second are ignored.
        std::uint32_t words[2] = {0, 0}, v = 0;
        for (int i = 0; i < 2 && g_variant_iter_next(it, "u", &v); ++i) words[i] = v;
        // The "au" format allocates the iterator, which needs its own free besides the unref of
        // the reply.
        g_variant_iter_free(it);
        g_variant_unref(*r);
        return std::pair{words[0], words[1]};
    }

    // Bits 0 to 31 are in the first word and 32 to 63 in the second: bit 12 tests first >> 12, bit
    // 33 tests second >> 1. The bit must be below 64, as a larger shift is undefined.
    static bool has(std::pair<std::uint32_t, std::uint32_t> s, std::uint32_t bit) {
        return ((bit < 32 ? s.first >> bit : s.second >> (bit - 32)) & 1u) != 0;
    }

    std::expected<std::uint32_t, std::string> role(const Node& n,
                                                   std::chrono::steady_clock::time_point deadline) {
        auto r = call(n.name, n.path, kAccessible, "GetRole", nullptr, "(u)", deadline);
        if (!r) return std::unexpected(r.error());
        std::uint32_t v = 0;
        g_variant_get(*r, "(u)", &v);
        g_variant_unref(*r);
        return v;
    }

    std::expected<std::vector<Node>, std::string> children(
        const Node& n, std::chrono::steady_clock::time_point deadline) {
        auto r = call(n.name, n.path, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
        if (!r) return std::unexpected(r.error());
        std::vector<Node> out;
        GVariantIter* it = nullptr;
        g_variant_get(*r, "(a(so))", &it);
        // The "&" formats lend pointers into the reply instead of copying, so each pair is copied
        // into a Node before the reply is released.
        const char* name = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(it, "(&s&o)", &name, &path)) out.push_back({name, path});
        g_variant_iter_free(it);
        g_variant_unref(*r);
        return out;
    }

    // The bus name of the accessible app run by that process.
    std::expected<std::string, std::string> app_for(
        std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
        // A known process costs no bus traffic here; the cached name is not checked, so a caller
        // learns of an app that has left from its next call.
        if (auto it = app_of_pid.find(pid); it != app_of_pid.end()) return it->second;
        // The children of the registry's root are the apps on the accessibility bus.
        auto kids = children({"org.a11y.atspi.Registry", kRootPath}, deadline);
        if (!kids) return std::unexpected(kids.error());
        for (const auto& k : *kids) {
            // The bus itself is asked for the process behind each name, one call per app until one
            // matches, all within the same deadline.
            auto r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", k.name.c_str()), "(u)",
                          deadline);
            if (!r) continue;  // gone meanwhile
            std::uint32_t p = 0;
            g_variant_get(*r, "(u)", &p);
            g_variant_unref(*r);
            if (p == pid) {
                app_of_pid[pid] = k.name;
                return k.name;
            }
        }
        return std::unexpected("the app in front (pid " + std::to_string(pid) + ") " +
                               std::string(kPublishesNothing));
    }

    // The toolkit the app names itself by ("GTK", "Qt", "Chromium"); empty when it says none.
    std::string toolkit(const std::string& app, std::chrono::steady_clock::time_point deadline) {
        // A failed call and a property that is not a string both give an empty name. That is
        // enough, since the answer only chooses between two error messages.
        auto r = call(app, kRootPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.a11y.atspi.Application", "ToolkitName"), "(v)",
                      deadline);
        if (!r) return {};
        GVariant* v = nullptr;
        g_variant_get(*r, "(v)", &v);
        std::string name;
        if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
            name = g_variant_get_string(v, nullptr);
        if (v) g_variant_unref(v);
        g_variant_unref(*r);
        return name;
    }

    // Searches depth first, each element before its children. There are three outcomes: an error,
    // an empty optional when this subtree holds no focus, or the element with its role.
    std::expected<std::optional<std::pair<Node, std::uint32_t>>, std::string> walk(
        const Node& n, std::chrono::steady_clock::time_point deadline, int depth) {
        // Checked at every element because remaining_ms never goes below 1: without this test a
        // walk past its deadline would still get a millisecond for each further call.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("Timed out.");
        auto s = state(n, deadline);
        if (!s) return std::unexpected(s.error());
        // Comes before the focus test, so an element that the app has already given up is not
        // reported even if its focused bit is still set.
        if (has(*s, kStateDefunct)) return std::nullopt;
        // Comes before the showing test, so a focused element is found even when it does not claim
        // to be showing.
        if (has(*s, kStateFocused)) {
            auto r = role(n, deadline);
            if (!r) return std::unexpected(r.error());
            return std::pair{n, *r};
        }
        // Hidden subtrees are skipped to save their calls. The app's root, at depth 0, is exempt,
        // or an app whose root lacks the state would not be searched at all.
        if (depth > 0 && !has(*s, kStateShowing)) return std::nullopt;
        // Ends the descent in a tree that is very deep or refers back to itself. An element at
        // depth 65 can still be found as the focused one, but its children are not read.
        if (depth > 64) return std::nullopt;
        auto kids = children(n, deadline);
        if (!kids) return std::unexpected(kids.error());
        for (const auto& k : *kids) {
            // A reference to no element (a child the app has not made, such as a web view
            // whose page publishes nothing) holds no focus.
            if (k.path == kNullPath) continue;
            auto found = walk(k, deadline, depth + 1);
            // Stops at the first find and also at the first error; only an empty result moves on
            // to the next sibling.
            if (!found || *found) return found;
        }
        return std::nullopt;
    }

    // The element with the keyboard focus in that app, with its role.
    std::expected<std::pair<Node, std::uint32_t>, std::string> focused_element(
        std::uint32_t pid, const std::string& app, std::chrono::steady_clock::time_point deadline) {
        // Handles the queued announcements first, so the lookup below starts from the newest one.
        pump();
        // The newest element that announced the focus, when it still has it.
        if (auto it = announced.find(app); it != announced.end()) {
            const Node n{app, it->second};
            // The announcement is only a hint and the element is asked again. A failed call is not
            // reported here: the entry is dropped and the slower ways below get their turn.
            auto s = state(n, deadline);
            if (s && has(*s, kStateFocused) && !has(*s, kStateDefunct)) {
                auto cached = focused.find(app);
                // When the element is the same as last time its role is taken from the cache, so a
                // repeated check costs a single GetState.
                if (cached != focused.end() && cached->second.first == n) return cached->second;
                auto r = role(n, deadline);
                if (!r) return std::unexpected(r.error());
                focused[app] = {n, *r};
                return focused[app];
            }
            announced.erase(it);
        }
        // The element focused last time, when it still is.
        if (auto it = focused.find(app); it != focused.end()) {
            auto s = state(it->second.first, deadline);
            // The pair is copied into the result, so the caller does not depend on the map entry
            // staying in place.
            if (s && has(*s, kStateFocused) && !has(*s, kStateDefunct)) return it->second;
            focused.erase(it);
        }
        auto found = walk({app, kRootPath}, deadline, 0);
        if (!found) {
            app_of_pid.erase(pid);  // the app may have gone and come back
            return std::unexpected(found.error());
        }
        // The walk itself succeeded but met no focused element, which is reported differently from
        // a failed walk.
        if (!*found) {
            // Chromium publishes its window, but its pages only when told to at its start.
            if (toolkit(app, deadline) == "Chromium")
                return std::unexpected("the app in front (pid " + std::to_string(pid) + ") " +
                                       std::string(kPagePublishesNothing));
            return std::unexpected("no element of the app in front has the keyboard focus");
        }
        // Remembered so that the next call can skip the walk while this element keeps the focus.
        focused[app] = **found;
        return **found;
    }
};

// The special members are defined here, after Impl, because a unique_ptr needs the complete type
// to delete it.
A11yBus::A11yBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
A11yBus::A11yBus(A11yBus&&) noexcept = default;
A11yBus& A11yBus::operator=(A11yBus&&) noexcept = default;
A11yBus::~A11yBus() = default;

// Each call below gets the whole timeout, not a share of it. GetAddress and the two RegisterEvent
// calls can thus take up to three times the timeout, with the connection setups on top. On an
// early return the Impl destructor cleans up whatever was created so far.
std::expected<A11yBus, std::string> A11yBus::open(std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->context = g_main_context_new();
    // Has to be in place before the connection and the focus subscription are made, so that their
    // signals are delivered to this context.
    g_main_context_push_thread_default(impl->context);
    // Declared after impl and therefore destroyed before it on every return: the context is popped
    // while the Impl, or the A11yBus that took it over, still holds it.
    struct Pop {
        GMainContext* c;
        ~Pop() { g_main_context_pop_thread_default(c); }
    } pop{impl->context};
    std::string address;
    // A non-empty variable names the accessibility bus directly and spares the question to the
    // session bus; an empty one counts as unset.
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
        address = env;
    } else {
        GError* err = nullptr;
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!session) return std::unexpected(take_error(err));
        // A private connection rather than the shared one from g_bus_get_sync, because it is
        // closed after a single call and closing the shared one would hit its other users.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            session,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(session);
        if (!bus) return std::unexpected(take_error(err));
        GVariant* r = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus",
                                                  "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(timeout.count()), nullptr, &err);
        // Closed before the reply is examined, so success and failure share the cleanup; the reply
        // and the error do not depend on the connection.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!r) return std::unexpected(take_error(err));
        const char* a = nullptr;
        g_variant_get(r, "(&s)", &a);
        address = a ? a : "";
        g_variant_unref(r);
    }
    GError* err = nullptr;
    impl->conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!impl->conn) return std::unexpected(take_error(err));
    // Losing the accessibility bus must not end the process; callers notice it through closed() or
    // an error instead.
    g_dbus_connection_set_exit_on_close(impl->conn, FALSE);
    // Focus announcements: apps send them once the registry lists a listener for them.
    impl->subscription = g_dbus_connection_signal_subscribe(
        impl->conn, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_state_changed, impl.get(), nullptr);
    // Text insertions show that a field took a tab or line end as text (watched per app,
    // only while a key is awaited). Awaited, so that apps hear of both before the first
    // check; a failure here shows later as a check that cannot tell.
    for (const char* event : {"object:state-changed:focused", "object:text-changed:insert"}) {
        GVariant* r = g_dbus_connection_call_sync(
            impl->conn, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
            "org.a11y.atspi.Registry", "RegisterEvent",
            g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    return A11yBus(std::move(impl));
}

// Also true for an object that was moved from. The other methods dereference impl_ without testing
// it, so they must not be called on such an object.
bool A11yBus::closed() const {
    return !impl_ || !impl_->conn || g_dbus_connection_is_closed(impl_->conn);
}

// Any key mark still set is dropped first, so calling this between mark_before_key and
// await_key_taken makes the latter fail. A text mark is left alone.
std::expected<bool, std::string> A11yBus::focused_is_password(
    std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
    auto& m = *impl_;
    m.end_mark();
    if (g_dbus_connection_is_closed(m.conn)) return std::unexpected("the accessibility bus closed");
    auto app = m.app_for(pid, deadline);
    if (!app) return std::unexpected(app.error());
    auto found = m.focused_element(pid, *app, deadline);
    if (!found) return std::unexpected(found.error());
    return found->second == kRolePasswordText;
}

// Must be called before the key is sent. It answers the password question as well, so one lookup
// of the focus serves both purposes. On an error no mark is left behind.
std::expected<bool, std::string> A11yBus::mark_before_key(
    std::uint32_t pid, char32_t key, std::chrono::steady_clock::time_point deadline) {
    auto& m = *impl_;
    m.end_mark();
    if (g_dbus_connection_is_closed(m.conn)) return std::unexpected("the accessibility bus closed");
    auto app = m.app_for(pid, deadline);
    if (!app) return std::unexpected(app.error());
    // Every insertion the app makes after answering the calls below reaches this thread.
    const guint watch = m.watch_text(*app, &Impl::on_text_changed);
    auto found = m.focused_element(pid, *app, deadline);
    if (!found) {
        // The mark does not exist yet, so end_mark would not find this watch and it has to be
        // removed by hand.
        g_dbus_connection_signal_unsubscribe(m.conn, watch);
        return std::unexpected(found.error());
    }
    // The app answered the calls above after every announcement it made before them:
    // those are handled now, so whatever is noted from here on came later.
    m.pump();
    // From here the watch belongs to the mark and ends with it. The path stored is that of the
    // element focused before the key, which event_takes_key compares against.
    m.mark = Impl::KeyMark{*app, found->first.path, key, false, watch};
    return found->second == kRolePasswordText;
}

// Uses up the mark: every way out ends it, so a second call without a new mark_before_key returns
// an error.
std::expected<void, std::string> A11yBus::await_key_taken(
    std::chrono::steady_clock::time_point deadline) {
    auto& m = *impl_;
    // No mark: the bus was opened anew since (the last one closed).
    if (!m.mark) return std::unexpected("the accessibility bus closed");
    for (;;) {
        // Pumping and testing for success come before the tests for a closed bus and the deadline,
        // so proof already queued still counts when time has run out.
        m.pump();
        if (m.mark->taken) {
            m.end_mark();
            return {};
        }
        if (g_dbus_connection_is_closed(m.conn)) {
            m.end_mark();
            return std::unexpected("the accessibility bus closed");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m.end_mark();
            return std::unexpected("the app did not show in time that it took the key");
        }
        // May return early for an unrelated signal; the loop then checks everything again with the
        // same deadline.
        m.wait_for_signal(deadline);
    }
}

// Must be called before the text is sent and replaces an earlier text mark. The focus is not
// looked up, since insertions are collected from the app as a whole.
std::expected<void, std::string> A11yBus::mark_text(
    std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
    auto& m = *impl_;
    m.end_text_mark();
    if (g_dbus_connection_is_closed(m.conn)) return std::unexpected("the accessibility bus closed");
    auto app = m.app_for(pid, deadline);
    if (!app) return std::unexpected(app.error());
    const guint watch = m.watch_text(*app, &Impl::on_text_for_mark);
    // A round trip through the bus: the match rule is in place before the text goes out.
    auto r = m.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetId", nullptr, "(s)", deadline);
    if (!r) {
        g_dbus_connection_signal_unsubscribe(m.conn, watch);
        return std::unexpected(r.error());
    }
    g_variant_unref(*r);
    // Runs while text_mark is still empty, so insertions already queued are handed to their
    // callback and dropped instead of being counted as part of the new text.
    m.pump();
    m.text_mark = Impl::TextMark{*app, {}, watch};
    return {};
}

// Waits until the app has inserted the needle at least the given number of times since mark_text.
// Whatever the result, the mark is used up, so each wait needs a mark of its own. With no mark it
// returns false at once.
bool A11yBus::await_text(const std::string& needle, std::size_t times,
                         std::chrono::steady_clock::time_point deadline) {
    auto& m = *impl_;
    if (!m.text_mark) return false;
    auto seen = [&] {
        std::size_t n = 0;
        // Occurrences are counted without overlap, as the search resumes behind each match: "aa"
        // is found twice in "aaaa", not three times.
        for (auto at = m.text_mark->inserted.find(needle); at != std::string::npos;
             at = m.text_mark->inserted.find(needle, at + needle.size()))
            ++n;
        return n >= times;
    };
    for (;;) {
        m.pump();
        // The empty needle has to be caught before seen() runs: it matches at every position and
        // has length 0, so the search there would find the same place for ever.
        if (needle.empty() || seen()) {
            m.end_text_mark();
            return true;
        }
        // Reached only after the queued insertions have been counted, so text that arrived just
        // before the deadline or the close is not missed.
        if (g_dbus_connection_is_closed(m.conn) || std::chrono::steady_clock::now() >= deadline) {
            m.end_text_mark();
            return false;
        }
        m.wait_for_signal(deadline);
    }
}

// Tests whether the app answers on the accessibility bus at all: a state reply from its root is
// enough, and the bits in it are discarded.
std::expected<void, std::string> A11yBus::root_state(
    std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
    auto app = impl_->app_for(pid, deadline);
    if (!app) return std::unexpected(app.error());
    auto s = impl_->state({*app, kRootPath}, deadline);
    if (!s) return std::unexpected(s.error());
    return {};
}

namespace {

// Runs `method` of org.freedesktop.DBus.Properties on the launcher's org.a11y.Status.
std::expected<GVariant*, std::string> status_call(const char* method, GVariant* args,
                                                  const char* reply,
                                                  std::chrono::milliseconds timeout) {
    GError* err = nullptr;
    // This is the shared session connection, so it is only unreferenced below and never closed.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        // The arguments arrive floating and normally the call consumes them. Without a bus no call
        // is made, so they are sunk and released here to avoid a leak.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return std::unexpected(take_error(err));
    }
    GVariant* out = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method, args,
        reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &err);
    g_object_unref(bus);
    if (!out) return std::unexpected(take_error(err));
    return out;
}

}  // namespace

// Success carries the switch itself, so false means turned off, while a failed call or a value of
// the wrong type is an error.
std::expected<bool, std::string> a11y_enabled(std::chrono::milliseconds timeout) {
    auto r =
        status_call("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)", timeout);
    if (!r) return std::unexpected(r.error());
    GVariant* v = nullptr;
    g_variant_get(*r, "(v)", &v);
    // The type is tested first because g_variant_get_boolean may only be used on a boolean; the
    // reply format "(v)" guarantees a variant but not what is inside it.
    const bool typed = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN);
    const bool on = typed && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(*r);
    if (!typed) return std::unexpected("IsEnabled is not a boolean");
    return on;
}

std::expected<void, std::string> set_a11y_enabled(bool on, std::chrono::milliseconds timeout) {
    // The value travels as a variant inside the arguments, as Properties.Set requires. With no
    // reply type given any answer is accepted, and it is released unread.
    auto r = status_call(
        "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
        nullptr, timeout);
    if (!r) return std::unexpected(r.error());
    g_variant_unref(*r);
    return {};
}

}  // namespace vantrel::platform::atspi
