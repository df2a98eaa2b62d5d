// The launch's pure parts: choosing the program, the port file, the page target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "browser/devtools_launch.hpp"
#include "browser/devtools_scripts.hpp"
#include "util/random.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the steps around launching a browser that need no browser: finding the executable,
// reading the port file, picking and vetting the debugging address, and turning a page snapshot
// into text. The search test builds a throwaway folder tree, and the others pass literal input
// straight to the functions.
TEST(DevToolsParts, FindsTheProgram) {
    const fs::path root = fs::temp_directory_path() / ("vantrel-find-" + util::uuid_v4());
    // Writes a small script with or without the execute bit, which is the property the search
    // tests for.
    auto program = [&](const fs::path& p, bool exec = true) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), exec ? 0755 : 0644);
    };
    program(root / "a" / "chromium");
    program(root / "b" / "google-chrome");
    program(root / "c" / "google-chrome-stable", false);  // not executable: skipped
    const std::string path = "relative:" + (root / "c").string() + ":" + (root / "a").string() +
                             ":" + (root / "b").string();
    // Names before folders: a Chrome in a later folder wins over an earlier Chromium.
    EXPECT_EQ(find_browser_exe(std::nullopt, path), root / "b" / "google-chrome");
    // A blank setting counts as unset and falls back to the search, while a padded path is trimmed
    // and used.
    EXPECT_EQ(find_browser_exe(std::string(" \t "), path), root / "b" / "google-chrome");
    EXPECT_EQ(find_browser_exe(std::string("  ") + (root / "a" / "chromium").string() + " ", path),
              root / "a" / "chromium");
    // A configured path that names no file is never replaced by a found browser.
    EXPECT_EQ(find_browser_exe((root / "a").string(), path), std::nullopt);
    // A configured path is final: when it doesn't exist the answer is empty, although the search
    // path holds usable browsers.
    EXPECT_EQ(find_browser_exe((root / "none").string(), path), std::nullopt);
    EXPECT_EQ(find_browser_exe(std::nullopt, (root / "c").string()), std::nullopt);
    fs::remove_all(root);
}

TEST(DevToolsParts, PortFileAndTargets) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Just the first line is read, with spaces, a plus sign and a carriage return allowed. Zero is
    // refused, and 70000 is above the 16-bit limit of 65535.
    const std::vector<Case> cases = {
        {"36203\n/devtools/browser/x", 36203},
        {" +9222\r\n", 9222},
        {"0\n", std::nullopt},
        {"", std::nullopt},
        {"\nx", std::nullopt},
        {"port\n", std::nullopt},
        {"70000", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_devtools_port(c.text), c.port) << c.text;

    // The browser_ui entry is skipped for its type. The first page has no address, which ends the
    // search although the second page has one.
    const json list =
        json::parse(R"([{"type":"browser_ui","webSocketDebuggerUrl":"ws://127.0.0.1:1/u"},
        {"type":"page"},{"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:1/p2"}])");
    EXPECT_EQ(page_target_address(list), std::nullopt);  // only the first page entry counts
    EXPECT_EQ(page_target_address(
                  json::parse(R"([{"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:9/p"}])")),
              "ws://127.0.0.1:9/p");
    EXPECT_EQ(page_target_address(json::object()), std::nullopt);
    for (const char* ok : {"ws://127.0.0.1:9/x", "ws://localhost:9/x"})
        EXPECT_TRUE(loopback_debugging_address(ok));
    // Refused in turn for the IPv6 form, a host that is not loopback, the wss scheme, and a
    // missing port and path.
    for (const char* bad : {"ws://[::1]:9/devtools/page/x", "ws://10.0.0.1:9/x",
                            "wss://127.0.0.1:9/", "ws://localhost"})
        EXPECT_FALSE(loopback_debugging_address(bad)) << bad;
    // The pair holds an exit code or a signal number, and the text names whichever is set.
    EXPECT_EQ(early_exit_status({21, std::nullopt}), "exit code: 21");
    EXPECT_EQ(early_exit_status({std::nullopt, 9}), "signal: 9");
}

TEST(DevToolsParts, SnapshotText) {
    // The number 5 among the elements is dropped and the strings around it keep their order.
    const json value = {{"title", "T"},
                        {"url", "https://a.example/"},
                        {"text", "body"},
                        {"truncated", true},
                        {"elements", json::array({"[1] link \"x\"", 5, "[2] button \"y\""})}};
    EXPECT_EQ(*page_snapshot_text(value),
              "Title: T\nURL: https://a.example/\n\nbody\n… (text truncated; use browser_read "
              "with a selector for a part of the page)\n\nInteractive elements (pass ref to "
              "browser_click / browser_type):\n[1] link \"x\"\n[2] button \"y\"");
    // With no string left among the elements, the heading for interactive elements is left out
    // too. Missing fields become empty text.
    EXPECT_EQ(*page_snapshot_text({{"elements", json::array({3})}}), "Title: \nURL: \n\n");
    EXPECT_EQ(*page_snapshot_text(nullptr), "Title: \nURL: \n\n");
    // An error field turns the whole snapshot into an error carrying that text.
    EXPECT_EQ(page_snapshot_text({{"error", "No element matches #x"}}).error(),
              "No element matches #x");
}

}  // namespace
}  // namespace vantrel::browser
