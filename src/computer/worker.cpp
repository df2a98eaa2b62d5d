/*
 * Runs desktop jobs one after another on a detached thread that keeps its own X11 connection. The
 * sender and the thread meet in the Shared block, whose queue and running flag are changed under
 * one mutex; both hold it by shared_ptr.
 */
#include "computer/worker.hpp"

#include <iostream>
#include <system_error>
#include <thread>

#include "rt/task.hpp"

namespace vantrel::computer {

ComputerError no_desktop(const std::string& reason) {
    return computer_error(ComputerErrorCode::Unsupported,
                          "Computer use needs an X11 desktop session: " + reason + ".");
}

Outcome<platform::x11::Connection*> WorkerContext::display() {
    if (conn_ && conn_->alive()) {
        platform::x11::Connection::keep_handlers();
        return &*conn_;
    }
    // The dead connection is dropped before opening another, so a failed open leaves none and the
    // next job tries again. A pointer returned earlier is invalid from here on.
    conn_.reset();
    auto opened = platform::x11::Connection::open();
    if (!opened) return refuse(no_desktop(opened.error()));
    conn_ = std::move(*opened);
    return &*conn_;
}

ComputerWorker::ComputerWorker(std::string thread_name) : name_(std::move(thread_name)) {}

std::uint64_t ComputerWorker::threads_started() const {
    std::lock_guard lock(shared_->mu);
    return shared_->started;
}

bool ComputerWorker::send(WorkerJob job) {
    auto s = shared_;
    std::unique_lock lock(s->mu);
    if (!s->running) {
        // The lock is held while the thread starts, so the new loop cannot look at the queue
        // before this job is in it. If the start throws, running stays false and the next send
        // tries again.
        try {
            std::thread(loop, s, name_).detach();
        } catch (const std::system_error& e) {
            std::cerr << "computer use: worker thread failed to start: " << e.what() << "\n";
            return false;
        }
        s->running = true;
        ++s->started;
    }
    s->jobs.push_back(std::move(job));
    s->cv.notify_one();
    return true;
}

void ComputerWorker::loop(std::shared_ptr<Shared> s, std::string name) {
    rt::set_thread_name(name);
    WorkerContext ctx;
    for (;;) {
        WorkerJob job;
        {
            std::unique_lock lock(s->mu);
            s->cv.wait(lock, [&] { return !s->jobs.empty(); });
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        try {
            job(ctx);
        } catch (...) {
            // A fault ends this thread: its caller and everything queued behind it hear
            // that the worker stopped; the next request starts a fresh thread.
            std::deque<WorkerJob> dropped;
            {
                std::lock_guard lock(s->mu);
                dropped.swap(s->jobs);
                // Cleared under the same lock that empties the queue, so no job can be queued for
                // a thread that is about to end. Destroying the dropped jobs breaks their
                // promises, which wakes their callers.
                s->running = false;
            }
            return;
        }
    }
}

ComputerWorker& x11_worker() {
    static auto* w = new ComputerWorker("computer-x11");  // detached thread outlives statics
    return *w;
}

}  // namespace vantrel::computer
