// The one list of built-in tool bodies: each tool family adds its registration call here.
#include <mutex>

#include "tools/tool_body.hpp"

namespace vantrel::tools {

void bind_builtin_tools() {
    static std::once_flag once;
    std::call_once(once, [] {});
}

}  // namespace vantrel::tools
