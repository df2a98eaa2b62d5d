// Looking back at a finished task once, to keep what is worth keeping as memories and a skill.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::core {
struct Core;
}

namespace vantrel::engine {

// Started detached after a successful turn; after_id is the session's largest message id
// taken just before the turn's engine started. No result; no error leaves it.
void reflect_on_task(std::shared_ptr<core::Core> core, std::string session_id,
                     std::string engine, std::int64_t after_id);

}  // namespace vantrel::engine
