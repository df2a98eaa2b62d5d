// Named detached tasks and the blocking pool.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel::rt {

// Starts `fn` on a detached thread named `name` (cut to the 15 bytes the OS keeps).
// An exception escaping `fn` is written to standard error and ends the task only.
void spawn(std::string_view name, std::function<void()> fn);
// Name of the running task or thread ("main" for the main thread once named), its first
// 63 bytes.
std::string current_task_name();
// Names the calling thread.
void set_thread_name(std::string_view name);
// A task thread's body: names the thread and runs fn; an exception that escapes fn is
// written to stderr with the task's name.
void run_task_body(const std::string& name, const std::function<void()>& fn);
// Number of tasks started by spawn that are still running.
int running_tasks();

// Threads for blocking work (file copies, hashing); grows up to a fixed size.
class BlockingPool {
public:
    static BlockingPool& global();
    void post(std::function<void()> job);

    template <typename F>
    auto run(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut;
    }

private:
    BlockingPool();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::rt
