// One running instance per user: a lock file plus a unix socket in the runtime folder. A
// second start sends its arguments and folder to the first one and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::shell {

using SecondInstanceFn = std::function<void(std::vector<std::string> args, std::string cwd)>;

class InstanceLock {
  public:
    ~InstanceLock();
    // Starts a thread that calls `fn` for each later start (on that thread).
    void listen(SecondInstanceFn fn);

    struct Impl;
    explicit InstanceLock(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

struct InstanceOutcome {
    std::unique_ptr<InstanceLock> lock;  // set when this process is the first instance
    bool handed_over = false;            // another instance runs and was told of this start
};

// `dir` must be a private folder of this user.
Result<InstanceOutcome> acquire_instance(const std::filesystem::path& dir,
                                         const std::vector<std::string>& args,
                                         const std::string& cwd);

}  // namespace vantrel::shell
