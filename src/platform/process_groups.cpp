// The kept process groups of process.hpp: groups whose leader exited while members live on.
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace vantrel::platform {
namespace {

struct KeptGroup {
    std::mutex mu;
    std::optional<Process> leader;  // none once the group was ended or found empty

    // Kills what is left of the group and reaps the leader.
    void end() {
        std::lock_guard lock(mu);
        if (!leader) return;
        leader->kill_tree();
        leader.reset();
    }
};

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

// A look at /proc costs milliseconds, and most commands leave nothing behind: a new group is
// listed at once, and the list is looked over at most this often (or once it grows long),
// so a kept leader may wait a little before it is reaped.
constexpr auto kPruneEvery = std::chrono::seconds(1);
constexpr std::size_t kPruneAtLength = 64;

rt::Clock::time_point& last_prune() {
    static rt::Clock::time_point at{};
    return at;
}

// Drops the groups that were ended, and the ones without a live member (their leaders are
// reaped without a signal). The caller holds kept_mu(); the list of live groups comes from one
// look at /proc for all of them. Answers the entries to destroy once the lock is released
// (a stop callback may be waiting for a group's lock).
std::vector<Kept> prune_locked() {
    std::vector<Kept> gone;
    auto& list = kept();
    if (list.empty()) return gone;
    last_prune() = rt::Clock::now();
    const std::set<pid_t> live = live_process_groups();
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
        if (rt::Clock::now() - last_prune() >= kPruneEvery || kept().size() >= kPruneAtLength)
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
