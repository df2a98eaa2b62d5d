// A minimal org.freedesktop.Notifications service on the session bus (run the test under
// dbus-run-session) that records what libnotify sends: "app|summary|body|icon" per call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::peers {

// Runs a GLib main loop on its own thread, where the D-Bus callbacks arrive, so the test's thread
// need not run one. The constructor waits until the bus name is owned; from then on each Notify
// call is appended to `seen_`. `mu_` guards `owned_` and `seen_`, which both threads use.
class NotificationService {
  public:
    NotificationService() {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, false);
        thread_ = std::thread([this] {
            // GDBus delivers callbacks to the context that is the thread's default at
            // registration, so this has to come before the object and the name are registered.
            g_main_context_push_thread_default(ctx_);
            static const char* xml =
                "<node><interface name='org.freedesktop.Notifications'>"
                "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' "
                "direction='in'/>"
                "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
                "direction='in'/>"
                "<arg type='u' direction='out'/></method>"
                "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
                "direction='out'/>"
                "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
                "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                "</interface></node>";
            // GDBus checks incoming calls against this description, so call() can unpack the
            // arguments by fixed types.
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            static const GDBusInterfaceVTable vtable = {
                &NotificationService::call, nullptr, nullptr, {}};
            // The bus connection is the process's shared one: the object is taken off it again
            // at the end, so that a later service (a test run again) can serve the same path.
            const guint object = g_dbus_connection_register_object(
                bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this, nullptr,
                nullptr);
            // Asked for only once the object is registered, so that a client that sees the name
            // also finds the object.
            owner_ = g_bus_own_name_on_connection(
                bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                &NotificationService::acquired, nullptr, this, nullptr);
            // Blocks until the destructor quits the loop; the lines below then undo the setup on
            // the same thread.
            g_main_loop_run(loop_);
            g_bus_unown_name(owner_);
            g_dbus_connection_unregister_object(bus, object);
            g_object_unref(bus);
            g_dbus_node_info_unref(info);
            g_main_context_pop_thread_default(ctx_);
        });
        std::unique_lock lk(mu_);
        // Gives up after 5 seconds, for example when another service holds the name, so a test
        // should check owned() first.
        cv_.wait_for(lk, std::chrono::seconds(5), [&] { return owned_; });
    }
    // The thread is joined before the loop and context are released, as it uses both until its
    // end.
    ~NotificationService() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    bool owned() {
        std::lock_guard lk(mu_);
        return owned_;
    }
    std::vector<std::string> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

  private:
    // Runs on the loop's thread. No handler for losing the name is registered, so `owned_` stays
    // true once set.
    static void acquired(GDBusConnection*, const char*, gpointer self) {
        auto* s = static_cast<NotificationService*>(self);
        std::lock_guard lk(s->mu_);
        s->owned_ = true;
        s->cv_.notify_all();
    }
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        auto* s = static_cast<NotificationService*>(self);
        std::string m(method);
        if (m == "Notify") {
            const char *app, *icon, *summary, *body;
            guint32 replaces;
            // "&s" borrows a pointer into `params` instead of copying, so the strings are valid
            // only while `params` lives. The actions, hints and timeout, children 5 to 7, are not
            // read.
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 1, "u", &replaces);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
                // Recorded before the reply goes out, so a sender whose call has returned finds it
                // in seen(). App "a", icon "i", summary "s" and body "b" give "a|s|b|i".
                std::lock_guard lk(s->mu_);
                s->seen_.push_back(std::string(app) + "|" + summary + "|" + body + "|" + icon);
            }
            // Every notification gets the id 7. `replaces` is not used, so an update is recorded
            // as one more entry.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(ssss)", "stub", "vantrel", "1", "1.2"));
        } else {
            // GetCapabilities is the one declared method left. The null ends the array for "^as".
            const char* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
        }
    }

    GMainContext* ctx_;
    GMainLoop* loop_;
    std::thread thread_;
    // Used on the loop's thread alone, so it needs no lock.
    guint owner_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool owned_ = false;
    std::vector<std::string> seen_;
};

}  // namespace vantrel::peers
