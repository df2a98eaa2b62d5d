// Named tasks that are tracked, so that a shutdown can wait for them before the process's
// static state (OpenSSL's among it) is torn down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace vantrel::rt {

class TaskGroup {
  public:
    TaskGroup();
    ~TaskGroup();  // waits for nothing: tasks still running are let go
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `fn` on a thread named `name`, as rt::spawn does, and keeps track of it.
    // Starting after close() runs nothing. The task's captures are released before it
    // counts as ended.
    void spawn(std::string_view name, std::function<void()> fn);
    // New tasks are refused from now on.
    void close();
    // Waits up to `bound` for the running tasks, those they start meanwhile included; the
    // ended threads are joined. Answers the number still running when the bound passed.
    int wait_for(std::chrono::milliseconds bound);
    // Tasks started and not yet ended.
    int running() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantrel::rt
