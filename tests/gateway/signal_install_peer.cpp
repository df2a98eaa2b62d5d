// The Signal installer against the release services' stub: the requests, progress events,
// checksum checks of Java and of the latest signal-cli (against its release's digest), and
// checked unpacking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "gateway/signal_install.hpp"
#include "peers/installer_stub.hpp"
#include "signal_fixture.hpp"
#include "util/hash.hpp"

namespace vantrel::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using peers::ArchiveMember;
using peers::make_tar_gz;
using testing::SignalFixture;
using testing_support::app_error_json;
using testing_support::call_command;
using namespace std::chrono_literals;
using T = ArchiveMember::Type;

// The stub's release answer, the install result and version.txt are all compared with this value.
// The member paths in signal_cli_archive() spell the number out by hand, so both have to change
// together.
const std::string kVersion = "0.13.22";

// A sound runtime with two details the tests look for afterwards: java is packed as 04755 so that
// a kept set-uid bit would show, and jre-java is a relative link that stays inside its own folder.
std::string clean_jre() {
    return make_tar_gz(
        {{T::dir, "jdk-25.0.1+8-jre", "", "", 0755},
         {T::dir, "jdk-25.0.1+8-jre/bin", "", "", 0755},
         {T::file, "jdk-25.0.1+8-jre/bin/java", "#!/bin/sh\n", "", 04755},
         {T::symlink, "jdk-25.0.1+8-jre/bin/jre-java", "", "java", 0777},
         {T::file, "jdk-25.0.1+8-jre/release", std::string(300'000, 'r'), "", 0644}});
}
std::string signal_cli_archive() {
    return make_tar_gz(
        {{T::dir, "signal-cli-0.13.22/lib", "", "", 0755},
         {T::file, "signal-cli-0.13.22/lib/signal-cli-0.13.22.jar", "jar", "", 0644}});
}

// Both service addresses point at the local stub, so an install asks it for the releases and the
// archives. By default signal-cli is installable and Java is not: a test calls adoptium() first or
// puts a java file in place.
struct SignalInstall : SignalFixture {
    peers::InstallerStub releases;
    std::string cli = signal_cli_archive();  // once: the gzip header carries a time

    // Starts from the current endpoints and replaces two, so the others keep their values. The
    // digest and the served bytes both come from the one cli string and therefore agree; the final
    // false serves the archive without a Content-Length.
    SignalInstall() {
        auto e = core::service_endpoints();
        e.adoptium = releases.base_url();
        e.github = releases.base_url();
        core::set_service_endpoints(e);
        github_release("sha256:" + util::sha256_hex(cli));
        releases.serve("/dl/signal-cli.tar.gz", cli, false);
    }

    // The checksum is computed from the very archive that is served, so even a hostile one passes
    // the checksum step and has to be stopped while unpacking. A second call replaces the answer
    // and the bytes of the first.
    void adoptium(const std::string& archive) {
        releases.answer_json("/v3/assets/latest/25/hotspot",
                             json::array({json{{"binary",
                                                {{"package",
                                                  {{"name", "OpenJDK25U-jre_x64_linux.tar.gz"},
                                                   {"link", releases.base_url() + "/dl/jre.tar.gz"},
                                                   {"checksum", util::sha256_hex(archive)}}}}}}}));
        releases.serve("/dl/jre.tar.gz", archive);
    }
    // An empty optional stands for a release that names no digest. Tests call this again to change
    // the digest while the served archive stays the same.
    void github_release(const std::optional<std::string>& digest) {
        releases.answer_json(peers::kSignalCliLatest,
                             peers::signal_cli_release(
                                 kVersion, releases.base_url() + "/dl/signal-cli.tar.gz", digest));
    }
    // Whether a request's target began with the prefix.
    bool asked(const std::string& prefix) {
        // The log covers the whole test, not just the last install, so a false result after
        // several attempts clears all of them.
        for (auto& r : releases.requests())
            if (r.starts_with(prefix)) return true;
        return false;
    }
    // Blocks until the command has answered, which is why the test of two overlapping installs
    // runs its first one on another thread.
    testing_support::Outcome install() {
        return call_command(run.core, "signal_install", json::object(), 60s);
    }
    // Worked out anew on each call, so it follows a test that moves data_dir.
    fs::path sig_dir() { return core().data_dir / "signal"; }
};

TEST_F(SignalInstall, HostileJavaArchiveThenCleanInstall) {
    // The first member is harmless and the second climbs out of the target folder. One bad member
    // must fail the whole archive, even when it comes after a good one.
    adoptium(make_tar_gz(
        {{T::file, "jdk/bin/java", "x", "", 0755}, {T::file, "../escape.txt", "out", "", 0644}}));
    auto failed = install();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.value["message"].get<std::string>().starts_with("Could not unpack: "))
        << failed.text;
    EXPECT_EQ(failed.value["code"], "SIGNAL_INSTALL_FAILED");
    // Both places a climbing member could reach are checked: one level above the jre folder and
    // one level above the signal folder.
    EXPECT_FALSE(fs::exists(sig_dir() / "escape.txt"));
    EXPECT_FALSE(fs::exists(core().data_dir / "escape.txt"));

    auto ev = events("signal-setup");
    // Four is the least this path can send: the start at 0 percent, one download report, the
    // extract step and the error. The indexes below rely on it.
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front(), (json{{"stage", "java"}, {"percent", 0}, {"text", "Java"}}));
    // The extract event just before the error shows that the download and its checksum had passed
    // and that unpacking itself refused. Unpacking has no measure of progress, hence the null
    // percent.
    EXPECT_EQ(ev[ev.size() - 2],
              (json{{"stage", "extract"}, {"percent", nullptr}, {"text", "Java"}}));
    EXPECT_EQ(ev.back()["stage"], "error");
    EXPECT_EQ(ev.back()["text"], failed.value["message"]);
    EXPECT_EQ(ev[1]["stage"], "java");
    EXPECT_EQ(ev[1]["text"], "Java 0 MB");
    // The release and its checksum are asked for first, before anything is downloaded.
    ASSERT_GE(releases.requests().size(), 2u);
    // Whole entries are compared, so the order of the query parameters and the word after the
    // target are fixed as well as the order of the two requests.
    EXPECT_EQ(releases.requests()[0],
              std::string(peers::kSignalCliLatest) + " quorvane-agent-desktop");
    EXPECT_EQ(releases.requests()[1],
              "/v3/assets/latest/25/hotspot?os=linux&architecture=" + java_architecture() +
                  "&image_type=jre&vendor=eclipse quorvane-agent-desktop");

    // The new archive has a new checksum, so an archive left by the failed attempt cannot stand in
    // for it.
    adoptium(clean_jre());
    auto ok = install();
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.value, kVersion);
    auto java = sig_dir() / "jre" / "jdk-25.0.1+8-jre" / "bin" / "java";
    struct stat st {};
    ASSERT_EQ(::stat(java.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison. The member was packed as
    // 04755, and a mask of 0777 would give 0755 whether or not the 04000 bit had been dropped.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // executable, set-id bit dropped
    EXPECT_TRUE(fs::is_symlink(java.parent_path() / "jre-java"));
    // A finished install removes its archives, unlike a failed unpack, which keeps the checked
    // download for the next try.
    EXPECT_FALSE(fs::exists(sig_dir() / "download" / "jre.tar.gz"));
    EXPECT_FALSE(fs::exists(sig_dir() / "download" / "signal-cli.tar.gz"));
    EXPECT_TRUE(find_signal_cli(core().data_dir));
    // The file is read whole and compared exactly, so a trailing newline after the version would
    // fail here.
    std::ifstream v(sig_dir() / "cli" / "version.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(v)), {}), kVersion);
    auto last = events("signal-setup").back();
    EXPECT_EQ(last, (json{{"stage", "done"}, {"percent", 100}, {"text", kVersion}}));
    EXPECT_EQ(call_command(run.core, "signal_status", json::object()).value,
              (json{{"installed", true},
                    {"version", kVersion},
                    {"installing", false},
                    {"account", nullptr}}));
}

// A data folder reached through a link (a home under /var/home, a linked ~/.local/share):
// the archives unpack below it while their own links are still checked, and a checked
// download that did not unpack is used again by the retry instead of being fetched anew.
TEST_F(SignalInstall, DataFolderBehindALinkAndAKeptDownload) {
    // Kept so that data_dir can be put back at the end, and to look at the files through the real
    // folder instead of the link.
    const fs::path saved = core().data_dir;
    fs::create_directories(saved / "real");
    fs::create_directory_symlink(saved / "real", saved / "linked");
    core().data_dir = saved / "linked";
    // Counts over the whole log, so the totals add up across installs: one after the two refused
    // attempts, two after the clean one.
    auto jre_downloads = [&] {
        std::size_t n = 0;
        for (auto& r : releases.requests()) n += r.starts_with("/dl/jre.tar.gz") ? 1 : 0;
        return n;
    };

    // The link points at its own folder, so l/through.txt would not even leave the target. It is
    // refused because the path runs through a link that the archive itself brought.
    adoptium(
        make_tar_gz({{T::symlink, "l", "", ".", 0777}, {T::file, "l/through.txt", "x", "", 0644}}));
    // The first round downloads the archive and fails to unpack it; the second finds the kept file
    // with the right checksum and fails in the same way without another request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = install();
        EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("Could not unpack: "))
            << refused.text;
        EXPECT_TRUE(fs::exists(sig_dir() / "download" / "jre.tar.gz"));
    }
    EXPECT_EQ(jre_downloads(), 1u);

    adoptium(clean_jre());
    auto ok = install();
    ASSERT_TRUE(ok.ok) << ok.text;
    // The kept file does not match the clean archive's checksum, so it is fetched again and the
    // count goes from 1 to 2.
    EXPECT_EQ(jre_downloads(), 2u);
    // Looked up through the real folder, which proves that the files landed behind the link and
    // that the link was not replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(saved / "real" / "signal" / "jre" / "jdk-25.0.1+8-jre" / "bin" /
                                    "java"));
    EXPECT_TRUE(fs::is_symlink(sig_dir() / "jre" / "jdk-25.0.1+8-jre" / "bin" / "jre-java"));
    EXPECT_TRUE(find_signal_cli(core().data_dir));
    core().data_dir = saved;
}

TEST_F(SignalInstall, AWrongDigestRefusesTheArchiveAndLeavesNoSignalCli) {
    // An empty file named java is enough for the installer to take Java as present. The test never
    // calls adoptium(), so without this file the install would stop at the Java step and not reach
    // the digest check.
    fs::create_directories(sig_dir() / "jre" / "x" / "bin");
    std::ofstream(sig_dir() / "jre" / "x" / "bin" / "java") << "";
    // Well formed, 64 hex digits, but wrong: it passes the check made before downloading and fails
    // only against the received bytes.
    github_release("sha256:" + std::string(64, 'a'));
    auto r = install();
    EXPECT_EQ(r.value, app_error_json("SIGNAL_INSTALL_FAILED",
                                      "The signal-cli download was corrupted (checksum mismatch). "
                                      "Try again.",
                                      502));
    EXPECT_TRUE(asked("/dl/signal-cli.tar.gz"));
    // A download with the wrong checksum is deleted, so the retry below has to fetch it again.
    // Only an archive that passed its checksum is worth keeping.
    EXPECT_FALSE(fs::exists(sig_dir() / "download" / "signal-cli.tar.gz"));
    EXPECT_FALSE(fs::exists(sig_dir() / "cli"));
    EXPECT_FALSE(find_signal_cli(core().data_dir));
    auto ev = events("signal-setup");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), (json{{"stage", "signal"}, {"percent", 0}, {"text", "signal-cli"}}));
    for (auto& e : ev) EXPECT_NE(e["stage"], "java");
    // Without a Content-Length every chunk reports, with no percentage.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i)
        EXPECT_TRUE(ev[i]["percent"].is_null()) << ev[i];
    EXPECT_EQ(ev.back()["stage"], "error");

    // The right digest installs the same archive.
    github_release("sha256:" + util::sha256_hex(cli));
    auto ok = install();
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.value, kVersion);
    EXPECT_TRUE(find_signal_cli(core().data_dir));
}

TEST_F(SignalInstall, NoUsableDigestIsRefusedBeforeAnyDownload) {
    // Java is missing: a refusal after its download would have cost tens of MB.
    adoptium(clean_jre());
    // Two ways to have nothing to check against: no digest at all, and a well-formed one of a kind
    // the installer does not use. Both give the same message.
    for (const std::optional<std::string>& digest :
         {std::optional<std::string>(),
          std::optional<std::string>("sha512:" + std::string(128, 'a'))}) {
        github_release(digest);
        auto r = install();
        EXPECT_EQ(r.value, app_error_json("SIGNAL_INSTALL_FAILED", kNoSignalDigest, 502))
            << digest.value_or("none");
        EXPECT_FALSE(asked("/dl/jre.tar.gz"));
        EXPECT_FALSE(asked("/dl/signal-cli.tar.gz"));
        EXPECT_FALSE(asked("/v3/assets/latest/25/hotspot"));
    }
    // An archive address that would be refused is known before the Java download too.
    releases.answer_json(peers::kSignalCliLatest,
                         peers::signal_cli_release(kVersion, "http://example.com/cli.tar.gz",
                                                   "sha256:" + util::sha256_hex(cli)));
    // The digest is right this time, so the plain http address outside loopback is the only reason
    // left to refuse.
    EXPECT_EQ(install().value["message"],
              "Download failed: Refused to download from http://example.com/cli.tar.gz");
    EXPECT_FALSE(asked("/v3/assets/latest/25/hotspot"));
    EXPECT_FALSE(fs::exists(sig_dir() / "jre"));
    EXPECT_FALSE(fs::exists(sig_dir() / "cli"));
    auto ev = events("signal-setup");
    // One error for each of the three attempts and no progress event, since none of them reached a
    // download. The last is the refused address with its own text, so it is taken off before the
    // two digest errors are compared.
    ASSERT_EQ(ev.size(), 3u);
    ev.pop_back();
    for (auto& e : ev)
        EXPECT_EQ(e, (json{{"stage", "error"}, {"percent", nullptr}, {"text", kNoSignalDigest}}));
}

TEST_F(SignalInstall, OneInstallAtATime) {
    // Built once, because the checksum given to adoptium() and the bytes held back below must come
    // from the same string.
    std::string jre = clean_jre();
    adoptium(jre);
    // Takes the place of the plain answer that adoptium() set for this path, and sends only the
    // first half until release() is called.
    releases.serve_held("/dl/jre.tar.gz", jre, jre.size() / 2);
    auto first = std::async(std::launch::async, [&] { return install(); });
    // The first install stands at the held half of the Java download.
    ASSERT_TRUE(testing::eventually([&] {
        auto ev = events("signal-setup");
        return !ev.empty() && ev.back()["stage"] == "java" && ev.back()["percent"].is_number() &&
               ev.back()["percent"].get<int>() >= 49;
    }));
    EXPECT_EQ(call_command(run.core, "signal_status", json::object()).value["installing"], true);
    // Counted while the download stands still, so the first install cannot add an event between
    // the two counts. The refused call must not send one either, as it would mix with the progress
    // of the running install.
    auto events_before = events("signal-setup").size();
    EXPECT_EQ(install().value,
              app_error_json("SIGNAL_INSTALL_FAILED", "Signal is already being installed", 502));
    EXPECT_EQ(events("signal-setup").size(), events_before);
    // Has to come before first.get(), which would otherwise wait for a download that cannot go on.
    releases.release();
    auto done = first.get();
    EXPECT_TRUE(done.ok) << done.text;
    EXPECT_EQ(call_command(run.core, "signal_status", json::object()).value["installing"], false);
}

TEST_F(SignalInstall, DownloadsAndFetches) {
    std::vector<json> seen;
    // Records each event in the JSON form the other tests compare; a missing percent becomes null.
    SetupEmitter emit = [&](std::string_view stage, std::optional<int> percent,
                            std::string_view text) {
        seen.push_back(
            {{"stage", stage}, {"percent", percent ? json(*percent) : json()}, {"text", text}});
    };
    fs::create_directories(sig_dir());
    std::string big(3'000'000, 'b');
    releases.serve("/big", big);
    auto digest = download_with_progress(releases.base_url() + "/big", sig_dir() / "big", "java",
                                         "Java", emit);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, util::sha256_hex(big));
    // Each whole percent may be reported once, so 0 to 100 gives at most 101 events however many
    // chunks arrive. The loop below checks that they strictly rise, which also rules out repeats.
    EXPECT_LE(seen.size(), 101u);
    int last = -1;
    for (auto& e : seen) {
        EXPECT_GT(e["percent"].get<int>(), last);
        last = e["percent"];
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(seen.back()["text"], "Java 3 MB");

    seen.clear();
    // With an empty body there is no percentage to work out: no event is sent, and the result is
    // still the digest of zero bytes.
    releases.serve("/empty", "");
    EXPECT_EQ(*download_with_progress(releases.base_url() + "/empty", sig_dir() / "e", "java",
                                      "Java", emit),
              util::sha256_hex(""));
    EXPECT_TRUE(seen.empty());

    // Nothing is served at this path, so the stub answers 404. The download error leaves the
    // address out, while fetch_json names it.
    EXPECT_EQ(download_with_progress(releases.base_url() + "/nothing", sig_dir() / "n", "java",
                                     "Java", emit)
                  .error(),
              "Download failed (404)");
    EXPECT_EQ(fetch_json(releases.base_url() + "/nothing").error(),
              releases.base_url() + "/nothing answered 404");
    EXPECT_FALSE(fetch_json("http://example.com/plain"));  // https only outside loopback
}

TEST_F(SignalInstall, HostileMembersAreRefused) {
    struct Case {
        const char* what;
        std::vector<ArchiveMember> members;
    };
    // The paths are chosen for the target jre/x. The first case, a/../../escape.txt, ends up at
    // jre/escape.txt, and the hard link's ../../outside.txt is the file made below in the signal
    // folder. The fifo is refused for its type alone.
    const Case cases[] = {
        {"dot-dot", {{T::file, "a/../../escape.txt", "x", "", 0644}}},
        {"absolute", {{T::file, "/tmp/vantrel-escape-abs.txt", "x", "", 0644}}},
        {"link out", {{T::symlink, "out", "", "../../", 0777}}},
        {"through a link",
         {{T::symlink, "l", "", ".", 0777}, {T::file, "l/through.txt", "x", "", 0644}}},
        {"absolute link", {{T::symlink, "etc", "", "/etc", 0777}}},
        {"hard link out", {{T::hardlink, "h", "", "../../outside.txt", 0644}}},
        {"fifo", {{T::fifo, "pipe", "", "", 0644}}},
    };
    fs::create_directories(sig_dir() / "download");
    std::ofstream(sig_dir() / "outside.txt") << "keep";
    for (const auto& c : cases) {
        auto archive = sig_dir() / "download" / "h.tar.gz";
        // The temporary stream closes at the end of this statement, so the archive is complete on
        // disk before it is unpacked. Truncating drops the previous case's bytes.
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << make_tar_gz(c.members);
        auto got = unpack_archive(archive, sig_dir() / "jre" / "x");
        ASSERT_FALSE(got) << c.what;
        EXPECT_TRUE(got.error().starts_with("Could not unpack: ")) << c.what << ": " << got.error();
        EXPECT_FALSE(fs::exists(sig_dir() / "escape.txt")) << c.what;
        EXPECT_FALSE(fs::exists(sig_dir() / "jre" / "escape.txt")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/vantrel-escape-abs.txt")) << c.what;
    }
    // A hard link that got through would share this file's data, so its text must be unchanged.
    std::ifstream keep(sig_dir() / "outside.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keep)), {}), "keep");
}

}  // namespace
}  // namespace vantrel::gateway
