// The "computer-x11" worker: one long-lived thread that owns its own X11 connection and
// runs the desktop jobs of computer use one at a time, in the order they were sent. A
// caller packs a job, sends it and waits for its one reply. A job that throws ends the
// thread (its caller and the jobs queued behind it get "The computer use worker
// stopped."); the next request starts a new thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "computer/types.hpp"
#include "platform/x11/x11.hpp"

namespace vantrel::computer {

inline constexpr const char* kWorkerStopped = "The computer use worker stopped.";

// The UNSUPPORTED error "Computer use needs an X11 desktop session: {reason}."
ComputerError no_desktop(const std::string& reason);

// What a job gets on the worker thread.
class WorkerContext {
  public:
    // The thread's connection, opened on first need and again after a lost server.
    Outcome<platform::x11::Connection*> display();

  private:
    std::optional<platform::x11::Connection> conn_;
};

using WorkerJob = std::function<void(WorkerContext&)>;

class ComputerWorker {
  public:
    explicit ComputerWorker(std::string thread_name);
    ComputerWorker(const ComputerWorker&) = delete;
    ComputerWorker& operator=(const ComputerWorker&) = delete;

    // Queues the job, starting the thread when none runs; false when it cannot start.
    bool send(WorkerJob job);
    // Threads started so far (tests).
    std::uint64_t threads_started() const;

  private:
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<WorkerJob> jobs;  // guarded by mu
        bool running = false;        // guarded by mu
        std::uint64_t started = 0;   // guarded by mu
    };
    static void loop(std::shared_ptr<Shared> s, std::string name);
    std::string name_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The one worker of the process, started on first use.
ComputerWorker& x11_worker();

// Runs `job(WorkerContext&) -> Outcome<T>` on the worker and waits for its reply.
template <typename T, typename F>
Outcome<T> call_worker(ComputerWorker& worker, F job) {
    auto reply = std::make_shared<std::promise<Outcome<T>>>();
    auto answer = reply->get_future();
    const bool sent = worker.send([reply, job = std::move(job)](WorkerContext& ctx) mutable {
        reply->set_value(job(ctx));
    });
    reply.reset();  // the job holds the only promise: a dropped job breaks it
    if (!sent) return refuse(computer_error(kWorkerStopped));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return refuse(computer_error(kWorkerStopped));
    }
}

// call_worker on x11_worker() with the thread's display: `job(Connection&) -> Outcome<T>`.
template <typename T, typename F>
Outcome<T> on_display(F job) {
    return call_worker<T>(x11_worker(), [job = std::move(job)](WorkerContext& ctx) mutable
                          -> Outcome<T> {
        auto d = ctx.display();
        if (!d) return refuse(d.error());
        return job(**d);
    });
}

}  // namespace vantrel::computer
