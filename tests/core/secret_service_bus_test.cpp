// The libsecret back end against a Secret Service stand-in on a private session bus (the
// test runs under dbus-run-session), to show that a slow service holds up only the call it
// is slow to answer.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/secrets.hpp"

using namespace vantrel;
using namespace vantrel::core;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/s1";

// The part of org.freedesktop.Secret.Service a lookup uses: a plain session, SearchItems
// and GetSecrets, with one item per account. SearchItems for `slow_account` is answered
// only once a lookup of another account has been answered (at most after 10 s), so a
// client that serialises its calls shows it.
class SecretServiceStandIn {
  public:
    SecretServiceStandIn(std::map<std::string, std::string> values, std::string slow_account)
        : values_(std::move(values)), slow_account_(std::move(slow_account)) {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, false);
        thread_ = std::thread([this] { run(); });
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 10s, [&] { return owned_; });
    }
    ~SecretServiceStandIn() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    bool owned() {
        std::lock_guard lk(mu_);
        return owned_;
    }
    // Waits until the slow search has come in.
    bool slow_search_arrived(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return slow_arrived_; });
    }
    // Accounts in the order their lookups were answered.
    std::vector<std::string> answered() {
        std::lock_guard lk(mu_);
        return answered_;
    }
    // Forgets the lookups answered so far and the slow search's arrival.
    void start_over() {
        std::lock_guard lk(mu_);
        answered_.clear();
        slow_arrived_ = false;
    }

  private:
    void run() {
        g_main_context_push_thread_default(ctx_);
        static const char* xml =
            "<node><interface name='org.freedesktop.Secret.Service'>"
            "<method name='OpenSession'><arg type='s' direction='in'/>"
            "<arg type='v' direction='in'/><arg type='v' direction='out'/>"
            "<arg type='o' direction='out'/></method>"
            "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
            "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
            "<method name='GetSecrets'><arg type='ao' direction='in'/>"
            "<arg type='o' direction='in'/><arg type='a{o(oayays)}' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // A connection of its own, as a separate service process would have.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus) {
            g_dbus_node_info_unref(info);
            g_main_context_pop_thread_default(ctx_);
            return;
        }
        static const GDBusInterfaceVTable vtable = {
            &SecretServiceStandIn::call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", info->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        guint owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
            &SecretServiceStandIn::acquired, nullptr, this, nullptr);
        g_main_loop_run(loop_);
        g_bus_unown_name(owner);
        if (slow_pending_) answer_search(slow_pending_, slow_account_);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(ctx_);
    }

    static void acquired(GDBusConnection*, const char*, gpointer self) {
        auto* s = static_cast<SecretServiceStandIn*>(self);
        std::lock_guard lk(s->mu_);
        s->owned_ = true;
        s->cv_.notify_all();
    }

    static std::string item_path(const std::string& account) {
        return "/org/freedesktop/secrets/collection/login/" +
               std::to_string(std::hash<std::string>{}(account) % 100000);
    }

    void answer_search(GDBusMethodInvocation* inv, const std::string& account) {
        GVariantBuilder unlocked;
        g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
        if (values_.contains(account))
            g_variant_builder_add(&unlocked, "o", item_path(account).c_str());
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aoao)", &unlocked, nullptr));
    }

    // Answers the held slow search: the other lookup is done, or the limit passed.
    static gboolean release_slow(gpointer self) {
        auto* s = static_cast<SecretServiceStandIn*>(self);
        if (s->slow_pending_) {
            s->answer_search(std::exchange(s->slow_pending_, nullptr), s->slow_account_);
        }
        return G_SOURCE_REMOVE;
    }

    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        auto* s = static_cast<SecretServiceStandIn*>(self);
        const std::string m(method);
        if (m == "OpenSession") {
            const char* algorithm = nullptr;
            g_variant_get_child(params, 0, "&s", &algorithm);
            if (std::string(algorithm) != "plain") {
                g_dbus_method_invocation_return_dbus_error(
                    inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
                return;
            }
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
        } else if (m == "SearchItems") {
            GVariant* attrs = g_variant_get_child_value(params, 0);
            const char* account = nullptr;
            std::string acc;
            if (g_variant_lookup(attrs, "account", "&s", &account)) acc = account;
            g_variant_unref(attrs);
            if (acc == s->slow_account_) {
                s->slow_pending_ = inv;
                GSource* limit = g_timeout_source_new_seconds(10);
                g_source_set_callback(limit, &SecretServiceStandIn::release_slow, s, nullptr);
                g_source_attach(limit, s->ctx_);
                g_source_unref(limit);
                std::lock_guard lk(s->mu_);
                s->slow_arrived_ = true;
                s->cv_.notify_all();
                return;
            }
            s->answer_search(inv, acc);
        } else if (m == "GetSecrets") {
            GVariantIter* paths = nullptr;
            g_variant_get_child(params, 0, "ao", &paths);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a{o(oayays)}"));
            const char* path = nullptr;
            std::vector<std::string> accounts;
            while (g_variant_iter_next(paths, "&o", &path)) {
                for (const auto& [account, value] : s->values_) {
                    if (item_path(account) != path) continue;
                    accounts.push_back(account);
                    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(),
                                                                value.size(), 1);
                    GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
                    g_variant_builder_add(&out, "{o(o@ay@ays)}", path, kSessionPath, none, bytes,
                                          "text/plain");
                }
            }
            g_variant_iter_free(paths);
            // Recorded before the reply goes out: the caller may look at once it has it.
            {
                std::lock_guard lk(s->mu_);
                for (auto& a : accounts) s->answered_.push_back(a);
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a{o(oayays)})", &out));
            // Another lookup is through: now the slow one may be answered.
            bool other = false;
            for (auto& a : accounts) other = other || a != s->slow_account_;
            if (other && s->slow_pending_) release_slow(s);
        } else {
            g_dbus_method_invocation_return_dbus_error(
                inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    std::map<std::string, std::string> values_;
    std::string slow_account_;
    GMainContext* ctx_;
    GMainLoop* loop_;
    std::thread thread_;
    GDBusMethodInvocation* slow_pending_ = nullptr;  // stand-in thread only
    std::mutex mu_;
    std::condition_variable cv_;
    bool owned_ = false;                 // guarded by mu_
    bool slow_arrived_ = false;          // guarded by mu_
    std::vector<std::string> answered_;  // guarded by mu_
};

}  // namespace

TEST(SecretServiceCalls, ASlowAnswerHoldsUpNoOtherCall) {
    ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    // One service for the whole process, as the desktop's daemon outlives the program's
    // calls: libsecret keeps the session it opened with it, so a test run again
    // (--gtest_repeat) asks the same one.
    static SecretServiceStandIn& service = *new SecretServiceStandIn(
        {{"anthropic-api-key", "slow-value"},
         {"openai-api-key", "fast-value"},
         {"search-brave-key", "warm"}},
        "anthropic-api-key");
    ASSERT_TRUE(service.owned());
    service.start_over();
    auto backend = make_libsecret_backend();
    // The first call sets up libsecret's connection and session.
    auto warm = backend->read("search-brave-key");
    ASSERT_TRUE(warm) << warm.error().message;
    EXPECT_EQ(*warm, "warm");

    Result<std::optional<std::string>> slow = std::optional<std::string>{};
    std::thread t([&] { slow = backend->read("anthropic-api-key"); });
    ASSERT_TRUE(service.slow_search_arrived(10s));
    auto fast = backend->read("openai-api-key");
    t.join();
    ASSERT_TRUE(fast) << fast.error().message;
    EXPECT_EQ(*fast, "fast-value");
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(*slow, "slow-value");
    // The fast lookup went through while the slow one was still waiting for its answer.
    EXPECT_EQ(service.answered(), (std::vector<std::string>{"search-brave-key", "openai-api-key",
                                                            "anthropic-api-key"}));
}
