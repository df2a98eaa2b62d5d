// A fixed number of worker threads for jobs that must keep their order per key: the jobs of
// one key run one at a time in the order they were posted, whatever thread serves them;
// jobs of different keys (or without a key) run side by side on the workers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rt/cancel.hpp"

namespace vantrel::rt {

class OrderedPool {
  public:
    // `workers` threads at most, started as jobs need them and named `name`.
    OrderedPool(int workers, std::string name);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Runs `job` on a worker once every job posted earlier with the same key has ended; an
    // empty key orders nothing. False (the job is dropped unrun) once the pool is closed.
    bool post(std::string key, std::function<void()> job);
    // Runs `job` on the calling thread when no job of `key` is queued or running, holding
    // the key meanwhile so that a job posted with it waits; false, with `job` not run, when
    // the key is taken (post it then).
    bool run_here_if_free(const std::string& key, const std::function<void()>& job);
    // Runs `job` on the calling thread in its turn among the jobs of `key`: once every job
    // posted earlier with it has ended, holding the key meanwhile, so that one posted later
    // waits. The wait holds no worker. False, with `job` not run, when `cancel` fires before
    // its turn or the pool is closed (quit) before it.
    bool run_in_turn(const std::string& key, const std::function<void()>& job,
                     const CancelToken& cancel);
    // Starts no further job (those still queued are dropped) and waits until the running
    // ones have ended or the deadline has passed; true when none is left running.
    bool close(std::chrono::steady_clock::time_point deadline);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The process's file pool: file commands, and every other writer of an object that file
// commands work on (a skill, a session's files), keep one order per object on it.
OrderedPool& file_pool();
// The key of an object in the file pool: "<kind>/<name>" ("skill/my-skill").
std::string object_key(std::string_view kind, std::string_view name);

}  // namespace vantrel::rt
