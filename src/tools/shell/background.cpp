#include "tools/shell/background.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bg_notifier.hpp"
#include "core/locked.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "rt/task.hpp"
#include "tools/shell/shell_command.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::shell {
namespace {

bool is_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

struct Output {
    std::string text;
    std::uint64_t dropped = 0;  // bytes cut from the front so far
};

struct Exit {
    int code = -1;
    std::int64_t ended_at = 0;
};

// What an entry shares with the task that follows its process.
struct Shared {
    core::Locked<Output> output;
    core::Locked<std::optional<Exit>> exit;
    rt::CancelToken cancel;  // at exit: stops the process with its tree, for good

    std::mutex mu;
    std::condition_variable cv;
    // Cancelled to ask the follower to stop the tree; a new one after each stop that left
    // something running, so a later request can ask again.
    rt::CancelToken stop = cancel.child();  // guarded by mu
    unsigned stops_asked = 0;               // guarded by mu
    unsigned stops_done = 0;                // guarded by mu: requests the follower acted on
    std::vector<std::string> left;          // guarded by mu: what ran on after the last stop
    bool killed = false;  // guarded by mu; set once a stop request reached the tree
    bool done = false;    // guarded by mu; set once the process is reaped
};

struct Entry {
    std::string command;
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    std::optional<std::uint32_t> pid;
    std::shared_ptr<Shared> shared;
    std::int64_t started_at = 0;
    // Bytes of the output reported by shell_output, counted from the very first byte
    // (dropped ones included), so text cut from the front does not hide newer text.
    std::uint64_t read_pos = 0;
};

using Registry = std::map<std::string, Entry>;

// Every process whose task still follows it, in the registry or no longer (pruned or
// dismissed while what it started still writes to its pipes), so the exit sweep reaches all.
core::Locked<std::vector<std::shared_ptr<Shared>>>& followed() {
    static core::Locked<std::vector<std::shared_ptr<Shared>>> list;
    return list;
}

void unfollow(const std::shared_ptr<Shared>& sh) {
    if (auto g = followed().lock()) std::erase(**g, sh);
}

core::Locked<Registry>& registry() {
    static core::Locked<Registry> r;
    return r;
}

// Appends captured lines and drops the oldest text beyond the limit, on a character
// boundary.
void append_output(Shared& sh, std::string_view add) {
    if (add.empty()) return;
    auto g = sh.output.lock();
    if (!g) return;
    Output& o = **g;
    o.text.append(add);
    if (o.text.size() <= kOutputMax) return;
    std::size_t cut = o.text.size() - kOutputMax;
    while (cut < o.text.size() && is_continuation(static_cast<unsigned char>(o.text[cut]))) ++cut;
    o.text.erase(0, cut);
    o.dropped += cut;
}

// Splits one stream into lines ("\r\n" or "\n") and appends "<prefix><line>\n" for each.
// A line that is not UTF-8 ends the capture of this stream.
class LineSink {
  public:
    explicit LineSink(std::string prefix) : prefix_(std::move(prefix)) {}

    void feed(Shared& sh, std::string_view bytes) {
        if (dead_) return;
        std::size_t scan = partial_.size();
        partial_.append(bytes);
        std::string batch;
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial_.find('\n', scan)) != std::string::npos;
             scan = start = nl + 1) {
            std::string_view line(partial_.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!add_line(batch, line)) break;
        }
        append_output(sh, batch);
        if (dead_) {
            partial_.clear();
            return;
        }
        partial_.erase(0, start);
        // A line longer than the kept output can only keep its end.
        if (partial_.size() > 2 * kOutputMax) {
            std::size_t cut = partial_.size() - kOutputMax;
            while (cut < partial_.size() &&
                   is_continuation(static_cast<unsigned char>(partial_[cut])))
                ++cut;
            partial_.erase(0, cut);
        }
    }

    void finish(Shared& sh) {
        if (dead_ || partial_.empty()) return;
        std::string batch;
        std::string_view line(partial_);
        if (line.back() == '\r') line.remove_suffix(1);
        add_line(batch, line);
        append_output(sh, batch);
        partial_.clear();
    }

  private:
    bool add_line(std::string& batch, std::string_view line) {
        if (!util::utf8_valid(line)) {
            dead_ = true;
            return false;
        }
        batch.append(prefix_).append(line).push_back('\n');
        return true;
    }

    std::string prefix_;
    std::string partial_;
    bool dead_ = false;
};

void record_exit(Shared& sh, int code) {
    if (auto g = sh.exit.lock()) **g = Exit{code, util::now_ms()};
    core::notify_bg_change();
}

bool has_ended(Shared& sh) {
    auto g = sh.exit.lock();
    return !g || (**g).has_value();
}

bool process_running(const Entry& e) {
    return !has_ended(*e.shared);
}

int code_of(const platform::ExitStatus& s) {
    return s.code ? *s.code : -1;
}

// "<pid> <its arguments>", the arguments cut to a readable length.
std::string describe_process(pid_t pid) {
    std::string args;
    for (const auto& a : platform::process_arguments(pid)) {
        if (!args.empty()) args.push_back(' ');
        args += a;
    }
    constexpr std::size_t kShown = 80;
    if (args.size() > kShown) args = std::string(util::utf8_cut_bytes(args, kShown)) + "\u2026";
    return std::to_string(pid) + (args.empty() ? "" : " " + args);
}

// Ends the tree on a stop request and answers what still runs of it (a process of another
// user that this one may not signal, one that cannot die yet).
std::vector<std::string> stop_tree(platform::Process& proc) {
    proc.kill_tree();
    std::vector<std::string> left;
    for (pid_t pid : proc.tree_processes()) left.push_back(describe_process(pid));
    return left;
}

// The one task of a background process: reads both pipes while its tree lives, notes the
// end, and on a stop request ends the whole tree. A command is running while any process
// of its tree lives: jobs it left running when bash ended (daemons included) keep it so, and
// its end is recorded with bash's exit code once the last of them has ended, or with -1 once
// a stop has ended them. A stop that leaves something running says so to whoever asked, and
// the entry runs on until that has ended too. Signals `done` once the process is reaped or
// handed on.
void follow_process(std::unique_ptr<platform::Process> proc, std::shared_ptr<Shared> sh) {
    LineSink out(""), err("[stderr] ");
    bool ended = false;    // no process of the tree lives any more
    bool stopped = false;  // a stop was asked (or the pipes failed): the end is -1
    unsigned acted = 0;    // the stop requests acted on
    while (true) {
        rt::CancelToken stop;
        {
            std::lock_guard lock(sh->mu);
            stop = sh->stop;
        }
        auto chunk = proc->read_until_tree_ends(rt::never(), &stop);
        if (chunk && *chunk) {
            ((*chunk)->stream == platform::OutStream::out ? out : err).feed(*sh, (*chunk)->bytes);
            continue;
        }
        if (chunk) {
            ended = true;
            break;
        }
        // Stopped (or the pipes failed, which also ends the tree).
        stopped = true;
        const bool asked = stop.cancelled();
        {
            std::lock_guard lock(sh->mu);
            acted = sh->stops_asked;
        }
        auto left = stop_tree(*proc);
        if (left.empty() || !asked || sh->cancel.cancelled()) break;
        {
            std::lock_guard lock(sh->mu);
            sh->killed = true;
            sh->stops_done = acted;
            sh->left = std::move(left);
            sh->stop = sh->cancel.child();
            // A request that came while this one was acted on asks again at once.
            if (sh->stops_asked > sh->stops_done) sh->stop.cancel();
        }
        sh->cv.notify_all();
    }
    out.finish(*sh);
    err.finish(*sh);
    if (!stopped) {
        record_exit(*sh, proc->try_wait() ? code_of(*proc->try_wait()) : -1);
        // Pipes a process outside the tree may still hold are drained, and the child reaped.
        platform::keep_process_group(std::move(*proc));
        proc.reset();
    } else {
        {
            std::lock_guard lock(sh->mu);
            sh->killed = true;
        }
        sh->cv.notify_all();
        if (!ended) (void)proc->wait(rt::after(std::chrono::seconds(5)));
        proc.reset();  // reaps
        record_exit(*sh, -1);
        sh->cancel.cancel();  // the streams handed over with the process are no longer read
    }
    unfollow(sh);
    {
        std::lock_guard lock(sh->mu);
        sh->done = true;
    }
    sh->cv.notify_all();
}

// Captures one output stream that was taken out of its process before the process came here.
void capture_stream(platform::PipeReader stream, std::shared_ptr<Shared> sh, std::string prefix) {
    LineSink sink(std::move(prefix));
    char piece[8192];
    while (true) {
        auto n = stream.read(piece, sizeof piece, rt::never(), &sh->cancel);
        if (!n || *n == 0) break;
        sink.feed(*sh, std::string_view(piece, *n));
    }
    sink.finish(*sh);
}

std::string new_id(const Registry& map) {
    while (true) {
        std::string id = "bg" + util::uuid_v4().substr(0, 8);
        if (!map.contains(id)) return id;
    }
}

std::string status_word(const Entry& e) {
    auto g = e.shared->exit.lock();
    if (!g || !(**g)) return "running";
    return "exited " + std::to_string((**g)->code);
}

// Lists a started process under a new id and follows it; streams handed over with it (a
// process that was started elsewhere) are read into its output, errors marked "[stderr] ".
std::string add_entry(Registry& map, platform::Process process,
                      std::optional<platform::PipeReader> out,
                      std::optional<platform::PipeReader> err, std::string command,
                      const std::optional<std::filesystem::path>& cwd,
                      const std::string& session_id) {
    Entry e;
    e.pid = static_cast<std::uint32_t>(process.pid());
    std::string id = new_id(map);
    e.shared = std::make_shared<Shared>();
    auto box = std::make_shared<std::unique_ptr<platform::Process>>(
        std::make_unique<platform::Process>(std::move(process)));
    if (auto f = followed().lock()) (**f).push_back(e.shared);
    const std::pair<std::optional<platform::PipeReader>*, const char*> streams[] = {
        {&out, ""}, {&err, "[stderr] "}};
    for (const auto& [stream, prefix] : streams) {
        if (!*stream) continue;
        auto held = std::make_shared<platform::PipeReader>(std::move(**stream));
        rt::spawn("bg " + id + " output", [held, sh = e.shared, p = std::string(prefix)] {
            capture_stream(std::move(*held), sh, p);
        });
    }
    rt::spawn("bg " + id, [box, sh = e.shared] { follow_process(std::move(*box), sh); });
    e.command = std::move(command);
    e.session_id = session_id;
    if (cwd) e.cwd = cwd->string();
    e.started_at = util::now_ms();
    map[id] = std::move(e);
    return id;
}

}  // namespace

std::string no_such_process(std::string_view id) {
    return "No background process " + std::string(id);
}

std::expected<std::string, std::string> start_background_shell(
    std::string command, const std::optional<std::filesystem::path>& cwd,
    const std::string& session_id) {
    std::string id;
    {
        auto g = registry().lock();
        if (!g) return std::unexpected(kRegistryUnavailable);
        Registry& map = **g;
        std::erase_if(map, [](const auto& kv) {
            const Entry& e = kv.second;
            if (process_running(e)) return false;
            auto o = e.shared->output.lock();
            return !o || e.read_pos >= (**o).dropped + (**o).text.size();
        });
        auto running = std::count_if(map.begin(), map.end(),
                                     [](const auto& kv) { return process_running(kv.second); });
        if (static_cast<std::size_t>(running) >= kMaxRunning)
            return std::unexpected(std::to_string(kMaxRunning) +
                                   " background processes are already running; stop one with "
                                   "shell_kill");

        auto spec = bash_command(command, cwd);
        if (!spec) return std::unexpected(spec.error());
        auto proc = platform::Process::spawn(*spec);
        if (!proc) return std::unexpected(failed_to_start(proc.error().message));

        id = add_entry(map, std::move(*proc), {}, {}, std::move(command), cwd, session_id);
    }
    core::notify_bg_change();
    return id;
}

std::expected<std::string, std::string> adopt_background_process(
    platform::Process process, std::optional<platform::PipeReader> out,
    std::optional<platform::PipeReader> err, std::string command,
    const std::optional<std::filesystem::path>& cwd, const std::string& session_id) {
    std::string id;
    {
        auto g = registry().lock();
        if (!g) {
            process.kill_tree();
            (void)process.wait(rt::after(std::chrono::seconds(5)));
            return std::unexpected(kRegistryUnavailable);
        }
        id = add_entry(**g, std::move(process), std::move(out), std::move(err), std::move(command),
                       cwd, session_id);
    }
    core::notify_bg_change();
    return id;
}

model::ToolOutput background_started_text(const std::expected<std::string, std::string>& r) {
    if (!r) return model::tool_error(r.error());
    return model::tool_ok("Started in the background as " + *r +
                          ". Read its output with shell_output (id " + *r +
                          "); stop it with shell_kill.");
}

model::ToolOutput shell_output(std::string_view id, bool all) {
    auto g = registry().lock();
    if (!g) return model::tool_error(kRegistryUnavailable);
    auto it = (**g).find(std::string(id));
    if (it == (**g).end()) return model::tool_error(no_such_process(id));
    Entry& e = it->second;

    Output copy;
    if (auto o = e.shared->output.lock()) copy = **o;
    const std::size_t len = copy.text.size();
    std::size_t start = 0;
    if (!all) {
        std::uint64_t rel = e.read_pos > copy.dropped ? e.read_pos - copy.dropped : 0;
        start = static_cast<std::size_t>(std::min<std::uint64_t>(rel, len));
        while (start < len && is_continuation(static_cast<unsigned char>(copy.text[start])))
            ++start;
    }
    e.read_pos = copy.dropped + len;

    std::string status;
    {
        auto x = e.shared->exit.lock();
        if (!x) return model::tool_error(kStatusUnavailable);
        const std::optional<Exit>& ended = **x;
        status = ended ? "exited with code " + std::to_string(ended->code) : "running";
    }
    std::string_view fresh = std::string_view(copy.text).substr(start);
    std::string body = util::trim(fresh).empty() ? kNoNewOutput : cap_output(fresh);
    return model::tool_ok("[" + std::string(id) + "] " + e.command + " (" + status + ")\n" + body);
}

model::ToolOutput list_background_processes() {
    auto g = registry().lock();
    if (!g) return model::tool_ok(kRegistryUnavailable);
    if ((**g).empty()) return model::tool_ok(kNoBackgroundProcesses);
    std::vector<std::string> lines;
    for (const auto& [id, e] : **g)
        lines.push_back(id + " | " + status_word(e) + " | " + e.command);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& l : lines) {
        if (!text.empty()) text.push_back('\n');
        text += l;
    }
    return model::tool_ok(std::move(text));
}

Result<std::string> stop_background_process(std::string_view id, const rt::CancelToken* cancel) {
    std::shared_ptr<Shared> sh;
    std::string named;
    {
        auto g = registry().lock();
        if (!g) return fail(AppError::not_found(kRegistryUnavailable));
        auto it = (**g).find(std::string(id));
        if (it == (**g).end()) return fail(AppError::not_found(no_such_process(id)));
        sh = it->second.shared;
        named = std::string(id) + " (" + it->second.command + ")";
    }
    // Asked with no lock of the registry held: the stop takes a moment, and the list, the
    // output and other stops go on meanwhile.
    const std::string stopping = "Stopping " + named;
    if (has_ended(*sh)) return stopping;
    unsigned mine;
    {
        std::lock_guard lock(sh->mu);
        mine = ++sh->stops_asked;
        sh->stop.cancel();
    }
    rt::CancelRegistration woken;
    if (cancel)
        woken = cancel->on_cancel([sh] {
            std::lock_guard lock(sh->mu);
            sh->cv.notify_all();
        });
    std::vector<std::string> left;
    {
        std::unique_lock lock(sh->mu);
        sh->cv.wait_until(lock, rt::after(kStopWait), [&] {
            return sh->done || sh->stops_done >= mine || (cancel && cancel->cancelled());
        });
        if (!sh->done && sh->stops_done >= mine) left = sh->left;
    }
    if (has_ended(*sh)) return stopping;
    if (cancel && cancel->cancelled()) return fail(AppError::cancelled());
    if (left.empty())
        return fail(AppError::make(
            kStillRunningCode,
            "Could not stop " + named + " within " + std::to_string(kStopWait.count()) + " s",
            409));
    std::string text = "Could not stop " + named + ": still running: ";
    constexpr std::size_t kNamed = 10;
    for (std::size_t i = 0; i < left.size() && i < kNamed; ++i) text += (i ? ", " : "") + left[i];
    if (left.size() > kNamed) text += " and " + std::to_string(left.size() - kNamed) + " more";
    return fail(AppError::make(kStillRunningCode, text, 409));
}

model::ToolOutput shell_kill(std::string_view id, const rt::CancelToken* cancel) {
    auto r = stop_background_process(id, cancel);
    if (!r)
        return model::tool_error(r.error().code == "CANCELLED" ? kCancelled : r.error().message);
    return model::tool_ok(*r);
}

std::string bg_list_text() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::pair<std::int64_t, nlohmann::ordered_json>> rows;
    if (auto g = registry().lock()) {
        for (const auto& [id, e] : **g) {
            nlohmann::ordered_json row;
            row["id"] = id;
            row["command"] = e.command;
            row["sessionId"] = e.session_id ? nlohmann::ordered_json(*e.session_id) : nullptr;
            row["cwd"] = e.cwd ? nlohmann::ordered_json(*e.cwd) : nullptr;
            row["startedAt"] = e.started_at;
            std::optional<Exit> x;
            if (auto xg = e.shared->exit.lock()) x = **xg;
            row["running"] = !x.has_value();
            row["exitCode"] = x ? nlohmann::ordered_json(x->code) : nullptr;
            row["endedAt"] = x ? nlohmann::ordered_json(x->ended_at) : nullptr;
            rows.emplace_back(e.started_at, std::move(row));
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, row] : rows) list.push_back(std::move(row));
    return list.dump();
}

Result<std::string> bg_output(std::string_view id) {
    auto g = registry().lock();
    if (!g) return fail(AppError::not_found(kRegistryUnavailable));
    auto it = (**g).find(std::string(id));
    if (it == (**g).end()) return fail(AppError::not_found(no_such_process(id)));
    std::string text;
    if (auto o = it->second.shared->output.lock()) text = (**o).text;
    if (text.size() <= kOutputTailMax) return text;
    std::size_t start = text.size() - kOutputTailMax;
    while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

Status bg_kill(std::string_view id, const rt::CancelToken* quit) {
    VTRY_VOID(stop_background_process(id, quit));
    return {};
}

Status bg_dismiss(std::string_view id) {
    {
        // Every refusal of a dismissal answers BG_RUNNING 409, an unknown id and an
        // unusable registry included (reading or stopping that id answers NOT_FOUND).
        auto refused = [](std::string text) {
            return fail(AppError::make(kStillRunningCode, std::move(text), 409));
        };
        auto g = registry().lock();
        if (!g) return refused(kRegistryUnavailable);
        auto it = (**g).find(std::string(id));
        if (it == (**g).end()) return refused(no_such_process(id));
        if (process_running(it->second))
            return refused(std::string(id) + " is still running; stop it first");
        (**g).erase(it);
    }
    core::notify_bg_change();
    return {};
}

void stop_all_background_processes(std::chrono::milliseconds limit) {
    const auto deadline = rt::after(limit);
    auto g = registry().lock();
    std::vector<std::shared_ptr<Shared>> all;
    if (g)
        for (auto& [id, e] : **g) all.push_back(e.shared);
    if (auto f = followed().lock()) {
        for (auto& sh : **f)
            if (std::find(all.begin(), all.end(), sh) == all.end()) all.push_back(sh);
    }
    for (auto& sh : all) sh->cancel.cancel();
    for (auto& sh : all) {
        std::unique_lock lock(sh->mu);
        sh->cv.wait_until(lock, deadline, [&] { return sh->done; });
    }
    // Past the limit, still wait until every tree has at least been sent its kill (a
    // bounded step), so none outlives the program on a slow machine.
    for (auto& sh : all) {
        std::unique_lock lock(sh->mu);
        sh->cv.wait_until(lock, rt::after(std::chrono::seconds(10)),
                          [&] { return sh->done || sh->killed; });
    }
    // What ended commands (foreground ones too) left running.
    platform::kill_kept_process_groups();
}

}  // namespace vantrel::tools::shell
