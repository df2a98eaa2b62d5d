/*
 * Drives the updater from its small rules up to a full installation. Version comparison,
 * environment settings and manifest parsing are tested as plain calls; the Release fixture then
 * publishes a signed manifest and archive on a local server and runs check, download and install
 * against one shared UpdaterState. Download and install can each be called without a prior check,
 * and install without a prior download. Most failure tests also look at what is left behind:
 * files, flags and requests sent. The last test feeds install_release through a socket to hold it
 * halfway while the program quits.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/stub_release_server.hpp"
#include "tools/shell/proc_check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/release_fixture.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using peers::ReleaseReply;
using peers::StubReleaseServer;
using testing::ArchiveMember;
using testing::SigningKey;

// The fixture serves the manifest at this path and its signature at the same path with ".sig"
// added, which is where the updater asks for it.
constexpr const char* kManifestPath = "/production/releases/agent/latest-linux.json";

TEST(VersionRule, ExamplesAndTriplets) {
    // Versions compare as three numbers. "1.1" counts as 1.1.0, a fourth number is ignored, and a
    // pre-release tag is cut off, so 1.0.15-rc.1 equals 1.0.15 while 2.0.0-beta.3 counts as 2.0.0.
    // The last case is the largest 64-bit value, which still has to be read as a number.
    struct Case {
        const char* candidate;
        const char* base;
        bool newer;
    } cases[] = {
        {"1.0.16", "1.0.15", true},          {"v1.0.15", "1.0.15", false},
        {"1.1", "1.0.15", true},             {"2.0.0-beta.3", "1.9.9", true},
        {"1.0.15-rc.1", "1.0.15", false},    {"1.0.15+build.7", "1.0.14", true},
        {"1.0.15.9", "1.0.15", false},       {"abc", "0.0.0", false},
        {" 1.0.16 ", "1.0.15", true},        {"1.0.15", "1.0.16", false},
        {"18446744073709551615.0.0", "1.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(c.candidate, c.base), c.newer) << c.candidate << " vs " << c.base;

    using T = std::array<std::uint64_t, 3>;
    // More than one leading lower-case v is stripped.
    EXPECT_EQ(parse_version_triplet("vv2.1.0"), (T{2, 1, 0}));
    EXPECT_EQ(parse_version_triplet("V2.1.0"), (T{0, 1, 0}));  // upper case spoils the first
    EXPECT_EQ(parse_version_triplet("1.-2.3"), (T{1, 0, 0}));   // cut at the hyphen
    // A blank inside a part makes that part 0 without affecting its neighbours; leading zeros are
    // harmless, so 007 is 7.
    EXPECT_EQ(parse_version_triplet("1. 2.007"), (T{1, 0, 7}));
    EXPECT_EQ(parse_version_triplet("18446744073709551616.1.1"), (T{0, 1, 1}));  // overflow
    EXPECT_EQ(parse_version_triplet("\u00a01.2.3\u2003"), (T{1, 2, 3}));         // Unicode blanks
    EXPECT_EQ(parse_version_triplet(""), (T{0, 0, 0}));
}

TEST(UpdaterConfig, DeveloperKeyOnlyWithADeveloperAddress) {
    SigningKey dev;
    ::unsetenv("AGENT_UPDATE_MANIFEST_URL");
    ::setenv("AGENT_UPDATE_PUBLIC_KEY", dev.public_key_base64().c_str(), 1);
    // At this point only the key is set. The environment belongs to the whole process, which is
    // why the test clears the address first and both variables at the end.
    auto c = updater_config_from_environment();
    EXPECT_EQ(c.manifest_url, builtin_manifest_url());
    EXPECT_TRUE(c.manifest_url.ends_with("/production/releases/agent/latest-linux.json"));
    EXPECT_NE(c.public_key, dev.public_key());  // a key alone replaces nothing
    EXPECT_EQ(c.current_version, "1.0.15");

    ::setenv("AGENT_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/latest-linux.json", 1);
    c = updater_config_from_environment();
    EXPECT_EQ(c.manifest_url, "http://127.0.0.1:9/latest-linux.json");
    // The developer key takes effect only now that a readable address accompanies it.
    EXPECT_EQ(c.public_key, dev.public_key());

    ::setenv("AGENT_UPDATE_MANIFEST_URL", "", 1);  // used as it stands: every check fails
    EXPECT_EQ(updater_config_from_environment().manifest_url, "");

    // Not valid text: the built-in address, and the developer key does not come with it.
    ::setenv("AGENT_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/\xff.json", 1);
    c = updater_config_from_environment();
    EXPECT_EQ(c.manifest_url, builtin_manifest_url());
    EXPECT_NE(c.public_key, dev.public_key());
    ::unsetenv("AGENT_UPDATE_MANIFEST_URL");
    ::unsetenv("AGENT_UPDATE_PUBLIC_KEY");
}

// One line each: the address it uses announced, any other refused with the reason.
TEST(UpdaterConfig, AnnouncesAnAddressItUsesAndRefusesOthers) {
    // Also expected for the empty value: an address that is set but empty is refused, not treated
    // as unset.
    constexpr const char* kRefused =
        "AGENT_UPDATE_MANIFEST_URL refused: only https, or http to a loopback address; update "
        "checks fail until it is changed or unset\n";
    struct Case {
        const char* value;
        std::string line;
    } cases[] = {
        {"http://127.0.0.1:9/latest-linux.json",
         "AGENT_UPDATE_MANIFEST_URL: using http://127.0.0.1:9/latest-linux.json\n"},
        {"https://releases.example/latest-linux.json",
         "AGENT_UPDATE_MANIFEST_URL: using https://releases.example/latest-linux.json\n"},
        {"http://example.com/latest-linux.json", kRefused},
        {"file:///tmp/latest-linux.json", kRefused},
        {"", kRefused},
        {"http://127.0.0.1:9/\xff.json",
         "AGENT_UPDATE_MANIFEST_URL ignored: not valid text; the built-in address is used\n"}};
    // The configuration is read just for what it prints. The complete stderr text is compared, so
    // a second line or a lost line break fails the case too.
    for (const auto& c : cases) {
        ::setenv("AGENT_UPDATE_MANIFEST_URL", c.value, 1);
        ::testing::internal::CaptureStderr();
        (void)updater_config_from_environment();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.value;
    }
    ::unsetenv("AGENT_UPDATE_MANIFEST_URL");
}

TEST(UpdateManifest, StrictReading) {
    std::string good =
        R"({"version":"9.9.9","url":"https://h/a.tar.gz","size":10,"sha512":"x","extra":[1]})";
    // White space around the document and an unknown member are both accepted; the strictness is
    // about the known members and about repeated names.
    auto m = parse_manifest(" \n" + good + "\n ");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version, "9.9.9");
    EXPECT_EQ(m->size, 10u);
    EXPECT_FALSE(m->deb_url);
    auto deb = parse_manifest(R"({"version":"1","url":"u","size":0,"sha512":"s","debUrl":"d"})");
    ASSERT_TRUE(deb);
    EXPECT_EQ(deb->deb_url, "d");
    // A null debUrl is accepted like an absent one, while a number in its place is refused below.
    EXPECT_TRUE(parse_manifest(R"({"version":"1","url":"u","size":0,"sha512":"s","debUrl":null})"));

    // The size must be written as a whole, non-negative number that fits 64 bits: 1.0 is refused
    // for its form and 18446744073709551616 for being one too large. A repeated name is refused
    // even inside the otherwise ignored "extra", and so are text after the document and a list
    // around it.
    const char* bad[] = {
        R"({"version":"1","url":"u","size":1.5,"sha512":"s"})",
        R"({"version":"1","url":"u","size":-1,"sha512":"s"})",
        R"({"version":"1","url":"u","size":"1","sha512":"s"})",
        R"({"version":"1","url":"u","size":1.0,"sha512":"s"})",
        R"({"version":"1","url":"u","size":18446744073709551616,"sha512":"s"})",
        R"({"version":"1","url":"u","size":1})",
        R"({"version":1,"url":"u","size":1,"sha512":"s"})",
        R"({"version":"1","url":"u","size":1,"sha512":"s","debUrl":5})",
        R"({"version":"1","version":"2","url":"u","size":1,"sha512":"s"})",
        R"({"version":"1","url":"u","size":1,"sha512":"s","extra":{"a":1,"a":2}})",
        R"({"version":"1","url":"u","size":1,"sha512":"s"} x)",
        R"([{"version":"1","url":"u","size":1,"sha512":"s"}])",
        "",
    };
    // The raw text is streamed so a failure shows which entry was accepted.
    for (const char* text : bad) EXPECT_FALSE(parse_manifest(text)) << text;
}

// A release server with one signed release and an updater state pointed at it.
class Release : public ::testing::Test {
  protected:
    StubReleaseServer server;
    SigningKey key;
    fs::path root;
    UpdaterState state;
    std::string archive;
    // Guards `events`, because a test may run the download on a second thread and emit is called
    // from there. Tests read the list after the command has returned.
    std::mutex events_mu;
    std::vector<json> events;
    // Counts calls of port.exit. The tests that look at it expect 0, since install_update only
    // asks for a restart and leaves the exit to its caller.
    int exits = 0;
    AppPort port;

    // Points a fresh UpdaterState at the local server and at folders under `root`. The process id
    // and test name in the folder name keep parallel runs apart. The updates folder is
    // deliberately not created, as BadUrlCreatesNothing checks that a refused download doesn't
    // make it.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("vantrel-updater-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "program");
        state.config.current_version = "1.0.15";
        state.config.manifest_url = server.url(kManifestPath);
        state.config.public_key = key.public_key();
        state.config.updates_dir = root / "cache" / "updates";
        state.config.program_dir = root / "program";
        // Both callbacks capture `this`, so `port` is usable only while the fixture lives.
        // Payloads are parsed here, which turns malformed JSON into a test failure.
        port.emit = [this](std::string_view name, std::string payload) {
            EXPECT_EQ(name, "update-progress");
            std::lock_guard lock(events_mu);
            events.push_back(json::parse(payload));
        };
        port.exit = [this](int code) {
            EXPECT_EQ(code, 0);
            ++exits;
        };
    }
    void TearDown() override { fs::remove_all(root); }

    // Publishes a manifest (signed unless told otherwise) for `bytes` under /files/<name>.
    std::string publish(const std::string& bytes, json extra = json::object(),
                        const std::string& name = "vantrel-9.9.9-linux.tar.gz") {
        // Kept so that a test can serve the same bytes again with another chunk size or a stall.
        archive = bytes;
        json m = {{"version", "9.9.9"},
                  {"url", server.url("/files/" + name) + "?token=abc"},
                  {"size", bytes.size()},
                  {"sha512", testing::sha512_base64(bytes)}};
        // Overrides go in before the text is dumped and signed. A test can therefore publish a
        // wrong size, digest or address under a valid signature and reach the checks that come
        // after the signature.
        m.update(extra);
        std::string text = m.dump();
        publish_text(text);
        ReleaseReply file;
        file.body = bytes;
        server.set("/files/" + name, file);
        return text;
    }
    // A null signer means the key the updater trusts. The signature is served with blanks and a
    // line break around it, so successful checks also show that these are trimmed.
    void publish_text(const std::string& text, const SigningKey* signer = nullptr) {
        server.set(kManifestPath, ReleaseReply{.body = text});
        server.set(std::string(kManifestPath) + ".sig",
                   ReleaseReply{.body = "  " + (signer ? signer : &key)->sign_base64(text) + "\n"});
    }
    // The error code makes a folder that doesn't exist give an empty list instead of an exception,
    // so a refused download can be checked the same way as a cleaned-up one.
    std::vector<fs::path> updates_files() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(state.config.updates_dir, ec)) out.push_back(e.path());
        return out;
    }
    // Adds each comparison as 0 or 1. The prefix leaves the query out of the match, so "/files/"
    // counts archive requests with or without a token.
    std::size_t requests_for(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target.starts_with(prefix);
        return n;
    }
    // The noise member keeps the archive large even after compression. The modes differ on
    // purpose: 0755 and 0600 are looked up again after the install.
    std::string good_archive(const std::string& program = "#!/bin/sh\necho new\n") {
        return testing::make_archive({{"vantrel", program, 'f', 0755},
                                      {"vantrel-gtk.so", testing::noise(700'000), 'f', 0644},
                                      {"share/", "", 'd', 0755},
                                      {"share/notes.txt", "hello", 'f', 0600}});
    }
};

TEST_F(Release, CheckAnswersTheSignedManifest) {
    publish("abc");
    auto status = check_update(state);
    ASSERT_TRUE(status) << status.error().message;
    // Compared as text, so the order of the members counts as well as their values.
    EXPECT_EQ(status->dump(),
              R"({"current":"1.0.15","latest":"9.9.9","available":true,"automatic":true,"ready":false})");
    ASSERT_TRUE(state.latest_manifest);
    EXPECT_EQ(state.latest_manifest->version, "9.9.9");
    // The manifest and its signature, nothing else, and no user agent.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, std::string(kManifestPath) + ".sig");
    EXPECT_FALSE(server.requests()[0].headers.contains("user-agent"));
}

TEST_F(Release, CheckRefusesWhatIsNotSignedOrNotAManifest) {
    // Runs one check and compares the start of its message. An ASSERT in here leaves just the
    // lambda, so the calls after it still run.
    auto fails_with = [&](std::string_view message_start) {
        auto r = check_update(state);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "UPDATE_CHECK_FAILED");
        EXPECT_EQ(r.error().status, 502);
        EXPECT_TRUE(r.error().message.starts_with(message_start)) << r.error().message;
    };
    std::string text = publish("abc");

    SigningKey other;
    // The signature is well formed and matches the text, but it was made with a key the updater
    // doesn't hold.
    publish_text(text, &other);
    fails_with(kNotSigned);

    publish_text(text);
    server.set(std::string(kManifestPath) + ".sig", ReleaseReply{.body = key.sign_base64(text + " ")});
    fails_with(kNotSigned);  // signs other bytes

    // A signature that can't be fetched gives the same answer as a wrong one.
    server.remove(std::string(kManifestPath) + ".sig");
    fails_with(kNotSigned);

    // These two texts are signed correctly, so the signature passes and the strict parser does the
    // refusing.
    publish_text(R"({"version":"9.9.9","url":"https://h/a","size":1.5,"sha512":"x"})");
    fails_with("error decoding response body");
    publish_text(R"({"version":"9.9.9","version":"9.9.8","url":"https://h/a","size":1,"sha512":"x"})");
    fails_with("error decoding response body");

    // Even 304 counts as a failure. A status with no standard name, such as 599, gets a
    // placeholder in the message.
    const std::pair<int, const char*> statuses[] = {
        {404, "manifest HTTP 404 Not Found"},
        {304, "manifest HTTP 304 Not Modified"},
        {500, "manifest HTTP 500 Internal Server Error"},
        {599, "manifest HTTP 599 <unknown status code>"}};
    for (auto [status, message] : statuses) {
        server.set(kManifestPath, ReleaseReply{.status = status});
        fails_with(message);
        // fails_with accepts anything after the expected start; this compares the whole message.
        EXPECT_EQ(check_update(state).error().message, message);
    }
    // A redirect must stay on https.
    server.set(kManifestPath, ReleaseReply{.status = 302, .location = server.url("/other.json")});
    // The redirect target holds the good manifest text, so the redirect itself has to cause the
    // failure.
    server.set("/other.json", ReleaseReply{.body = text});
    // An empty start matches whatever message comes back, leaving the code and status as the
    // things checked.
    fails_with("");

    EXPECT_FALSE(state.latest_manifest);  // no failure changes the state
}

TEST_F(Release, ABuildWithoutAReleaseKeyHasItsUpdatesOff) {
    publish("abc");
    // An empty key stands for a build without one; it switches off check, download and install
    // with the same error.
    state.config.public_key.clear();
    auto off = AppError::make("UPDATES_OFF", kUpdatesOff, 501);
    EXPECT_EQ(check_update(state).error(), off);
    EXPECT_EQ(start_update_download(state, port).error(), off);
    EXPECT_EQ(install_update(state, port).error(), off);
    EXPECT_TRUE(server.requests().empty());  // nothing was asked of the release storage
    EXPECT_FALSE(state.latest_manifest);
    EXPECT_FALSE(state.downloading);
    EXPECT_FALSE(state.installing);
}

TEST_F(Release, TheManifestAndItsSignatureShareOneBound) {
    // Each of the two takes most of the bound alone: together they run out of it.
    std::string text = publish("abc");
    // Pads the text to at least 180 bytes; the min keeps the subtraction from wrapping when it is
    // already longer. Sent 20 bytes at a time with 100 ms pauses, that makes at least 9 chunks and
    // close to a second.
    text.append(180 - std::min<std::size_t>(text.size(), 180), ' ');
    server.set(kManifestPath, ReleaseReply{.body = text, .chunk = 20, .delay_ms = 100});
    server.set(std::string(kManifestPath) + ".sig",
               ReleaseReply{.body = key.sign_base64(text), .chunk = 10, .delay_ms = 100});
    // Enough for one slow reply but not for two in a row. If each request had the full bound to
    // itself, the check would succeed.
    state.config.manifest_timeout = std::chrono::milliseconds(1200);
    auto r = check_update(state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "UPDATE_CHECK_FAILED");
    EXPECT_NE(r.error().message, kNotSigned);  // the time ran out; the signature is good
}

TEST_F(Release, APackagedInstallIsRefusedBeforeAnythingIsFetched) {
    publish(good_archive());
    // Not writable for anyone: a folder that is not there (root may write any folder).
    state.config.program_dir = root / "missing";
    // Both commands run while the list is being built, before the first pass of the loop. Each has
    // to find out that the program folder can't be written before it contacts the server.
    for (auto r : {start_update_download(state, port), install_update(state, port)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "UPDATE_NOT_IN_PLACE");
        EXPECT_EQ(r.error().status, 409);
        EXPECT_TRUE(r.error().message.starts_with("Cannot write to the program folder"))
            << r.error().message;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(updates_files().empty());
    EXPECT_FALSE(state.downloading);
    EXPECT_FALSE(state.installing);
    EXPECT_EQ(exits, 0);
}

TEST_F(Release, CheckRefusesAddressesOutsideTheRule) {
    std::size_t before = server.requests().size();
    // "127.0.0.1.evil.test" merely begins like a loopback address, so the host has to match as a
    // whole. An address with a user name is refused even over https.
    for (const char* url : {"file:///etc/hostname", "", "ftp://127.0.0.1/latest.json",
                            "http://example.com/latest.json", "http://127.0.0.1.evil.test/x",
                            "https://user@127.0.0.1/x"}) {
        state.config.manifest_url = url;
        auto r = check_update(state);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().code, "UPDATE_CHECK_FAILED") << url;
        EXPECT_EQ(r.error().status, 502);
    }
    EXPECT_EQ(server.requests().size(), before);
    // Any host will do over https; plain http is accepted for the loopback names and addresses,
    // with or without a port, including bracketed IPv6.
    EXPECT_TRUE(is_acceptable_update_url("https://releases.example/x"));
    EXPECT_TRUE(is_acceptable_update_url("http://localhost:8080/x"));
    EXPECT_TRUE(is_acceptable_update_url("http://[::1]:8080/x"));
}

TEST_F(Release, SameVersionIsNotAnUpdate) {
    json m = {{"version", "1.0.15"}, {"url", server.url("/files/a.tar.gz")}, {"size", 3},
              {"sha512", testing::sha512_base64("abc")}};
    // No archive is published, since neither download nor install should get as far as asking for
    // one.
    publish_text(m.dump());
    auto status = check_update(state);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["available"], false);
    EXPECT_EQ((*status)["latest"], "1.0.15");
    ASSERT_TRUE(state.latest_manifest);  // kept all the same
    auto d = start_update_download(state, port);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), AppError::make("UPDATE_NOT_AVAILABLE", "Already on the latest version", 409));
    EXPECT_EQ(install_update(state, port).error().code, "UPDATE_NOT_AVAILABLE");
    EXPECT_FALSE(state.downloading);
    EXPECT_FALSE(state.installing);
}

TEST(UpdateDownload, FileNames) {
    for (const char* url : {"https://h/files/", "https://h/.", "https://h/files/..",
                            "https://h/a\\b.tar.gz", "https://h/c:d.tar.gz", "", "https://h/?x=/a"}) {
        auto n = update_file_name(url);
        ASSERT_FALSE(n) << url;
        EXPECT_EQ(n.error(), AppError::validation(kBadUpdateUrl));
    }
    // Query and fragment are cut off before the last slash is looked for; otherwise "token=a/b"
    // would give "b".
    EXPECT_EQ(update_file_name("https://h/x/vantrel.tar.gz?token=a/b#frag").value(), "vantrel.tar.gz");
    // %2F is not decoded, so it can't turn into a folder separator in the file name.
    EXPECT_EQ(update_file_name("https://h/x/v%2F1.tar.gz#f").value(), "v%2F1.tar.gz");
    EXPECT_EQ(update_file_name("plain.tar.xz").value(), "plain.tar.xz");
}

TEST_F(Release, BadUrlCreatesNothing) {
    // The manifest is validly signed and only the address lacks a file name, so the refusal comes
    // from the name rule, before the updates folder is made or a request is sent.
    publish("abc", {{"url", server.url("/files/")}});
    auto r = start_update_download(state, port);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::validation(kBadUpdateUrl));
    EXPECT_FALSE(fs::exists(state.config.updates_dir));
    EXPECT_EQ(requests_for("/files/"), 0u);
}

TEST_F(Release, DownloadVerifiesReportsAndIsReused) {
    // The first size exceeds the 700,000 bytes, so the body is served as one piece; the second
    // splits it into 171 chunks. The rules for progress events must hold for both.
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(4096)}) {
        SCOPED_TRACE(chunk);
        events.clear();
        // Forgets the previous round's archive. Its file was removed too, and the new seed gives
        // different bytes, so this round has to download again.
        state.downloaded_update.reset();
        publish(testing::noise(700'000, unsigned(chunk)));
        server.set("/files/vantrel-9.9.9-linux.tar.gz", ReleaseReply{.body = archive, .chunk = chunk});
        ASSERT_TRUE(check_update(state));
        auto r = start_update_download(state, port);
        ASSERT_TRUE(r) << r.error().message;

        ASSERT_FALSE(events.empty());
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i]["total"], 700'000);
            std::uint64_t got = events[i]["received"];
            // Every event but the last comes at least kProgressStep bytes after the one before.
            // The last reports the end of the body and may follow sooner.
            if (i + 1 < events.size()) {
                EXPECT_GE(got - last, kProgressStep);
            }
            last = got;
        }
        EXPECT_EQ(events.back().dump(), R"({"received":700000,"total":700000})");

        auto files = updates_files();
        // Exactly one file: the finished archive under its final name, with no partial file beside
        // it.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), "vantrel-9.9.9-linux.tar.gz");
        EXPECT_EQ(testing::read_file(files[0]), archive);
        EXPECT_EQ((*check_update(state))["ready"], true);

        std::size_t before = requests_for("/files/");
        ASSERT_TRUE(start_update_download(state, port));
        EXPECT_EQ(requests_for("/files/"), before);  // nothing sent again
        // Readiness depends on the file still being on disk, not just on the state remembering a
        // download.
        fs::remove(files[0]);
        EXPECT_EQ((*check_update(state))["ready"], false);
    }
}

TEST_F(Release, SmallArchiveInOneByteChunksGivesOneEvent) {
    publish(testing::noise(3000));
    server.set("/files/vantrel-9.9.9-linux.tar.gz", ReleaseReply{.body = archive, .chunk = 1});
    ASSERT_TRUE(start_update_download(state, port));
    // The body ends before a full progress step is reached, so 3000 tiny chunks still yield just
    // the final event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"received":3000,"total":3000})");
}

TEST_F(Release, MismatchedArchivesLeaveNothing) {
    struct Case {
        const char* what;
        std::string served;
        json extra;
    } cases[] = {
        {"wrong digest", "abcdef", {{"sha512", testing::sha512_base64("abcdeg")}}},
        {"hex digest", "abcdef", {{"sha512", util::hex_encode(util::sha512("abcdef"))}}},
        {"longer body", "abcdefgh", {{"size", 6}, {"sha512", testing::sha512_base64("abcdef")}}},
        {"shorter body", "abcd", {{"size", 6}, {"sha512", testing::sha512_base64("abcdef")}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        publish("abcdef", c.extra);
        // Replaces the body that publish() stored; the signed manifest keeps describing "abcdef"
        // as changed by the case.
        server.set("/files/vantrel-9.9.9-linux.tar.gz", ReleaseReply{.body = c.served});
        auto r = start_update_download(state, port);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), AppError::make("UPDATE_VERIFY_FAILED", kVerifyFailed, 502));
        EXPECT_TRUE(updates_files().empty());  // no archive, no ".part"
        if (c.served.size() < 6) {  // a short body never reports the whole size
            for (const auto& e : events) EXPECT_LT(e["received"].get<std::uint64_t>(), 6u);
        }
        EXPECT_FALSE(state.downloading);
    }
}

TEST_F(Release, FailedTransfersAreReported) {
    publish("abcdef");
    server.set("/files/vantrel-9.9.9-linux.tar.gz", ReleaseReply{.status = 404});
    auto r = start_update_download(state, port);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "UPDATE_DOWNLOAD_FAILED");
    // The message carries the full address, including the query string.
    EXPECT_EQ(r.error().message, "HTTP status 404 Not Found for url (" +
                                     server.url("/files/vantrel-9.9.9-linux.tar.gz?token=abc") + ")");

    // The archive's address obeys the same rule as the manifest's.
    publish("abcdef", {{"url", "ftp://127.0.0.1/a.tar.gz"}});
    EXPECT_EQ(start_update_download(state, port).error().code, "UPDATE_DOWNLOAD_FAILED");
    publish("abcdef", {{"url", server.url("/redirect/a.tar.gz")}});
    // The target is a correct archive with the right size and digest, so following the redirect
    // would have succeeded.
    server.set("/redirect/a.tar.gz", ReleaseReply{.status = 302, .location = server.url("/files/vantrel-9.9.9-linux.tar.gz")});
    EXPECT_EQ(start_update_download(state, port).error().code, "UPDATE_DOWNLOAD_FAILED");
    EXPECT_TRUE(updates_files().empty());
}

TEST_F(Release, StalledTransferIsAbortedAndOthersWait) {
    // The window is shortened for the test, and the "1 seconds" in the expected message is derived
    // from it.
    state.config.stall_window = std::chrono::milliseconds(1000);
    publish(testing::noise(50'000));
    // The server sends 200 of about 50,000 bytes and then goes quiet, which keeps the first
    // download busy long enough for the second call to meet it.
    server.set("/files/vantrel-9.9.9-linux.tar.gz",
               ReleaseReply{.body = archive, .chunk = 100, .stall_after = 200});

    Status first;
    std::thread t([&] { first = start_update_download(state, port); });
    while (!state.downloading) std::this_thread::yield();
    // Made once `downloading` is seen set, so it is answered at once with the in-progress error
    // and doesn't wait for the first.
    auto second = start_update_download(state, port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              AppError::make("UPDATE_IN_PROGRESS", "An update is already downloading", 409));
    // `first` is written by the other thread, so it may be read only after the join.
    t.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "UPDATE_DOWNLOAD_FAILED");
    EXPECT_EQ(first.error().message,
              "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds");
    EXPECT_TRUE(updates_files().empty());
    EXPECT_FALSE(state.downloading);
    server.release_stalls();

    // The flag is free again: the next download runs.
    server.set("/files/vantrel-9.9.9-linux.tar.gz", ReleaseReply{.body = archive});
    EXPECT_TRUE(start_update_download(state, port));
}

TEST_F(Release, InstallReplacesTheProgramAndAsksForARestart) {
    fs::path prog = state.config.program_dir;
    // Two files that the archive replaces and one it doesn't mention; the last must survive,
    // because installing merges into the folder and doesn't clear it.
    testing::write_file(prog / "vantrel", "old program", 0755);
    testing::write_file(prog / "vantrel-gtk.so", "old module");
    testing::write_file(prog / "keep.txt", "untouched");
    std::string tgz = good_archive();
    publish(tgz);
    ASSERT_TRUE(start_update_download(state, port));

    auto r = install_update(state, port);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(exits, 0);  // the command exits, after its answer
    EXPECT_EQ(restart_requested(), prog / "vantrel");
    EXPECT_EQ(testing::read_file(prog / "vantrel"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(testing::read_file(prog / "vantrel-gtk.so"), testing::noise(700'000));
    EXPECT_EQ(testing::read_file(prog / "share/notes.txt"), "hello");
    EXPECT_EQ(testing::read_file(prog / "keep.txt"), "untouched");
    // The mode comes from the archive member, and the mask leaves just the permission bits for the
    // comparison.
    EXPECT_EQ(fs::status(prog / "vantrel").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(prog / "share/notes.txt").permissions() & fs::perms::all, fs::perms(0600));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(prog)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // The full listing shows that the new subfolder arrived and that no temporary folder or backup
    // copy was left next to the program.
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "share", "vantrel", "vantrel-gtk.so"}));
    EXPECT_FALSE(state.installing);
}

TEST_F(Release, InstallDownloadsWhenNeededWithoutRecordingIt) {
    testing::write_file(state.config.program_dir / "vantrel", "old", 0755);
    // The leading "./" is accepted and the member still lands as "vantrel". This also covers the
    // xz format, as other tests use gzip.
    std::string xz = testing::make_archive({{"./vantrel", "new", 'f', 0777}}, /*xz=*/true);
    publish(xz, json::object(), "vantrel-9.9.9-linux.tar.xz");
    // Nothing was downloaded beforehand, so the install fetches the archive itself. The progress
    // events prove that, while downloaded_update stays empty.
    ASSERT_TRUE(install_update(state, port));
    EXPECT_FALSE(events.empty());
    EXPECT_FALSE(state.downloaded_update);
    EXPECT_EQ(testing::read_file(state.config.program_dir / "vantrel"), "new");
    // Modes are cut to 0755.
    EXPECT_EQ(fs::status(state.config.program_dir / "vantrel").permissions() & fs::perms::all,
              fs::perms(0755));
}

TEST_F(Release, UnsafeArchivesInstallNothing) {
    fs::path prog = state.config.program_dir;
    struct Case {
        const char* what;
        std::vector<ArchiveMember> members;
    } cases[] = {
        {"parent", {{"vantrel", "new", 'f', 0755}, {"../escaped.txt", "x"}}},
        {"nested parent", {{"vantrel", "new", 'f', 0755}, {"share/../../escaped.txt", "x"}}},
        {"absolute", {{"vantrel", "new", 'f', 0755}, {"/tmp/escaped.txt", "x"}}},
        {"symlink", {{"vantrel", "new", 'f', 0755}, {"lib", "/etc", 'l'}}},
        {"hard link", {{"vantrel", "new", 'f', 0755}, {"other", "vantrel", 'h'}}},
        {"no program", {{"vantrel-gtk.so", "new"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(prog / "vantrel", "old program", 0755);
        state.downloaded_update.reset();
        publish(testing::make_archive(c.members));
        auto r = install_update(state, port);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "UPDATE_INSTALL_FAILED");
        EXPECT_EQ(r.error().status, 500);
        EXPECT_EQ(testing::read_file(prog / "vantrel"), "old program");
        // Seen from the program folder, "../escaped.txt" would land here. Seen from a temporary
        // folder inside it, the file would land in the program folder, where the entry count below
        // would notice it.
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
        std::size_t entries = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(prog)) ++entries;
        EXPECT_EQ(entries, 1u);  // no temporary folder left
    }
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(state.installing);
}

TEST_F(Release, InstallVerifiesTheFileAgain) {
    testing::write_file(state.config.program_dir / "vantrel", "old", 0755);
    publish(good_archive());
    ASSERT_TRUE(start_update_download(state, port));
    // Changed on disk after the download was verified.
    fs::path file = updates_files().at(0);
    // One byte less is enough: the install checks size and digest of the file again and doesn't
    // rely on the earlier result.
    fs::resize_file(file, fs::file_size(file) - 1);
    auto r = install_update(state, port);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("UPDATE_VERIFY_FAILED", kVerifyFailed, 502));
    EXPECT_EQ(testing::read_file(state.config.program_dir / "vantrel"), "old");

    EXPECT_EQ(exits, 0);
}

// The program quits while an install unpacks its archive (read from a socket the test
// feeds): the quit waits until the install is over, and what it leaves is the old program or
// the new one, whole, with no temporary folder; no install starts after the quit.
TEST(ReplacementAtQuit, LeavesNoHalfReplacedProgram) {
    const fs::path prog =
        fs::temp_directory_path() / ("vantrel-quit-" + std::to_string(::getpid()));
    fs::remove_all(prog);
    fs::create_directories(prog);
    testing::write_file(prog / "vantrel", "old program", 0755);
    testing::write_file(prog / "vantrel-gtk.so", "old module");
    // The noise keeps the archive near 4 MB after compression, far more than the first 100,000
    // bytes the feeder sends, so the install can't finish until it gets the rest.
    const std::string archive = testing::make_archive(
        {{"vantrel", "new program", 'f', 0755}, {"vantrel-gtk.so", testing::noise(4'000'000)}});
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed reader
    // into an error return where SIGPIPE would end the test program.
    auto send_all = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;  // the install stopped reading
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    std::mutex mu;
    std::condition_variable cv;
    bool more = false;
    // Sets the flag under the lock so the feeder can't miss the wake-up. Calling it twice does no
    // harm, which matters because the cleanup below calls it again.
    auto let_go = [&] {
        {
            std::lock_guard lock(mu);
            more = true;
        }
        cv.notify_all();
    };
    // Sends the first part, waits for let_go, then sends the rest and shuts down its writing side,
    // which the install reads as the end of the archive. The lock is released before the second
    // send, as that one can block.
    std::thread feeder([&] {
        send_all(std::string_view(archive).substr(0, 100'000));
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return more; });
        lock.unlock();
        send_all(std::string_view(archive).substr(100'000));
        ::shutdown(sv[1], SHUT_WR);
    });
    // Counts the unpacking folders, which the installer makes inside the program folder itself
    // under this prefix.
    auto temp_folders = [&] {
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(prog))
            n += e.path().filename().string().starts_with(".vantrel-update-");
        return n;
    };
    auto installing = std::async(std::launch::async, [&] { return install_release(sv[0], prog); });
    // Whatever fails below, the feeder and with it the install end before the test does.
    struct Ends {
        std::function<void()> fn;
        ~Ends() { fn(); }
    } ends{[&] {
        // `ends` is declared after `installing`, so it is destroyed first. That order matters: the
        // future's destructor blocks until the install is over, and the install may be waiting for
        // bytes that the feeder sends only after let_go.
        let_go();
        if (feeder.joinable()) feeder.join();
    }};
    // Once the temporary folder exists the install is under way, and it stays so because the
    // feeder is holding back the rest of the archive.
    ASSERT_TRUE(vantrel::testing::eventually([&] { return temp_folders() == 1; }));

    struct Seen {
        std::size_t temp_folders;
        std::string program, module;
        bool install_over;
    };
    // The folder is examined right after finish_replacement_for_exit returns, on the same thread,
    // so the result shows what a quitting program would leave behind.
    auto quit = std::async(std::launch::async, [&] {
        finish_replacement_for_exit();
        return Seen{temp_folders(), testing::read_file(prog / "vantrel"),
                    testing::read_file(prog / "vantrel-gtk.so"),
                    installing.wait_for(std::chrono::seconds(0)) == std::future_status::ready};
    });
    // The rest of the archive is released while the quit may or may not have begun, so either side
    // can win the race.
    let_go();
    const Seen seen = quit.get();
    const Status installed = installing.get();
    ::shutdown(sv[0], SHUT_RDWR);  // a feeder still sending stops
    feeder.join();
    ::close(sv[0]);
    ::close(sv[1]);

    EXPECT_EQ(seen.temp_folders, 0u);
    // Both outcomes are valid, but the two files must agree: new program with new module, or old
    // with old. A mixture fails in either branch.
    if (installed) {
        EXPECT_EQ(seen.program, "new program");
        EXPECT_EQ(seen.module, testing::noise(4'000'000));
    } else {
        EXPECT_EQ(installed.error(),
                  AppError::make("UPDATE_INSTALL_FAILED", "The application is quitting", 500));
        EXPECT_EQ(seen.program, "old program");
        EXPECT_EQ(seen.module, "old module");
    }
    // After the quit no install starts.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // /dev/null would be an empty archive, but the message checked below names the quit, so the
    // refusal doesn't come from the content.
    auto late = install_release(fd, prog);
    ::close(fd);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "The application is quitting");
    EXPECT_EQ(temp_folders(), 0u);
    // The quit mark isn't tied to an object of this test, so it is lifted here; otherwise later
    // installs in the same process would be refused.
    allow_replacement_after_exit();
    fs::remove_all(prog);
}

}  // namespace
}  // namespace vantrel::updater
