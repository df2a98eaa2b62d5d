/*
 * Runs signal-cli as a child process, keeps the current one in a process-wide slot and talks
 * JSON-RPC with it over a Unix socket. A start launches the child, retries the connect until the
 * socket answers and attaches a reader task, which hands replies to waiting calls by id and
 * broadcasts notifications. A call registers its one-shot slot before it writes its line; when the
 * link ends, the reader cancels stop_signal and closes the slots still waiting. Starts and stops
 * hold start_mu throughout and take slot_mu only briefly inside it.
 */
#include "gateway/signal_daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace vantrel::gateway {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// With the default limit of 90'000 ms this pause allows about 180 connect attempts.
constexpr auto kConnectEvery = 500ms;
// Atomic because set_signal_connect_limit may change it while launch reads it on each round; a new
// limit therefore also applies to a start that is already waiting.
std::atomic<std::chrono::milliseconds::rep> g_connect_limit_ms{90'000};
// Time signal-cli has after SIGTERM before its tree is killed.
constexpr auto kTermGrace = 10s;
constexpr std::size_t kNotificationCapacity = 256;
constexpr std::size_t kSentKept = 200;

std::string os_error(int e) {
    return std::error_code(e, std::generic_category()).message();
}

// Serialises starts and stops; held across the wait for signal-cli.
std::mutex& start_mu() {
    static std::mutex m;
    return m;
}
// The slot itself, held only to look or swap, so a send never waits for a start.
std::mutex& slot_mu() {
    static std::mutex m;
    return m;
}
SignalDaemonRef& slot() {
    static SignalDaemonRef d;  // guarded by slot_mu()
    return d;
}
// Turns away starts that have not passed the check in start_signal_daemon; a start already past it
// is ended through refusal_token instead.
std::atomic<bool>& starts_refused() {
    static std::atomic<bool> refused{false};
    return refused;
}
// Cancelled by the exit, so a start that waits for signal-cli's socket gives up at once
// instead of holding the start lock, which the exit's stop takes, until its limit.
std::mutex& refusal_mu() {
    static std::mutex m;
    return m;
}
rt::CancelToken& refusal_token() {
    static rt::CancelToken t;  // guarded by refusal_mu()
    return t;
}
// Returns a copy that shares its cancelled state with the stored token: stop_signal_for_exit
// cancels through one copy what launch watches through another.
rt::CancelToken current_refusal() {
    std::lock_guard lock(refusal_mu());
    return refusal_token();
}
std::mutex& runtime_mu() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& runtime_override() {
    static std::optional<fs::path> dir;  // guarded by runtime_mu()
    return dir;
}

// Copies the override under its lock and touches the file system only afterwards. An override
// folder is made private to this user here; without one, platform::runtime_dir decides.
std::expected<fs::path, std::string> signal_runtime_dir() {
    std::optional<fs::path> dir;
    {
        std::lock_guard lock(runtime_mu());
        dir = runtime_override();
    }
    if (!dir) {
        auto base = platform::runtime_dir();
        if (!base) return std::unexpected(base.error().message);
        return *base;
    }
    if (auto made = platform::ensure_private_dir(*dir, ::getuid()); !made)
        return std::unexpected(made.error().message);
    return *dir;
}

// Two absent accounts are equal, but an absent one never equals a named one, so a daemon started
// without an account is not reused for a start with one.
bool same_account(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot; none for a
// process that is gone or a zombie.
std::optional<std::string> process_start_time(pid_t pid) {
    // A process that is gone leaves the stream unopened and the text empty, so the search for ')'
    // below fails and gives none.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name in field 2 may itself contain spaces and brackets, so only the last ')'
    // marks its end. In "7 (a) b) S 1" the state field S stands two characters after it.
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z')
        return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Counting begins at 3 because the remaining text starts with the state, which is field 3.
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return field;
    return std::nullopt;
}

// A signal-cli that a crashed run left behind would take the account's messages: the
// record names the data folder's signal-cli by pid and start time, so a reused pid is safe.
fs::path pid_record(const fs::path& runtime, const fs::path& data_dir) {
    // 16 hex digits of the folder's hash: the same data folder finds its record again after a
    // restart, while other data folders sharing the runtime folder get records of their own.
    std::string key = util::sha256_hex(data_dir.string()).substr(0, 16);
    return runtime / ("signal-cli-" + key + ".pid");
}

void end_leftover(const fs::path& record) {
    std::ifstream in(record);
    long pid = 0;
    std::string started;
    // A pid of 1 or less must not reach the kills below: kill(-1) signals every process this user
    // may signal, and kill(0) our own group.
    if (!(in >> pid >> started) || pid <= 1) {
        std::error_code ec;
        fs::remove(record, ec);
        return;
    }
    in.close();
    auto now_started = process_start_time(static_cast<pid_t>(pid));
    // Both pid and start time must match; otherwise the pid now belongs to another process and
    // only the record is removed.
    if (now_started && *now_started == started) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);  // signal-cli leads its own group
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Waits at most 100 x 20 ms, about 2 s, for the old process to go. A zombie counts as
        // gone, since process_start_time gives none for it.
        for (int i = 0; i < 100 && process_start_time(static_cast<pid_t>(pid)) == started; ++i)
            std::this_thread::sleep_for(20ms);
    }
    std::error_code ec;
    fs::remove(record, ec);
}

void write_pid_record(const fs::path& record, pid_t pid) {
    auto started = process_start_time(pid);
    // A child that has already ended gets no record; the wait loop in launch then reports its
    // exit.
    if (!started) return;
    std::ofstream out(record, std::ios::trunc);
    out << pid << ' ' << *started << '\n';
}

// Gives a connected descriptor that the caller owns, or the errno value. Every failure path closes
// the socket first.
std::expected<int, int> connect_unix(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // sun_path must also hold the closing zero: with Linux's 108 bytes, a path of 107 characters
    // fits and one of 108 is refused.
    if (p.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return std::unexpected(ENAMETOOLONG);
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return std::unexpected(e);
    }
    // The folder is private already; the peer must still be this user's.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return std::unexpected(EACCES);
    }
    return fd;
}

// Reads signal-cli's error output to its end, keeping the last 40 lines.
void stderr_task(std::shared_ptr<SignalDaemon> daemon, platform::PipeReader pipe,
                 std::shared_ptr<rt::Oneshot<bool>> done) {
    std::string buf;
    char chunk[8192];
    rt::CancelToken never_token;
    while (true) {
        // Neither the deadline nor the token ever fires, so the task ends only at the end of the
        // pipe or on a read error.
        auto n = pipe.read(chunk, sizeof chunk, rt::never(), &never_token);
        if (!n || *n == 0) break;
        buf.append(chunk, *n);
        std::size_t at;
        while ((at = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            daemon->push_tail(std::move(line));
            buf.erase(0, at + 1);
        }
    }
    // A last line without a line break is often the reason for an exit, so it is kept too.
    if (!buf.empty()) daemon->push_tail(std::move(buf));
    // Sent after the last push_tail, so launch, once woken by it, sees the complete tail.
    done->send(true);
}

void deliver(SignalDaemon& d, const SignalLine& line) {
    if (line.kind == SignalLine::Kind::notification) {
        d.notifications->send(*line.value);
        return;
    }
    if (line.kind != SignalLine::Kind::reply) return;
    // The slot is taken out under the lock but answered outside it. As the entry is erased, a
    // second reply with the same id, or one that comes after the call timed out, finds nothing and
    // is dropped.
    std::shared_ptr<rt::Oneshot<SignalReply>> slot;
    {
        std::lock_guard lock(d.pending_mu);
        auto it = d.pending.find(line.id);
        if (it == d.pending.end()) return;
        slot = std::move(it->second);
        d.pending.erase(it);
    }
    if (line.error)
        slot->send(std::unexpected(*line.error));
    else
        slot->send(SignalReply(*line.value));
}

// The link's reader: one JSON object per line until the link ends or the daemon stops.
void rpc_task(std::shared_ptr<SignalDaemon> d) {
    std::string buf;
    char chunk[8192];
    bool alive = true;
    // The check runs only between reads; a read that is blocking is woken by the socket shutdown
    // in shutdown_signal_daemon.
    while (alive && !d->stop_signal.cancelled()) {
        ssize_t n = ::read(d->fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t at;
        // One read may bring several lines or part of one. After "{a}\n{b" the first line is
        // delivered and "{b" stays in buf until its line break arrives.
        while ((at = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, at);
            buf.erase(0, at + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!util::utf8_valid(line)) {
                alive = false;  // a line that is not UTF-8 ends the link
                break;
            }
            deliver(*d, read_signal_line(line));
        }
    }
    // Cancelling on every way out makes running_signal_daemon pass over this daemon and the next
    // start replace it, even when signal-cli closed the link itself.
    d->stop_signal.cancel();
    // Under the same lock a call registers with: a call either is among the dropped ones or
    // sees the link closed, never waits out its time-out for a reply that cannot come.
    std::map<std::uint64_t, std::shared_ptr<rt::Oneshot<SignalReply>>> dropped;
    {
        std::lock_guard lock(d->pending_mu);
        d->closed = true;
        dropped.swap(d->pending);
    }
    // Closing wakes each waiting call with WaitError::closed, which signal_rpc_call turns into
    // stopped_text. It happens outside pending_mu because the map was swapped out.
    for (auto& [id, slot] : dropped) slot->close();
}

std::string exit_status_text(const platform::ExitStatus& s) {
    if (s.code) return "exit code: " + std::to_string(*s.code);
    if (s.signal) return "signal: " + std::to_string(*s.signal);
    return "exit code: unknown";
}

// Called with start_mu held. On success the daemon is connected and its reader runs, but the
// caller still has to put it in the slot; on failure the child has ended or been killed.
std::expected<SignalDaemonRef, std::string> launch(const fs::path& data_dir,
                                                   const std::optional<std::string>& account) {
    auto cli = find_signal_cli(data_dir);
    if (!cli) return std::unexpected(std::string(kInstallSignalStep1));
    std::error_code ec;
    fs::create_directories(signal_config_dir(data_dir), ec);
    if (ec) return std::unexpected(ec.message());
    auto runtime = signal_runtime_dir();
    if (!runtime) return std::unexpected(runtime.error());

    auto record = pid_record(*runtime, data_dir);
    end_leftover(record);

    auto d = std::make_shared<SignalDaemon>();
    d->account = account;
    d->pid_file = record;
    // A fresh name for each start, so a connect cannot reach the socket of an earlier daemon. The
    // name takes 7 + 16 + 5 = 28 characters, which with the slash leaves 78 for the runtime folder
    // within Linux's 107.
    d->socket_path = *runtime / ("signal-" + util::hex_encode(util::random_bytes(8)) + ".sock");
    fs::remove(d->socket_path, ec);

    platform::ProcessSpec spec;
    spec.argv.push_back(cli->java.string());
    // These arguments end with the main class, so whatever is appended after them goes to
    // signal-cli and not to java.
    for (auto& a : cli->args) spec.argv.push_back(a);
    spec.argv.insert(spec.argv.end(), {"--config", signal_config_dir(data_dir).string()});
    if (account) spec.argv.insert(spec.argv.end(), {"-a", *account});
    spec.argv.insert(
        spec.argv.end(),
        {"daemon", "--socket=" + d->socket_path.string(), "--ignore-attachments",
         "--ignore-stories", "--ignore-avatars", "--ignore-stickers", "--no-receive-stdout"});
    spec.stdin_io = platform::Io::null;
    spec.stdout_io = platform::Io::null;
    spec.stderr_io = platform::Io::pipe;
    auto proc = platform::Process::spawn(spec);
    if (!proc) return std::unexpected("Could not start signal-cli: " + proc.error().message);
    // At exit it gets SIGTERM and time to save its state (stop_signal_for_exit).
    proc->owner_stops_at_exit();
    d->child = std::make_unique<platform::Process>(std::move(*proc));
    write_pid_record(record, d->child->pid());

    // Reading starts before the connect loop: a full pipe would block signal-cli, and an early
    // exit needs its last lines for the error text.
    auto stderr_done = rt::Oneshot<bool>::make();
    if (auto pipe = d->child->take_stream(platform::OutStream::err)) {
        auto p = std::make_shared<platform::PipeReader>(std::move(*pipe));
        rt::spawn("signal-stderr",
                  [d, p, stderr_done] { stderr_task(d, std::move(*p), stderr_done); });
    } else {
        stderr_done->send(true);
    }

    // Run on both failure paths below, and only once the child has exited or been killed.
    auto fail_cleanup = [&] {
        fs::remove(d->socket_path, ec);
        fs::remove(record, ec);
    };
    auto started = rt::Clock::now();
    rt::CancelToken idle;
    // Taken after the refusal flag was checked. An exit that starts in between still cancels the
    // same token, so it is noticed here.
    const rt::CancelToken refused = current_refusal();
    while (true) {
        // An exit is looked for before each connect, so a failing signal-cli is reported at once
        // and not at the limit. The wait for its output is bounded because a process it started
        // may still hold the pipe open.
        if (auto exited = d->child->try_wait()) {
            // Lines still in the pipe belong to the reason: read it to its end first.
            (void)stderr_done->wait(idle, rt::after(2s));
            std::deque<std::string> tail;
            {
                std::lock_guard lock(d->tail_mu);
                tail = d->stderr_tail;
            }
            fail_cleanup();
            return std::unexpected(signal_exit_text(exit_status_text(*exited), tail));
        }
        // Every connect error counts as not ready yet. A connect that succeeds wins even over a
        // refusal: the daemon is then stored, and the stop waiting for the start lock ends it.
        if (auto fd = connect_unix(d->socket_path)) {
            attach_signal_link(d, *fd);
            return d;
        }
        // Read once, so that the reason for giving up and the text returned agree even if the exit
        // begins during the kill below.
        const bool refusing = refused.cancelled();
        if (refusing ||
            rt::Clock::now() - started > std::chrono::milliseconds(g_connect_limit_ms.load())) {
            d->child->kill_tree();
            (void)d->child->wait(rt::after(10s));
            fail_cleanup();
            return std::unexpected(std::string(refusing ? kSignalCliStopped : kSignalDidNotStart));
        }
        (void)rt::sleep_for(kConnectEvery, refused);
    }
}

}  // namespace

SignalDaemon::SignalDaemon()
    : notifications(std::make_shared<rt::Broadcast<Json>>(kNotificationCapacity)) {}

// The descriptor is closed only here, when no task or caller holds the daemon any more. Closing it
// during a stop could let its number be reused while the reader or a sender still uses it.
SignalDaemon::~SignalDaemon() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!socket_path.empty()) fs::remove(socket_path, ec);
    // The Process destructor ends what is left of signal-cli's tree.
}

void SignalDaemon::push_tail(std::string line) {
    std::lock_guard lock(tail_mu);
    stderr_tail.push_back(std::move(line));
    while (stderr_tail.size() > kSignalTailLines) stderr_tail.pop_front();
}

// The newest line that looks like an error explains the stop best; without one the general text is
// given.
std::string SignalDaemon::stopped_text() {
    std::lock_guard lock(tail_mu);
    for (auto it = stderr_tail.rbegin(); it != stderr_tail.rend(); ++it)
        if (is_signal_error_line(*it)) return *it;
    return kSignalCliStopped;
}

// Looks at the folder's own files before any subfolder, so a shallower hit wins along one branch.
// A depth of 0 searches the folder alone; the limit also ends a walk through symbolic links that
// lead back up.
std::optional<fs::path> find_file_below(const fs::path& folder, std::string_view name,
                                        unsigned depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code e2;
        // A folder that bears the wanted name is searched, not returned.
        if (entry.is_directory(e2)) {
            subfolders.push_back(entry.path());
            continue;
        }
        if (entry.is_regular_file(e2) && entry.path().filename().string() == name)
            return entry.path();
    }
    if (depth == 0) return std::nullopt;
    for (const auto& sub : subfolders)
        if (auto hit = find_file_below(sub, name, depth - 1)) return hit;
    return std::nullopt;
}

// Like find_file_below, but for folders. Depth 2 below cli reaches cli/lib, cli/x/lib and
// cli/x/y/lib, and nothing deeper.
std::optional<fs::path> find_dir_below(const fs::path& folder, std::string_view name,
                                       unsigned depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        if (it->path().filename().string() == name) return it->path();
        subfolders.push_back(it->path());
    }
    if (depth == 0) return std::nullopt;
    for (const auto& sub : subfolders)
        if (auto hit = find_dir_below(sub, name, depth - 1)) return hit;
    return std::nullopt;
}

std::optional<SignalCliLaunch> find_signal_cli(const fs::path& data_dir) {
    auto java = find_file_below(data_dir / "signal" / "jre", "java", 5);
    if (!java) return std::nullopt;
    auto lib = find_dir_below(data_dir / "signal" / "cli", "lib", 2);
    if (!lib) return std::nullopt;
    return SignalCliLaunch{
        *java,
        {"--enable-native-access=ALL-UNNAMED", "-cp", (*lib / "*").string(), kSignalMainClass}};
}

fs::path signal_config_dir(const fs::path& data_dir) {
    return data_dir / "signal" / "data";
}

// The comparison respects case, so a line with only "error" in lower case does not count.
bool is_signal_error_line(std::string_view line) {
    return line.find("ERROR") != std::string_view::npos ||
           line.find("Exception") != std::string_view::npos ||
           line.find("not registered") != std::string_view::npos;
}

// Takes up to three lines, newest first: a tail of a, b, c, d ends the text with "d / c / b".
std::string signal_exit_text(std::string_view status, const std::deque<std::string>& tail) {
    std::string out = "signal-cli exited (" + std::string(status) + "). ";
    std::size_t n = 0;
    for (auto it = tail.rbegin(); it != tail.rend() && n < 3; ++it, ++n) {
        if (n) out += " / ";
        out += *it;
    }
    return out;
}

// Text that is not a JSON object gives a default SignalLine. A usable id is looked for first, so
// an object with both id and method is a reply.
SignalLine read_signal_line(std::string_view text) {
    SignalLine out;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    auto id = j.find("id");
    // Our own ids are unsigned, so a text id or -1 can match no call; such an object is still a
    // notification if it has a method.
    bool has_id = id != j.end() && (id->is_number_unsigned() ||
                                    (id->is_number_integer() && id->get<std::int64_t>() >= 0));
    if (has_id) {
        out.kind = SignalLine::Kind::reply;
        out.id = id->get<std::uint64_t>();
        // An error member of any shape fails the call; only a text message inside it replaces the
        // general wording.
        if (auto err = j.find("error"); err != j.end()) {
            out.error = "Signal error";
            if (err->is_object()) {
                auto msg = err->find("message");
                if (msg != err->end() && msg->is_string()) out.error = msg->get<std::string>();
            }
            return out;
        }
        auto result = j.find("result");
        // A reply without a result still completes its call, with JSON null.
        out.value = std::make_shared<const Json>(result == j.end() ? Json() : *result);
        return out;
    }
    if (j.contains("method")) {
        out.kind = SignalLine::Kind::notification;
        // The whole object is kept, method included, so that subscribers can tell notifications
        // apart.
        out.value = std::make_shared<const Json>(std::move(j));
    }
    return out;
}

std::expected<SignalDaemonRef, std::string> start_signal_daemon(
    const fs::path& data_dir, const std::optional<std::string>& account) {
    std::lock_guard start(start_mu());
    if (starts_refused()) return std::unexpected(std::string(kSignalCliStopped));
    SignalDaemonRef current;
    {
        std::lock_guard lock(slot_mu());
        current = slot();
    }
    // Reuse needs the same account and a live link. A daemon whose reader has ended is cancelled
    // and so gets replaced, even for the same account.
    if (current && same_account(current->account, account) && !current->stop_signal.cancelled())
        return current;
    // The old signal-cli must be gone before the new one starts, as both use the same config
    // folder. If launch then fails, the slot keeps the old daemon, which running_signal_daemon
    // skips because it is cancelled.
    if (current) shutdown_signal_daemon(*current);
    auto made = launch(data_dir, account);
    if (!made) return made;
    std::lock_guard lock(slot_mu());
    slot() = *made;
    return made;
}

// Waits for a start in progress, then empties the slot before the slow part, so senders find no
// daemon while the child is being stopped.
void stop_signal_daemon() {
    std::lock_guard start(start_mu());
    SignalDaemonRef current;
    {
        std::lock_guard lock(slot_mu());
        current = std::move(slot());
        slot().reset();
    }
    if (current) shutdown_signal_daemon(*current);
}

// Can take about 15 s: 10 s of grace after SIGTERM and up to 5 s more after the kill. The socket
// is only shut down here, not closed, as other holders may still use the descriptor.
void shutdown_signal_daemon(SignalDaemon& d) {
    d.stop_signal.cancel();
    if (d.fd >= 0) ::shutdown(d.fd, SHUT_RDWR);  // wakes the reader
    std::lock_guard lock(d.child_mu);
    // An exited child is not signalled, because its pid may no longer be its own.
    if (d.child && !d.child->try_wait()) {
        ::kill(-d.child->pid(), SIGTERM);  // the group: java and anything it started
        if (!d.child->wait(rt::after(kTermGrace))) d.child->kill_tree();
        (void)d.child->wait(rt::after(5s));
    }
    if (d.child) d.child->kill_tree();  // what is left of its group
    std::error_code ec;
    if (!d.socket_path.empty()) fs::remove(d.socket_path, ec);
    if (!d.pid_file.empty()) fs::remove(d.pid_file, ec);
}

// The caller shares ownership, so the object stays valid, but the daemon may stop at any moment; a
// call made then returns an error.
SignalDaemonRef running_signal_daemon() {
    std::lock_guard lock(slot_mu());
    if (slot() && !slot()->stop_signal.cancelled()) return slot();
    return nullptr;
}

void stop_signal_for_exit() {
    // The order matters: the flag turns away later starts, the token makes a waiting start release
    // the lock, and only then can the stop get that lock soon. Refusal lasts until
    // allow_signal_starts.
    starts_refused() = true;
    current_refusal().cancel();
    stop_signal_daemon();
}

void allow_signal_starts() {
    starts_refused() = false;
    std::lock_guard lock(refusal_mu());
    // Later starts need an uncancelled token; a start in progress keeps the copy it took.
    refusal_token() = rt::CancelToken();
}

// Blocks the caller until the reply, the end of the link or the time-out. Calls may overlap, since
// each waits on its own slot, found by id.
SignalReply signal_rpc_call(SignalDaemon& d, std::string_view method, const Json& params,
                            std::chrono::milliseconds timeout) {
    if (d.stop_signal.cancelled()) return std::unexpected(std::string(kSignalCliStopped));
    std::uint64_t id = d.next_id.fetch_add(1);
    auto reply = rt::Oneshot<SignalReply>::make();
    bool closed = false;
    {
        // Registered before anything is written, because the reader may see the reply before the
        // send loop has returned.
        std::lock_guard lock(d.pending_mu);
        closed = d.closed;
        if (!closed) d.pending[id] = reply;
    }
    // The link ended since the check above: its reader is gone and would never answer.
    if (closed) return std::unexpected(d.stopped_text());
    nlohmann::ordered_json req;
    req["id"] = id;
    req["jsonrpc"] = "2.0";
    req["method"] = std::string(method);
    req["params"] = nlohmann::ordered_json::parse(params.dump());
    // Compact output escapes line breaks inside texts, so the only raw one is the final "\n" that
    // ends the message.
    std::string line = req.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    {
        // Held for the whole line: send may take only part of it, and another call's bytes in the
        // gap would break both messages.
        std::lock_guard lock(d.writer_mu);
        std::size_t at = 0;
        while (at < line.size()) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end
            // the whole process.
            ssize_t n = ::send(d.fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int e = n < 0 ? errno : EPIPE;
                // Taken inside writer_mu. Code that holds pending_mu must therefore never wait for
                // writer_mu, or the two could deadlock.
                std::lock_guard plock(d.pending_mu);
                d.pending.erase(id);
                return std::unexpected(os_error(e));
            }
            at += static_cast<std::size_t>(n);
        }
    }
    rt::CancelToken idle;
    auto got = reply->wait(idle, rt::after(timeout));
    if (got) return std::move(*got);
    // The reader closed the slot, so signal-cli's own last error line can explain the failure.
    if (got.error() == rt::WaitError::closed) return std::unexpected(d.stopped_text());
    {
        // After a time-out the entry is removed, so the map does not grow and a late reply is
        // dropped by deliver.
        std::lock_guard lock(d.pending_mu);
        d.pending.erase(id);
    }
    return std::unexpected(std::string(kSignalTimedOut));
}

// One list for the process and not per daemon, so the timestamps outlast a restart of signal-cli.
SignalSentTimestamps& signal_sent_timestamps() {
    static SignalSentTimestamps s;
    return s;
}

void record_signal_sent(std::int64_t timestamp) {
    auto& s = signal_sent_timestamps();
    std::lock_guard lock(s.mu);
    // Beyond 200 entries the oldest goes first; the same timestamp recorded twice takes two
    // places.
    s.list.push_back(timestamp);
    while (s.list.size() > kSentKept) s.list.pop_front();
}

std::vector<std::int64_t> copy_signal_sent() {
    auto& s = signal_sent_timestamps();
    std::lock_guard lock(s.mu);
    return {s.list.begin(), s.list.end()};
}

// Takes over the descriptor, which must be set before the task starts because rpc_task reads from
// it. The task holds the daemon until the link ends, so dropping the slot's reference alone stops
// nothing.
void attach_signal_link(const SignalDaemonRef& d, int fd) {
    d->fd = fd;
    rt::spawn("signal-rpc", [d] { rpc_task(d); });
}

void set_signal_connect_limit(std::chrono::milliseconds limit) {
    g_connect_limit_ms = limit.count();
}

// Leaves things as a crashed run would: the child is detached, and its record stays on disk for
// the next launch to find through end_leftover.
void abandon_signal_daemon_for_tests() {
    SignalDaemonRef current;
    {
        std::lock_guard lock(slot_mu());
        current = std::move(slot());
        slot().reset();
    }
    if (!current) return;
    {
        std::lock_guard lock(current->child_mu);
        if (current->child) current->child->detach();
    }
    // With both paths empty, neither the destructor nor a later shutdown removes the files.
    current->pid_file.clear();
    current->socket_path.clear();
    current->stop_signal.cancel();
    if (current->fd >= 0) ::shutdown(current->fd, SHUT_RDWR);
}

// Takes effect at the next launch; an empty value goes back to platform::runtime_dir.
void set_signal_runtime_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(runtime_mu());
    runtime_override() = std::move(dir);
}

}  // namespace vantrel::gateway
