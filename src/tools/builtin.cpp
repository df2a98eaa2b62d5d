// The one list of built-in tool bodies: each tool family adds its registration call here.
#include <mutex>

#include "tools/files/file_tools.hpp"
#include "tools/media/media.hpp"
#include "tools/shell/shell_tools.hpp"
#include "tools/tool_body.hpp"
#include "tools/web/web_fetch.hpp"

namespace vantrel::tools {

void bind_builtin_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        shell::bind_shell_tools();
        files::register_file_tools();
        web::register_web_tools();
        media::register_media_tools();
    });
}

}  // namespace vantrel::tools
