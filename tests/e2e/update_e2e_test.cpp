// update_install through the real program on a copy of it: the signed release's archive
// replaces the program's files and the new program starts in the same process.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/headless_driver.hpp"
#include "peers/stub_release_server.hpp"
#include "updater/release_fixture.hpp"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The replacement "vantrel" is a shell script that records its own pid and arguments, so the
// marker file shows both that it ran and which process ran it.
TEST(UpdateE2e, InstallReplacesTheProgramAndStartsTheNewOne) {
    PrivateHome home;
    fs::path program = home.root / "program";
    fs::create_directories(program);
    // Kept so that VANTREL_BIN, which is process-wide, can be put back once the app has started
    // from the copy.
    fs::path real = vantrel_binary();
    fs::copy_file(real, program / "vantrel");
    testing::write_file(program / "vantrel-gtk.so", "old module");

    // The script writes to a .tmp name and renames it, so the polling loop below can't see a
    // half-written marker.
    fs::path marker = home.root / "started.txt";
    std::string script = "#!/bin/sh\necho \"$$ $*\" > " + marker.string() + ".tmp\nmv " +
                         marker.string() + ".tmp " + marker.string() + "\n";
    // Mode 0755 matters: without the execute bit the script could not be started as a program.
    std::string archive = testing::make_archive(
        {{"vantrel", script, 'f', 0755}, {"vantrel-gtk.so", "new module", 'f', 0644}});

    peers::StubReleaseServer server;
    testing::SigningKey key;
    Json manifest = {{"version", "9.9.9"},
                     {"url", server.url("/files/vantrel-9.9.9-linux.tar.gz")},
                     {"size", archive.size()},
                     {"sha512", testing::sha512_base64(archive)}};
    // The same string is signed and served, because a signature holds only for the exact bytes it
    // was made over.
    std::string text = manifest.dump();
    server.set("/latest-linux.json", {.body = text});
    server.set("/latest-linux.json.sig", {.body = key.sign_base64(text)});
    server.set("/files/vantrel-9.9.9-linux.tar.gz", {.body = archive});

    ::setenv("VANTREL_BIN", (program / "vantrel").c_str(), 1);
    HeadlessApp app(home, {{"AGENT_UPDATE_MANIFEST_URL", server.url("/latest-linux.json")},
                           {"AGENT_UPDATE_PUBLIC_KEY", key.public_key_base64()}});
    ASSERT_TRUE(app.start());
    ::setenv("VANTREL_BIN", real.c_str(), 1);
    int pid = app.pid();

    // The page hears that the installer started before the program goes away.
    auto answer = app.invoke("update_install");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(marker)) << "the new program never started";
    // `$$` is the shell's pid and `$*` its arguments: if the app ran as 4321, the marker must read
    // "4321 --headless". A newly spawned child would show another pid.
    EXPECT_EQ(testing::read_file(marker), std::to_string(pid) + " --headless\n");
    EXPECT_EQ(testing::read_file(program / "vantrel"), script);
    EXPECT_EQ(testing::read_file(program / "vantrel-gtk.so"), "new module");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
    // Directory iteration has no specified order, so the names are sorted before the comparison,
    // which also fails on any leftover temporary or backup file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vantrel", "vantrel-gtk.so"}));
}

}  // namespace
}  // namespace vantrel::e2e
