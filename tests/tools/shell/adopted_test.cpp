// A process started elsewhere and handed to the background registry (a coding CLI that runs
// on after its answer): listed under its session, its output captured from where its reader
// stopped, and stopped with its whole tree by bg_kill. Against a real bash process tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "tools/shell/background.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel::tools::shell {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

std::optional<nlohmann::json> listed(const std::string& id) {
    for (const auto& p : nlohmann::json::parse(bg_list_text()))
        if (p["id"] == id) return p;
    return std::nullopt;
}

TEST(AdoptedProcess, IsListedReadAndStoppedWithItsTree) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-adopted-" + util::uuid_v4());
    fs::create_directories(dir);
    const fs::path pidfile = dir / "task.pid";
    platform::ProcessSpec spec;
    spec.argv = {"bash", "-c",
                 "echo seen-before; setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " +
                     pidfile.string() + "; until [ -e " + (dir / "go").string() +
                     " ]; do sleep 0.02; done; echo later; until [ -e " + (dir / "go2").string() +
                     " ]; do sleep 0.02; done; echo trouble >&2; exec sleep 300"};
    auto proc = platform::Process::spawn(spec);
    ASSERT_TRUE(proc) << proc.error().message;
    // Its first line was read by the one who started it; what follows belongs to the entry.
    auto first = proc->read_line(platform::OutStream::out, rt::after(std::chrono::seconds(10)));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "seen-before");
    const pid_t pid = proc->pid();
    auto out = proc->take_stream(platform::OutStream::out);
    auto err = proc->take_stream(platform::OutStream::err);

    auto id = adopt_background_process(std::move(*proc), std::move(out), std::move(err),
                                       "Claude Code: npm run dev", dir, "s1");
    ASSERT_TRUE(id) << id.error();
    auto row = listed(*id);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["command"], "Claude Code: npm run dev");
    EXPECT_EQ((*row)["sessionId"], "s1");
    EXPECT_EQ((*row)["cwd"], dir.string());
    EXPECT_EQ((*row)["running"], true);
    // Its line in the list (processes that other tests left ended may be listed beside it).
    const std::string list = "\n" + list_background_processes().text;
    EXPECT_NE(list.find("\n" + *id + " | running | Claude Code: npm run dev"), std::string::npos)
        << list;

    std::ofstream(dir / "go") << "";
    EXPECT_TRUE(eventually([&] { return bg_output(*id).value_or("") == "later\n"; }))
        << bg_output(*id).value_or("");
    std::ofstream(dir / "go2") << "";
    EXPECT_TRUE(eventually([&] {
        return bg_output(*id).value_or("") == "later\n[stderr] trouble\n";
    })) << bg_output(*id).value_or("");

    pid_t task = 0;
    std::ifstream(pidfile) >> task;
    ASSERT_GT(task, 0);
    ASSERT_TRUE(testing::process_alive(task));
    ASSERT_TRUE(bg_kill(*id));
    EXPECT_TRUE(eventually([&] {
        auto r = listed(*id);
        return r && (*r)["running"] == false && (*r)["exitCode"] == -1;
    }));
    EXPECT_TRUE(
        eventually([&] { return !testing::process_alive(task) && !testing::process_alive(pid); }));
    ASSERT_TRUE(bg_dismiss(*id));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantrel::tools::shell
