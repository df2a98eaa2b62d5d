// The kept trees of process.hpp: trees whose child exited while other processes of them live on.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_internal.hpp"
#include "rt/task.hpp"

namespace vantrel::platform {
namespace {

struct KeptGroup {
    std::mutex mu;
    std::optional<Process> leader;  // none once the tree was ended or found empty

    // Kills what is left of the tree and reaps the leader.
    void end() {
        std::lock_guard lock(mu);
        if (!leader) return;
        leader->kill_tree();
        leader.reset();
    }
};

// Reads what the jobs of ended commands still write to their output pipes and drops it:
// one thread while there is any such pipe, waiting in poll for bytes or for a pipe to be
// added. A pipe is closed once no writer is left (its end of stream), never before: a
// writer would get SIGPIPE.
class PipeDrain {
  public:
    void add(int fd) {
        {
            std::lock_guard lock(mu_);
            if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake_ < 0) {
                ::close(fd);  // no way to follow it; the job's writes fail from now on
                return;
            }
            added_.push_back(fd);
            if (!running_) {
                running_ = true;
                rt::spawn("pipe-drain", [this] { loop(); });
            }
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

  private:
    void loop() {
        std::vector<int> fds;
        std::vector<pollfd> polls;
        char buf[65536];
        while (true) {
            {
                std::lock_guard lock(mu_);
                fds.insert(fds.end(), added_.begin(), added_.end());
                added_.clear();
                if (fds.empty()) {
                    running_ = false;
                    return;
                }
            }
            polls.assign(1, pollfd{wake_, POLLIN, 0});
            for (int fd : fds) polls.push_back({fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) {
                std::lock_guard lock(mu_);
                for (int fd : fds) ::close(fd);
                running_ = false;
                return;
            }
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
            std::vector<int> open;
            for (std::size_t i = 1; i < polls.size(); ++i) {
                const int fd = polls[i].fd;
                bool ended = false;
                while (polls[i].revents != 0) {
                    const auto got = ::read(fd, buf, sizeof buf);
                    if (got > 0 || (got < 0 && errno == EINTR)) continue;
                    ended = got == 0 || errno != EAGAIN;
                    break;
                }
                if (ended)
                    ::close(fd);
                else
                    open.push_back(fd);
            }
            fds = std::move(open);
        }
    }

    std::mutex mu_;
    int wake_ = -1;           // guarded by mu_; once made, read by the thread and add()
    bool running_ = false;    // guarded by mu_
    std::vector<int> added_;  // guarded by mu_: pipes not yet polled
};

PipeDrain& pipe_drain() {
    static auto* drain = new PipeDrain;  // its thread may still run while the process ends
    return *drain;
}

struct Kept {
    std::shared_ptr<KeptGroup> group;
    rt::CancelRegistration stop;  // ends the group when its token fires
};

std::mutex& kept_mu() {
    static std::mutex mu;
    return mu;
}

std::vector<Kept>& kept() {
    static std::vector<Kept> list;
    return list;
}

// Drops the trees that were ended, and the ones without a live process (their leaders are
// reaped without a signal). The caller holds kept_mu(); which trees live comes from one look
// at /proc for all of them, which also places what came over from a new one in its tree while
// that is fresh. Answers the entries to destroy once the lock is released (a stop callback
// may be waiting for a tree's lock).
std::vector<Kept> prune_locked() {
    std::vector<Kept> gone;
    auto& list = kept();
    if (list.empty()) return gone;
    std::vector<pid_t> leaders;
    for (auto& k : list) {
        std::lock_guard lock(k.group->mu);
        if (k.group->leader) leaders.push_back(k.group->leader->pid());
    }
    const std::set<pid_t> live = detail::roots_with_live_trees(leaders);
    for (auto it = list.begin(); it != list.end();) {
        bool drop;
        {
            std::lock_guard lock(it->group->mu);
            auto& leader = it->group->leader;
            if (leader && !live.contains(leader->pid())) {
                leader->spare_group();
                leader.reset();
            }
            drop = !leader;
        }
        if (drop) {
            gone.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

}  // namespace

void keep_process_group(Process&& leader, std::optional<rt::CancelToken> stop) {
    for (auto s : {OutStream::out, OutStream::err})
        if (auto pipe = leader.take_stream(s))
            if (const int fd = pipe->release(); fd >= 0) pipe_drain().add(fd);
    auto group = std::make_shared<KeptGroup>();
    group->leader.emplace(std::move(leader));
    Kept entry{group, {}};
    if (stop) {
        // A token that has fired already runs this at once, before the group is listed.
        entry.stop = stop->on_cancel([weak = std::weak_ptr<KeptGroup>(group)] {
            if (auto g = weak.lock()) g->end();
        });
    }
    std::vector<Kept> gone;
    {
        std::lock_guard lock(kept_mu());
        kept().push_back(std::move(entry));
        gone = prune_locked();
    }
}

std::size_t kept_process_groups() {
    std::vector<Kept> gone;
    std::lock_guard lock(kept_mu());
    gone = prune_locked();
    return kept().size();
}

void kill_kept_process_groups() {
    std::vector<Kept> all;
    {
        std::lock_guard lock(kept_mu());
        all = std::exchange(kept(), {});
    }
    for (auto& k : all) k.group->end();
}

}  // namespace vantrel::platform
