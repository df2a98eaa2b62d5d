#include "cli/child.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/lines.hpp"
#include "core/core.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How long the finish waits for the error stream after the child exited: a process the
// CLI left behind may hold it open.
constexpr auto kErrorStreamGrace = 5s;
constexpr auto kKillWait = 5s;

// The child's error stream, read on a task of its own: at most about 4,000 bytes of lines.
struct ErrorStream {
    std::shared_ptr<rt::Oneshot<std::string>> text = rt::Oneshot<std::string>::make();
    rt::CancelToken stop;
};

ErrorStream read_error_stream(std::optional<platform::PipeReader> stream, bool clean) {
    ErrorStream err;
    if (!stream) {
        err.text->send("");
        return err;
    }
    auto holder = std::make_shared<platform::PipeReader>(std::move(*stream));
    rt::spawn("cli-stderr", [holder, clean, text = err.text, stop = err.stop] {
        ChildLineReader reader(std::move(*holder));
        std::string collected;
        while (true) {
            auto line = reader.next_line(&stop);
            if (!line || !*line) break;
            // Later lines are read and dropped, so the child never blocks on a full pipe.
            if (collected.size() >= kErrorTextBytes) continue;
            collected += clean ? clean_terminal_line(**line) : **line;
            collected += '\n';
        }
        text->send(std::move(collected));
    });
    return err;
}

AppError stop_child(platform::Process& child, ErrorStream& err) {
    child.kill_tree();
    (void)child.wait(rt::after(kKillWait));
    err.stop.cancel();
    return AppError::cancelled();
}

}  // namespace

void RunEvents::publish(core::AgentEvent event) {
    core::publish_agent_event(core_, ctx_, std::move(event));
}

void RunEvents::store_tool(const std::string& content, const json& payload) {
    (void)store::insert_message(core_, ctx_.session_id, "tool", content, store::JsonValue(payload));
}

json cli_tool_payload(const std::string& name, const std::string& summary,
                      const std::string& output, bool is_error) {
    return json{{"cliTool",
                 {{"name", name}, {"summary", summary}, {"output", output}, {"isError", is_error}}}};
}

bool blank_text(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return util::trim(s).empty();
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return true;
}

Result<ChildEnd> run_cli_child(platform::ProcessSpec spec, std::string_view input,
                               const core::ToolContext& ctx, const CliChildOptions& options,
                               const CliLineHandler& on_line) {
    if (ctx.workdir) spec.cwd = *ctx.workdir;
    auto spawned = platform::Process::spawn(spec);
    if (!spawned)
        return fail(AppError::make("CLI_START_FAILED",
                                   "Could not start " + options.display + ": " +
                                       spawned.error().message,
                                   500));
    platform::Process child = std::move(*spawned);

    ErrorStream err =
        read_error_stream(child.take_stream(platform::OutStream::err), options.clean_error_lines);
    if (auto written = child.write_stdin(input, rt::never(), &ctx.cancel); !written) {
        if (written.error().code == "CANCELLED") return fail(stop_child(child, err));
        // A CLI that stopped reading has already failed: its output says why.
        if (written.error().code != platform::kInputClosed) {
            err.stop.cancel();
            return fail(AppError::internal(written.error().message));
        }
    }
    child.close_stdin();
    auto out_stream = child.take_stream(platform::OutStream::out);
    if (!out_stream) {
        err.stop.cancel();
        return fail(AppError::internal("no stdout"));
    }

    ChildLineReader out(std::move(*out_stream));
    while (true) {
        auto line = out.next_line_view(&ctx.cancel);
        if (!line && line.error().code == "CANCELLED") return fail(stop_child(child, err));
        if (!line || !*line) break;
        if (!on_line(**line)) {
            child.kill_tree();
            (void)child.wait(rt::after(kKillWait));
            break;
        }
    }

    auto status = child.wait(rt::never(), &ctx.cancel);
    if (!status && status.error().code == "CANCELLED") return fail(stop_child(child, err));
    if (!status) {
        err.stop.cancel();
        return fail(AppError::internal(status.error().message));
    }
    auto text = err.text->wait(ctx.cancel, rt::after(kErrorStreamGrace));
    if (!text && text.error() == rt::WaitError::cancelled) return fail(stop_child(child, err));
    err.stop.cancel();
    return ChildEnd{*status, text ? std::move(*text) : std::string()};
}

}  // namespace vantrel::cli
