/*
 * Exercises the Signal gateway's rules without a real signal-cli, using hand-written JSON, a
 * socket pair in place of the process and temporary folders. Lines from the other end are sorted
 * into replies and notifications; a reply finds its waiting call by id, and a notification is
 * filtered into a chat message or dropped. The calls on one daemon share its pending entries and
 * its closed flag, which are touched only under pending_mu. The record of sent timestamps belongs
 * to the whole process, so a test must not expect it to start empty.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/signal_daemon.hpp"
#include "gateway/signal_gateway.hpp"
#include "gateway/signal_install.hpp"
#include "util/random.hpp"

namespace vantrel::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Error lines are recognised by case-sensitive marks, so ordinary prose about an error does not
// count. The exit text takes the last three lines, newest first: of four, "one" is left out. With
// no lines the text still ends in the space after the full stop.
TEST(SignalText, ErrorLinesAndExitText) {
    EXPECT_TRUE(is_signal_error_line("WARN x ERROR y"));
    EXPECT_TRUE(is_signal_error_line("java.io.IOException: gone"));
    EXPECT_TRUE(is_signal_error_line("User +1555 is not registered."));
    EXPECT_FALSE(is_signal_error_line("an error in lower case"));
    EXPECT_EQ(signal_exit_text("exit code: 1", {"one", "two", "ERROR three", "four"}),
              "signal-cli exited (exit code: 1). four / ERROR three / two");
    EXPECT_EQ(signal_exit_text("exit code: 3", {}), "signal-cli exited (exit code: 3). ");
}

TEST(SignalLink, ReplyForms) {
    struct Case {
        const char* line;
        SignalLine::Kind kind;
        // Compared for replies only; the zeros in the other rows are fillers.
        std::uint64_t id;
        const char* error;  // null: not an error
        json value;         // the result (reply) or the whole object (notification)
    };
    using K = SignalLine::Kind;
    // An unsigned id makes a line a reply even when it also has a method (id 7). A negative id
    // does not, so that line is judged by its method. The mere presence of an error key makes the
    // reply an error, even with null or beside a result, and a text that cannot be read from it
    // becomes "Signal error". A reply with neither key succeeds with null.
    const Case cases[] = {
        {R"({"id":3,"result":{"a":1}})", K::reply, 3, nullptr, json{{"a", 1}}},
        {R"({"id":4})", K::reply, 4, nullptr, json()},
        {R"({"id":5,"error":{"message":"boom"},"result":1})", K::reply, 5, "boom", {}},
        {R"({"id":6,"error":null})", K::reply, 6, "Signal error", {}},
        {R"({"id":6,"error":{"code":1}})", K::reply, 6, "Signal error", {}},
        {R"({"id":7,"method":"receive"})", K::reply, 7, nullptr, json()},
        {R"({"id":-1,"method":"receive"})", K::notification, 0, nullptr,
         json{{"id", -1}, {"method", "receive"}}},
        {R"({"method":"receive","params":{}})", K::notification, 0, nullptr,
         json{{"method", "receive"}, {"params", json::object()}}},
        {R"({"id":"8","result":1})", K::ignored, 0, nullptr, {}},
        {R"([1,2])", K::ignored, 0, nullptr, {}},
        {R"(not json)", K::ignored, 0, nullptr, {}},
    };
    for (const auto& c : cases) {
        auto got = read_signal_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        if (c.kind == K::ignored) continue;
        if (c.kind == K::reply) {
            EXPECT_EQ(got.id, c.id) << c.line;
        }
        if (c.error) {
            // The "-" makes a missing error show up as a plain mismatch.
            EXPECT_EQ(got.error.value_or("-"), c.error) << c.line;
        } else {
            ASSERT_TRUE(got.value) << c.line;
            EXPECT_EQ(*got.value, c.value) << c.line;
        }
    }
}

// A daemon whose other end the test holds.
struct PairedDaemon {
    // Held by shared pointer because attach_signal_link takes a SignalDaemonRef.
    SignalDaemonRef d = std::make_shared<SignalDaemon>();
    int peer = -1;
    // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor. The daemon gets fds[0]; this struct keeps the other end and closes only that
    // one.
    PairedDaemon() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        attach_signal_link(d, fds[0]);
    }
    // The daemon is shut down while the peer is still open. This also runs after tests in which
    // the link has already ended, so shutting down must cope with that.
    ~PairedDaemon() {
        shutdown_signal_daemon(*d);
        ::close(peer);
    }
    // Reads one byte at a time so that nothing of the next line is swallowed. It blocks until a
    // newline comes; at the end of the stream it returns what it has, perhaps nothing.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(peer, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    void write(const std::string& s) {
        ASSERT_EQ(::write(peer, s.data(), s.size()), ssize_t(s.size()));
    }
};

TEST(SignalLink, RequestLinesAndCrossedReplies) {
    PairedDaemon p;
    auto first = std::async(std::launch::async,
                            [&] { return signal_rpc_call(*p.d, "startLink", json::object(), 5s); });
    // Reading the first request before starting the second call fixes which call gets id 1 and
    // which id 2. The keys are in alphabetical order because nlohmann's json sorts them.
    EXPECT_EQ(p.read_line(), R"({"id":1,"jsonrpc":"2.0","method":"startLink","params":{}})");
    auto second = std::async(std::launch::async, [&] {
        return signal_rpc_call(*p.d, "send", json{{"message", "x"}}, 5s);
    });
    EXPECT_EQ(p.read_line(),
              R"({"id":2,"jsonrpc":"2.0","method":"send","params":{"message":"x"}})");
    // An unknown id and a line that is not JSON are passed over without ending the link, and a
    // carriage return before the newline does no harm. The replies come in reverse order, so each
    // call can only get its own by matching the id.
    p.write("{\"id\":99,\"result\":0}\nnoise\n{\"id\":2,\"result\":\"two\"}\r\n");
    p.write("{\"id\":1,\"error\":{\"message\":\"one failed\"}}\n");
    EXPECT_EQ(second.get().value(), json("two"));
    EXPECT_EQ(first.get().error(), "one failed");
}

TEST(SignalLink, LateReplyStopAndErrorTail) {
    PairedDaemon p;
    // Nobody answers, so the call gives up after 100 ms. Its request line stays unread in the
    // socket until later in the test.
    auto late = signal_rpc_call(*p.d, "send", json::object(), 100ms);
    EXPECT_EQ(late.error(), kSignalTimedOut);
    p.write("{\"id\":1,\"result\":1}\n");  // after the time-out: dropped
    {
        // The link's reader works on the same entries from another thread, hence the lock. A call
        // that timed out must have taken its own entry away.
        std::lock_guard lock(p.d->pending_mu);
        EXPECT_TRUE(p.d->pending.empty());
    }
    // The error stands in the middle, so the result below shows that the tail is searched for an
    // error line and its last line is not simply taken.
    for (const char* l : {"starting", "java.lang.Exception: no account", "shutting down"})
        p.d->push_tail(l);
    // Two lines are read after this: the unread request of the timed-out call, then the one from
    // this call. Only then is the link broken, so the call is already waiting at that moment.
    auto waiting = std::async(std::launch::async,
                              [&] { return signal_rpc_call(*p.d, "send", json::object(), 5s); });
    (void)p.read_line();
    (void)p.read_line();
    p.write("\xff\xfe\n");  // not UTF-8: the link ends
    EXPECT_EQ(waiting.get().error(), "java.lang.Exception: no account");
    EXPECT_TRUE(p.d->stop_signal.cancelled());
    // A call made after the stop gets the fixed text, not the error line that the waiting call
    // received.
    EXPECT_EQ(signal_rpc_call(*p.d, "send", json::object(), 5s).error(), kSignalCliStopped);
}

TEST(SignalLink, ACallRegisteringAsTheLinkEndsIsClosedAtOnce) {
    // The reader drained the pending calls and closed the link between the call's look at
    // the stop signal and its registration: it must not wait out its 60 s.
    SignalDaemon d;
    // No socket is attached, so no reader can answer or end the call; its error text has to come
    // from this tail line.
    d.push_tail("ERROR Connection closed");
    {
        // Only closed is set and stop_signal is left alone, so the call passes its first look and
        // meets the closed link when it registers.
        std::lock_guard lock(d.pending_mu);
        d.closed = true;
    }
    auto call = std::async(std::launch::async,
                           [&] { return signal_rpc_call(d, "send", json::object(), 60s); });
    // Waiting 10 s against the call's own 60 s tells a call that was turned away from one that is
    // merely waiting for its time-out.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get().error(), "ERROR Connection closed");
    // The refused call must leave no entry behind, as no reader would ever remove it.
    std::lock_guard lock(d.pending_mu);
    EXPECT_TRUE(d.pending.empty());
}

TEST(SignalLink, TailKeepsFortyLinesAndSentKeepsTwoHundred) {
    SignalDaemon d;
    for (int i = 1; i <= 41; ++i) d.push_tail("line " + std::to_string(i));
    EXPECT_EQ(d.stderr_tail.size(), 40u);
    EXPECT_EQ(d.stderr_tail.front(), "line 2");
    // Other tests in the same process may have recorded timestamps already, so the loop and the
    // expected value both allow for them. Starting from none, i runs from 0 to 200 and the last
    // value recorded is -205, which must be at the back of the 200 kept.
    auto before = copy_signal_sent().size();
    for (int i = 0; i < 201 + int(before); ++i) record_signal_sent(-5 - i);
    auto sent = copy_signal_sent();
    EXPECT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent.back(), -5 - (200 + int(before)));
}

// Wraps a message from Bob the way a received one looks. The keys in extra are merged into the
// envelope and replace those of the same name.
json envelope(json extra) {
    json e{{"sourceNumber", "+15550002222"}, {"sourceUuid", "uuid-bob"}, {"sourceName", "Bob"}};
    e.update(extra);
    return json{{"method", "receive"}, {"params", {{"envelope", e}}}};
}

TEST(SignalReceive, FilterTable) {
    json data{{"dataMessage", {{"message", "  hi  "}}}};
    // A message the account wrote to itself on another device: the destination number equals the
    // source number. The timestamp 77 is what the echo check compares with the sent list.
    json note{
        {"sourceNumber", "+15550001111"},
        {"sourceUuid", "uuid-me"},
        {"sourceName", "Me"},
        {"syncMessage",
         {{"sentMessage",
           {{"destinationNumber", "+15550001111"}, {"timestamp", 77}, {"message", " /pair 1 "}}}}}};
    auto note_n = json{{"method", "receive"}, {"params", {{"envelope", note}}}};
    struct Case {
        json n;
        std::vector<std::int64_t> sent;
        const char* chat;  // null: ignored
        const char* user;
        const char* name;
        const char* text;
    };
    // Each variant removes or changes one sender field to show the order of choice. The chat is
    // the number, then a source that starts with a plus, then the uuid; the user is the uuid, then
    // the number; the name falls back to the chat id.
    json no_number = envelope(data);
    no_number["params"]["envelope"].erase("sourceNumber");
    json plus_source = no_number;
    plus_source["params"]["envelope"]["source"] = "+15550002222";
    json plain_source = no_number;
    plain_source["params"]["envelope"]["source"] = "bob";
    json nameless = envelope(data);
    nameless["params"]["envelope"].erase("sourceName");
    json only_uuid = nameless;
    only_uuid["params"]["envelope"].erase("sourceNumber");
    json only_number = envelope(data);
    only_number["params"]["envelope"].erase("sourceUuid");
    json to_other = note_n;
    // A synced message to somebody else is the account's own outgoing post, not a note to self,
    // and is ignored.
    to_other["params"]["envelope"]["syncMessage"]["sentMessage"]["destinationNumber"] = "+1999";
    // The group data message decides here, although the note beside it would be accepted alone.
    json both = note_n;
    both["params"]["envelope"]["dataMessage"] = json{{"groupV2", {}}, {"message", "x"}};
    // A blank message is delivered with empty text, but a data message without a message key is
    // ignored. Either group key is enough to ignore a message, whatever its value. The note to
    // self is dropped once 77 is in the sent list, so the gateway does not answer its own
    // messages. The last row names no sender and is ignored.
    const Case cases[] = {
        {envelope(data), {}, "+15550002222", "uuid-bob", "Bob", "hi"},
        {plus_source, {}, "+15550002222", "uuid-bob", "Bob", "hi"},
        {plain_source, {}, "uuid-bob", "uuid-bob", "Bob", "hi"},
        {nameless, {}, "+15550002222", "uuid-bob", "+15550002222", "hi"},
        {only_uuid, {}, "uuid-bob", "uuid-bob", "uuid-bob", "hi"},
        {only_number, {}, "+15550002222", "+15550002222", "Bob", "hi"},
        {envelope({{"dataMessage", {{"message", "   "}}}}),
         {},
         "+15550002222",
         "uuid-bob",
         "Bob",
         ""},
        {envelope({{"dataMessage", {{"groupV2", {}}, {"message", "x"}}}}), {}, nullptr},
        {envelope({{"dataMessage", {{"groupInfo", 1}, {"message", "x"}}}}), {}, nullptr},
        {envelope({{"dataMessage", {{"attachments", json::array()}}}}), {}, nullptr},
        {note_n, {}, "self", "uuid-me", "Me (you)", "/pair 1"},
        {note_n, {5, 77}, nullptr},
        {to_other, {}, nullptr},
        {both, {}, nullptr},
        {json{{"method", "receipt"}, {"params", note_n["params"]}}, {}, nullptr},
        {json{{"method", "receive"},
              {"params", {{"envelope", {{"dataMessage", {{"message", "x"}}}}}}}},
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        auto m = read_signal_notification(c.n, c.sent);
        // Rows that expect nothing leave the later fields null, so they must not be compared.
        if (!c.chat) {
            EXPECT_FALSE(m) << c.n.dump();
            continue;
        }
        ASSERT_TRUE(m) << c.n.dump();
        EXPECT_EQ(m->chat_id, c.chat) << c.n.dump();
        EXPECT_EQ(m->user_id, c.user) << c.n.dump();
        EXPECT_EQ(m->sender_name, c.name) << c.n.dump();
        EXPECT_EQ(m->text, c.text) << c.n.dump();
        EXPECT_TRUE(m->is_direct);
        // Wrapping the chat in std::string compares the characters and not the two pointers.
        EXPECT_EQ(m->title, std::string(c.chat) == "self" ? "Note to Self" : c.name);
    }
}

TEST(SignalSend, Recipients) {
    EXPECT_EQ(*signal_send_params("self", "x"), (json{{"noteToSelf", true}, {"message", "x"}}));
    EXPECT_EQ(*signal_send_params("+1234", "x"),
              (json{{"recipient", json::array({"+1234"})}, {"message", "x"}}));
    // A uuid is accepted in either letter case.
    for (const char* ok :
         {"0f0e5b36-8c2b-4a43-9f4c-6a3f7d2c1b00", "0F0E5B36-8C2B-4A43-9F4C-6A3F7D2C1B00"})
        EXPECT_TRUE(signal_send_params(ok, "x")) << ok;
    // "+12" is too short where "+1234" passes, and the uuid has 11 digits in its last group
    // instead of 12. An empty recipient is refused as well.
    for (const char* bad : {"", "+12", "+12 34", "0f0e5b36-8c2b-4a43-9f4c-6a3f7d2c1b0", "bob"})
        EXPECT_FALSE(signal_send_params(bad, "x")) << bad;
}

// The random name keeps test runs from sharing a folder, and the destructor removes everything
// below it.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("vsig-" + util::uuid_v4());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    void file(const fs::path& rel) {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << "x";
    }
};

TEST(SignalFind, DepthsAndOrder) {
    TempDir t;
    // This file lies five folders down, so a limit of 5 finds it and a limit of 4 does not. The
    // one under z is seven down and out of reach of both.
    t.file("a/b/c/d/e/java");
    t.file("z/a/b/c/d/e/f/java");
    fs::create_directories(t.path / "dir/java");  // a folder is never the answer
    EXPECT_EQ(find_file_below(t.path, "java", 5), t.path / "a/b/c/d/e/java");
    EXPECT_FALSE(find_file_below(t.path, "java", 4));
    // With matches at three depths the shallowest wins: the file in the start folder itself comes
    // before q/java and the deep one.
    t.file("q/java");
    t.file("java");
    EXPECT_EQ(find_file_below(t.path, "java", 5), t.path / "java");
    t.file("Java.exe");
    EXPECT_FALSE(find_file_below(t.path / "dir", "java", 3));

    TempDir d;
    fs::create_directories(d.path / "x/y/lib");
    fs::create_directories(d.path / "p/q/r/lib");
    d.file("lib2/lib");  // a file named lib is never the answer
    // The limit counts the folders in between: x and y make two. Seen from p, the folders q and r
    // also make two, so a limit of 1 fails.
    EXPECT_EQ(find_dir_below(d.path, "lib", 2), d.path / "x/y/lib");
    EXPECT_FALSE(find_dir_below(d.path / "p", "lib", 1));
    EXPECT_FALSE(find_dir_below(d.path / "lib2", "lib", 2));
}

TEST(SignalInstall, PickJavaPackage) {
    // The first entry has the wrong ending and the second a link that is not text, so both are
    // passed over. The third and fourth are both usable, and the earlier one is taken.
    json answer = json::array({
        json{{"binary", {{"package", {{"name", "a.zip"}, {"link", "z"}, {"checksum", "AA"}}}}}},
        json{{"binary", {{"package", {{"name", "b.tar.gz"}, {"link", 5}, {"checksum", "BB"}}}}}},
        json{{"binary",
              {{"package", {{"name", "c.tar.gz"}, {"link", "l"}, {"checksum", "ABCDEF"}}}}}},
        json{{"binary", {{"package", {{"name", "d.tar.gz"}, {"link", "m"}, {"checksum", "11"}}}}}},
    });
    auto p = pick_java_package(answer, ".tar.gz");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->link, "l");
    // The checksum is turned to lower case so that it can be compared with a computed digest as
    // plain text.
    EXPECT_EQ(p->checksum, "abcdef");
    // An answer that is not an array yields nothing. The ending is matched with its case, so
    // ".TAR.GZ" finds none of the entries.
    EXPECT_FALSE(pick_java_package(json::object(), ".tar.gz"));
    EXPECT_FALSE(pick_java_package(answer, ".TAR.GZ"));
}

TEST(SignalInstall, PickSignalCliAsset) {
    // Both leading v's are removed from the tag, and the asset's name must then contain exactly
    // that version. The Linux build and the bare number in the list are skipped.
    auto release = [](json assets) { return json{{"tag_name", "vv0.13.22"}, {"assets", assets}}; };
    auto got = pick_signal_cli_asset(release(json::array(
        {json{{"name", "signal-cli-0.13.22-Linux.tar.gz"}, {"browser_download_url", "n"}}, 5,
         json{{"name", "signal-cli-0.13.22.tar.gz"}, {"browser_download_url", "u"}}})));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, "0.13.22");
    EXPECT_EQ(got->url, "u");
    // The first match decides, even when a later one has a URL.
    EXPECT_FALSE(pick_signal_cli_asset(release(json::array(
        {json{{"name", "signal-cli-0.13.22.tar.gz"}},
         json{{"name", "signal-cli-0.13.22.tar.gz"}, {"browser_download_url", "u"}}}))));
    // Nothing is picked from an empty asset list, nor from a release without a tag, which leaves
    // no version to look for.
    EXPECT_FALSE(pick_signal_cli_asset(release(json::array())));
    EXPECT_FALSE(pick_signal_cli_asset(json{{"assets", json::array()}}));
}

TEST(SignalInstall, TheAssetsDigestIsItsChecksum) {
    // 2 and 62 characters make the 64 hex digits of a SHA-256. Below, substr(1) leaves 63, and
    // adding "g" restores the length but not the hex.
    const std::string hex = "0f" + std::string(62, 'a');
    const std::pair<json, std::string> cases[] = {
        {"sha256:" + hex, hex},
        {"SHA256:0F" + std::string(62, 'A'), hex},  // GitHub writes lower case; case is no matter
        {nullptr, ""},                              // no "digest" member
        {"sha512:" + hex, ""},                      // another kind checks nothing here
        {"sha256:" + hex.substr(1), ""},            // 63 digits
        {"sha256:" + hex.substr(1) + "g", ""},
        {"sha256:", ""},
        {json(5), ""},
    };
    for (const auto& [digest, want] : cases) {
        json asset = {{"name", "signal-cli-0.13.22.tar.gz"}, {"browser_download_url", "u"}};
        // A null row leaves the key out altogether.
        if (!digest.is_null()) asset["digest"] = digest;
        auto got = pick_signal_cli_asset(json{{"tag_name", "v0.13.22"}, {"assets", {asset}}});
        // An unusable digest does not stop the asset from being picked. It only leaves sha256
        // empty, so whoever uses the asset must treat an empty value as nothing to check against.
        ASSERT_TRUE(got) << digest;
        EXPECT_EQ(got->sha256, want) << digest;
    }
}

}  // namespace
}  // namespace vantrel::gateway
