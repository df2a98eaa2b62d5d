#include "cli/running_on.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "cli/lines.hpp"
#include "platform/fd.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace vantrel::cli {

struct RunningOnState {
    std::string session_id;
    rt::CancelToken stop;  // the quit's child; also fired once the CLI was ended
    std::mutex mu;
    std::vector<std::string> queued;       // guarded by mu
    std::unique_ptr<ChildLineReader> out;  // guarded by mu until the follower takes it
    platform::Fd tee;                      // guarded by mu until the follower takes it
    platform::Fd pidfd;                    // guarded by mu
    std::string cli_session;               // guarded by mu
    bool following = false;                // guarded by mu; the follower task runs
    std::shared_ptr<rt::Oneshot<bool>> done = rt::Oneshot<bool>::make();
};

namespace {

using State = RunningOnState;

// How long a line may wait for the background process to take it before that process stops
// being shown the output.
constexpr int kPassOnWaitMs = 2000;

std::mutex g_running_mu;
std::vector<std::shared_ptr<State>> g_running;  // guarded by g_running_mu: what can be ended

void unlist(const std::shared_ptr<State>& st) {
    std::lock_guard lock(g_running_mu);
    std::erase(g_running, st);
}

// Hands a line to the background process's capture; one that does not take it any more
// (stopped, or stuck) is no longer fed.
void pass_on(platform::Fd& tee, std::string_view line) {
    if (!tee) return;
    std::string bytes(line);
    bytes += '\n';
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n =
            ::send(tee.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p{tee.get(), POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&p, 1, kPassOnWaitMs) == 1 &&
            !(p.revents & (POLLERR | POLLHUP)))
            continue;
        tee.reset();
        return;
    }
}

// The follower: the queued lines, then the output to its end; once the reading is stopped
// (the CLI was ended, or the program quits), what the output holds by then.
void follow_output(std::shared_ptr<State> st, LaterLineHandler handler) {
    std::vector<std::string> queued;
    std::unique_ptr<ChildLineReader> out;
    platform::Fd tee;
    {
        std::lock_guard lock(st->mu);
        queued.swap(st->queued);
        out = std::move(st->out);
        tee = std::move(st->tee);
    }
    auto take = [&](std::string_view line) {
        pass_on(tee, line);
        if (handler) handler(line);
    };
    for (const auto& line : queued) take(line);
    while (out) {
        auto line = out->next_line_view(&st->stop);
        if (!line && line.error().code == "CANCELLED") {
            // Nothing writes any more: read only what is there now.
            while (true) {
                auto rest = out->next_line_view(nullptr, rt::Clock::now());
                if (!rest || !*rest) break;
                take(**rest);
            }
        }
        if (!line || !*line) break;
        take(**line);
    }
    out.reset();
    tee.reset();
    unlist(st);
    st->done->send(true);
}

}  // namespace

RunningOn::RunningOn(std::string session_id, rt::CancelToken quit, LaterHandlerMaker make_handler)
    : st_(std::make_shared<State>()), make_handler_(std::move(make_handler)) {
    st_->session_id = std::move(session_id);
    st_->stop = quit.child();
}

RunningOn::~RunningOn() {
    if (!started_) start(std::nullopt);
}

void RunningOn::queue(std::string line) {
    std::lock_guard lock(st_->mu);
    st_->queued.push_back(std::move(line));
}

platform::PipeReader RunningOn::follow(platform::PipeReader out, const platform::Process& child,
                                       std::string cli_session) {
    int ends[2];
    const bool paired =
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) == 0;
    {
        std::lock_guard lock(st_->mu);
        st_->out = std::make_unique<ChildLineReader>(std::move(out));
        // Opened while the child is still ours and not reaped, so it names that process.
        st_->pidfd = platform::Fd(platform::open_pidfd(child.pid()));
        st_->cli_session = std::move(cli_session);
        if (paired) st_->tee = platform::Fd(ends[1]);
    }
    {
        std::lock_guard lock(g_running_mu);
        g_running.push_back(st_);
    }
    return paired ? platform::PipeReader(ends[0], "") : platform::PipeReader();
}

void RunningOn::start(std::optional<LaterTarget> target) {
    if (started_) return;
    started_ = true;
    {
        std::lock_guard lock(st_->mu);
        if (st_->queued.empty() && !st_->out) {
            st_->done->send(true);
            return;
        }
        st_->following = true;
    }
    LaterLineHandler handler;
    if (target && make_handler_) handler = make_handler_(*target);
    rt::spawn("cli running on", [st = st_, h = std::move(handler)]() mutable {
        follow_output(std::move(st), std::move(h));
    });
}

bool RunningOn::empty() const {
    std::lock_guard lock(st_->mu);
    return st_->queued.empty() && !st_->out;
}

Status end_running_on(std::string_view session_id, std::string_view cli_session,
                      const rt::CancelToken& cancel) {
    std::vector<std::shared_ptr<State>> writing;
    {
        std::lock_guard lock(g_running_mu);
        for (const auto& st : g_running) {
            std::lock_guard state_lock(st->mu);
            if (st->session_id == session_id && st->cli_session == cli_session)
                writing.push_back(st);
        }
    }
    for (const auto& st : writing) {
        bool following = false;
        int pidfd = -1;  // stays open while `st` lives
        {
            std::lock_guard lock(st->mu);
            // The CLI alone: SIGTERM would make it stop the tasks it started.
            if (st->pidfd) ::syscall(SYS_pidfd_send_signal, st->pidfd.get(), SIGKILL, nullptr, 0);
            following = st->following;
            pidfd = st->pidfd.get();
        }
        if (!following) continue;
        // Until the CLI has ended, or Stop; one still running after the wait is taken as ended.
        if (pidfd >= 0) (void)platform::wait_pid_end(pidfd, rt::after(kRunningOnEndWait), &cancel);
        if (cancel.cancelled()) return fail(AppError::cancelled());
        // All it printed is in the stream now, which a task it started may still hold open.
        st->stop.cancel();
        auto handled = st->done->wait(cancel, rt::after(kRunningOnEndWait));
        if (!handled && handled.error() == rt::WaitError::cancelled)
            return fail(AppError::cancelled());
    }
    return {};
}

}  // namespace vantrel::cli
