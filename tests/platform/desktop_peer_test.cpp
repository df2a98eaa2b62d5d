// Opener and notifications against the real GIO handler lookup and a notification service
// on a private session bus (the test runs under dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/notify.hpp"
#include "platform/opener.hpp"

namespace fs = std::filesystem;
using namespace vantrel::platform;
using namespace std::chrono_literals;

namespace {

std::string read_when_present(const fs::path& p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream f(p);
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// A minimal org.freedesktop.Notifications service that records Notify calls.
class NotificationService {
  public:
    NotificationService() {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, false);
        thread_ = std::thread([this] {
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
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            static const GDBusInterfaceVTable vtable = {
                &NotificationService::call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            owner_ = g_bus_own_name_on_connection(
                bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                &NotificationService::acquired, nullptr, this, nullptr);
            g_main_loop_run(loop_);
            g_bus_unown_name(owner_);
            g_object_unref(bus);
            g_dbus_node_info_unref(info);
            g_main_context_pop_thread_default(ctx_);
        });
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 5s, [&] { return owned_; });
    }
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
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 1, "u", &replaces);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
                std::lock_guard lk(s->mu_);
                s->seen_.push_back(std::string(app) + "|" + summary + "|" + body + "|" + icon);
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(ssss)", "stub", "vantrel", "1", "1.2"));
        } else {
            const char* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
        }
    }

    GMainContext* ctx_;
    GMainLoop* loop_;
    std::thread thread_;
    guint owner_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool owned_ = false;
    std::vector<std::string> seen_;
};

}  // namespace

TEST(Desktop, OpenerLaunchesTheDefaultHandler) {
    auto root = fs::path("/tmp") / ("vantrel-opener-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "folder");
    auto log = root / "opened.txt";
    auto handler = root / "handler.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "vantrel-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/https;inode/directory;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vantrel-test-handler.desktop\n"
           "inode/directory=vantrel-test-handler.desktop\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);

    auto opener = system_opener();
    auto r = opener->open_url("https://example.test/page?q=1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_when_present(log, 5s), "https://example.test/page?q=1\n");
    fs::remove(log);
    auto p = opener->open_path(root / "folder");
    ASSERT_TRUE(p) << p.error().message;
    // GIO hands a local file to the handler as its path.
    EXPECT_EQ(read_when_present(log, 5s), (root / "folder").string() + "\n");

    EXPECT_FALSE(opener->open_url("not a url"));
    EXPECT_FALSE(opener->open_path(root / "missing"));
    fs::remove_all(root);
}

TEST(Desktop, RecordingOpenerStandsInForTheSystem) {
    auto rec = std::make_shared<RecordingOpener>();
    install_opener(rec);
    ASSERT_TRUE(current_opener()->open_url("https://a.test"));
    ASSERT_TRUE(current_opener()->open_path("/tmp"));
    ASSERT_EQ(rec->calls().size(), 2u);
    EXPECT_EQ(rec->calls()[0].kind, "url");
    EXPECT_EQ(rec->calls()[1].target, "/tmp");
    install_opener(nullptr);
}

TEST(Desktop, NotificationReachesTheService) {
    ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    NotificationService service;
    ASSERT_TRUE(service.owned());
    EXPECT_TRUE(notify({"Run finished", "3 files changed", "dialog-information"}));
    ASSERT_EQ(service.seen().size(), 1u);
    EXPECT_EQ(service.seen()[0], "Vantrel|Run finished|3 files changed|dialog-information");
}
