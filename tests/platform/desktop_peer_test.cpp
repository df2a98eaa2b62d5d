// Opener and notifications against the real GIO handler lookup and a notification service
// on a private session bus (the test runs under dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "peers/notification_service.hpp"
#include "platform/notify.hpp"
#include "platform/opener.hpp"

namespace fs = std::filesystem;
using namespace vantrel::platform;
using namespace std::chrono_literals;

namespace {

// The handler runs in a process of its own and may write after the open call has returned, so the
// file is polled. A missing file reads as empty, and text without its final newline counts as half
// written; both are tried again after 20 ms. When the limit passes, the result is an empty string,
// which fails the caller's comparison.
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

}  // namespace

TEST(Desktop, OpenerLaunchesTheDefaultHandler) {
    auto root = fs::path("/tmp") / ("vantrel-opener-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "folder");
    auto log = root / "opened.txt";
    auto handler = root / "handler.sh";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable. It ends each argument with a newline, the sign read_when_present waits
    // for.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    // The file name is the id that mimeapps.list refers to below, so the two must match.
    std::ofstream(root / "data" / "applications" / "vantrel-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/https;inode/directory;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vantrel-test-handler.desktop\n"
           "inode/directory=vantrel-test-handler.desktop\n";
    // GLib keeps these folders once it has read them, so they are set before the first lookup.
    // XDG_DATA_DIRS names a folder that is never created, which keeps the machine's own handlers
    // out.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);

    auto opener = system_opener();
    auto r = opener->open_url("https://example.test/page?q=1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_when_present(log, 5s), "https://example.test/page?q=1\n");
    // The handler appends, so the old line would end the next wait at once with the web address.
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
    // The test keeps its own pointer to read the calls back after installing the recorder.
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
    vantrel::peers::NotificationService service;
    ASSERT_TRUE(service.owned());
    EXPECT_TRUE(notify({"Run finished", "3 files changed", "dialog-information"}));
    ASSERT_EQ(service.seen().size(), 1u);
    // The service's record joins the application name, title, body and icon with "|".
    EXPECT_EQ(service.seen()[0], "Vantrel|Run finished|3 files changed|dialog-information");
}
