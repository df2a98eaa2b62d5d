// Threads for a server's handlers: they start when a request finds none free and end after
// a quiet spell, so a server at rest holds only its connection thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::net {

class HandlerPool {
  public:
    HandlerPool(std::size_t max, std::string name);
    ~HandlerPool();  // shutdown()
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    void submit(std::function<void()> fn);
    // Runs the jobs still queued, then joins every thread.
    void shutdown();

  private:
    struct Worker {
        std::thread thread;
        bool ended = false;  // guarded by mu_
    };

    void work(Worker* self);
    // Joins the threads that ended by themselves (they hold no lock by then).
    void reap_locked();

    const std::size_t max_;
    const std::string name_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;  // guarded by mu_
    std::list<Worker> workers_;               // guarded by mu_
    std::size_t idle_ = 0;                    // guarded by mu_
    std::size_t starting_ = 0;                // guarded by mu_
    bool shutdown_ = false;                   // guarded by mu_
};

}  // namespace vantrel::net
