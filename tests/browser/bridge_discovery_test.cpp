// control.json and control.token as the companion browser leaves them, read from temp
// XDG folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "browser/bridge_discovery.hpp"
#include "util/random.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = BridgeUnavailable::Kind;

// Sets an environment variable for the test's lifetime.
class EnvVar {
  public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment. Passing nullopt unsets the variable instead of
    // setting it to an empty string.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back what the constructor found, so objects can nest: an inner EnvVar for XDG_DATA_HOME
    // gives the fixture's temp path back when its block ends.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the uses here pass string
    // literals.
    const char* name_;
    // Empty means the variable was not set at all, which the destructor restores with unsetenv.
    std::optional<std::string> old_;
};

class BridgeDiscovery : public ::testing::Test {
  protected:
    // root_ has to be declared before data_ and run_, since both are built from it. Each test gets
    // its own folder through the fresh UUID.
    BridgeDiscovery()
        : root_(fs::temp_directory_path() / ("vantrel-discovery-" + util::uuid_v4())),
          data_("XDG_DATA_HOME", (root_ / "data").string()),
          run_("XDG_RUNTIME_DIR", (root_ / "run").string()) {
        // Only the data folder is created. The run folder stays absent, and control() is accepted
        // all the same, so reading the control file does not need a live socket.
        fs::create_directories(dir());
        state_.log = [this](const std::string& line) { logged_.push_back(line); };
    }
    // Runs before the members are destroyed, so the folder goes first and the two environment
    // variables are restored after it.
    ~BridgeDiscovery() override { fs::remove_all(root_); }

    fs::path dir() const { return root_ / "data" / "Quorvane" / "Browser"; }
    std::string channel() const {
        return (root_ / "run").string() + "/quorvane-browser-" + std::to_string(::getuid());
    }
    // Uses this test's own pid, a process sure to be alive, so that each test can spoil one field
    // and know the refusal comes from it.
    json control() const {
        return {{"pid", ::getpid()}, {"version", "9.1"}, {"protocol", 1}, {"channel", channel()}};
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. Binary mode keeps bytes such as "\r\n" as given.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir() / name, std::ios::binary | std::ios::trunc) << text;
    }
    // Reads the file afresh on each call; nullopt means it was accepted. A refusal may also log
    // through state_, so the number of calls matters to checks on logged_.
    std::optional<Kind> reason() {
        auto r = read_control_file(state_);
        if (r) return std::nullopt;
        return r.error().kind;
    }

    fs::path root_;
    EnvVar data_;
    EnvVar run_;
    BridgeState state_;
    std::vector<std::string> logged_;
};

TEST(BridgeControlFile, Forms) {
    const std::string ch = "/run/user/1/quorvane-browser-1";
    struct Case {
        std::string text;
        bool ok;
    };
    // An array holds four to six values, with the start time fifth and the device id sixth.
    // Unknown keys pass but a repeated key fails. The pid must fit in 32 unsigned bits, so
    // 4294967296 is one too large. A null is accepted for deviceId but not for startedAt.
    const std::vector<Case> cases = {
        {R"({"pid":5,"version":"1","protocol":1,"channel":"c"})", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         R"({"pid":5,"version":"1","protocol":1,"channel":"c"})",
         true},
        {R"({"pid":5,"version":"1","protocol":1,"channel":"c"}  )"
         "\n",
         true},
        {R"({"pid":5,"version":"1","protocol":1,"channel":"c"} x)", false},
        {R"([5,"1",1,"c"])", true},
        {R"([5,"1",1,"c","2025"])", true},
        {R"([5,"1",1,"c","2025",null])", true},
        {R"([5,"1",1])", false},
        {R"([5,"1",1,"c","2025",null,7])", false},
        {R"({"pid":5,"version":"1","protocol":1,"channel":"c","startedAt":null})", false},
        {R"({"pid":5,"version":"1","protocol":1,"channel":"c","deviceId":null,"extra":[1]})", true},
        {R"({"pid":-1,"version":"1","protocol":1,"channel":"c"})", false},
        {R"({"pid":1.5,"version":"1","protocol":1,"channel":"c"})", false},
        {R"({"pid":4294967296,"version":"1","protocol":1,"channel":"c"})", false},
        {R"({"pid":5,"pid":6,"version":"1","protocol":1,"channel":"c"})", false},
        {R"({"version":"1","protocol":1,"channel":"c"})", false},
        {R"("just text")", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_control_file(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text << " -> " << (parsed ? "ok" : parsed.error());
    }
    auto array = parse_control_file(R"([7,"2.0",1,"c"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->pid, 7u);
    EXPECT_EQ(array->started_at, "");
    EXPECT_EQ(array->device_id, std::nullopt);
    auto missing = parse_control_file(R"({"version":"1","protocol":1,"channel":"c"})");
    EXPECT_EQ(missing.error(), "missing field `pid`");
    // The text is seven characters long, so the parser reports the missing value at column 8.
    EXPECT_NE(parse_control_file("{\"pid\":").error().find("line 1, column 8"), std::string::npos);
}

TEST_F(BridgeDiscovery, ReasonsAndTheirLogLines) {
    EXPECT_EQ(reason(), Kind::NotRunning);
    {
        // A relative XDG path does not count, and with HOME unset there is nothing to fall back
        // on.
        EnvVar no_xdg("XDG_DATA_HOME", "relative/path");
        EnvVar no_home("HOME", std::nullopt);
        EXPECT_EQ(reason(), Kind::NoDataDir);
    }
    // The baseline: an unspoiled file is accepted, so the refusals below come from the field each
    // one changes.
    write("control.json", control().dump());
    EXPECT_EQ(reason(), std::nullopt);

    json c = control();
    for (std::uint64_t pid : {0ull, 4294967295ull}) {  // kill() would read -1 as "every process"
        c["pid"] = pid;
        write("control.json", c.dump());
        EXPECT_EQ(reason(), Kind::Dead) << pid;
    }

    // An exited child not yet reaped is no companion browser.
    const pid_t zombie = ::fork();
    // _exit leaves the child without running the test program's exit handlers or flushing its
    // copied buffers.
    if (zombie == 0) ::_exit(0);
    c["pid"] = zombie;
    write("control.json", c.dump());
    siginfo_t info{};
    // Waits until the child has exited but leaves it unreaped. Its pid still exists and would
    // answer kill(pid, 0), so a bare existence check would take it for a running browser.
    ASSERT_EQ(::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);  // exited, still a zombie
    EXPECT_EQ(reason(), Kind::Dead);
    ::waitpid(zombie, nullptr, 0);

    // A trailing slash, an extra digit, another folder and a change of case are each refused, so
    // the path has to match exactly.
    for (const std::string& bad :
         {channel() + "/", channel() + "0", std::string("/tmp/quorvane-browser-1"),
          (root_ / "run").string() + "/QUORVANE-browser-" + std::to_string(::getuid())}) {
        // Starts from a good file again, since c still carries the zombie's pid.
        c = control();
        c["channel"] = bad;
        write("control.json", c.dump());
        EXPECT_EQ(reason(), Kind::BadChannel) << bad;
    }
    // Four refusals in a row give one line, and the NotRunning, NoDataDir and Dead results before
    // them gave none.
    EXPECT_EQ(logged_,
              std::vector<std::string>{"quorvane-browser bridge: not using Quorvane Browser "
                                       "(BadChannel); falling back to the built-in browser"});

    logged_.clear();
    c = control();
    c["protocol"] = 2;
    write("control.json", c.dump());
    EXPECT_EQ(reason(), Kind::ProtocolMismatch);
    EXPECT_EQ(reason(), Kind::ProtocolMismatch);
    write("control.json", "{\"pid\":\"x\"}");
    EXPECT_EQ(reason(), Kind::Invalid);
    write("control.json", c.dump());
    // The same reason is logged again because Invalid came between. Only a repeat of the latest
    // reason is held back, so four reads give three lines.
    EXPECT_EQ(reason(), Kind::ProtocolMismatch);
    ASSERT_EQ(logged_.size(), 3u);
    EXPECT_EQ(logged_[0],
              "quorvane-browser bridge: not using Quorvane Browser (ProtocolMismatch(2)); falling "
              "back to the built-in browser");
    EXPECT_EQ(logged_[1],
              "quorvane-browser bridge: not using Quorvane Browser (Invalid(\"invalid type: string "
              "\\\"x\\\", expected u32 for `pid`\")); falling back to the built-in browser");

    // Ordinary states are never logged.
    logged_.clear();
    fs::remove(dir() / "control.json");
    EXPECT_EQ(reason(), Kind::NotRunning);
    EXPECT_TRUE(logged_.empty());
}

TEST_F(BridgeDiscovery, TokenAndDeviceId) {
    // rfind with position 0 tests for a prefix, which leaves the system's own error text free to
    // vary.
    EXPECT_EQ(read_control_token(state_).error().rfind("cannot read control.token: ", 0), 0u);
    write("control.token", "   tok-123\r\n");
    EXPECT_EQ(read_control_token(state_), "tok-123");

    json c = control();
    c["deviceId"] = "dev-42";
    write("control.json", c.dump());
    // Takes no state: it finds the file through the XDG_DATA_HOME that the fixture set.
    EXPECT_EQ(linked_browser_device_id(), "dev-42");
    // A badly formed id counts as no id, not as an error: a space, an empty string and 65
    // characters each give nullopt, just like null.
    for (const json& bad :
         {json("has space"), json(""), json(std::string(65, 'd')), json(nullptr)}) {
        c["deviceId"] = bad;
        write("control.json", c.dump());
        EXPECT_EQ(linked_browser_device_id(), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace vantrel::browser
