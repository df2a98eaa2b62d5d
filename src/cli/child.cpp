#include "cli/child.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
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
// How long the error stream's task may take to give its reader back.
constexpr auto kHandBackWait = 2s;

// The child's error stream, read on a task of its own: at most about 4,000 bytes of lines.
// A child that runs on after its answer takes the rest of the stream along.
class ErrorStream {
  public:
    ErrorStream(std::optional<platform::PipeReader> stream, bool clean);
    // The collected text, waited for until the deadline (empty then) or Stop.
    std::expected<std::string, rt::WaitError> text(const rt::CancelToken& cancel,
                                                   rt::Deadline deadline) {
        return st_->text->wait(cancel, deadline);
    }
    // Ends the reading; the task sends what it collected and closes the stream.
    void end() { st_->stop.cancel(); }
    // Ends the reading and takes the stream back with what was read of it but not handed
    // out; none when it had ended already.
    std::optional<platform::PipeReader> take_back();

  private:
    struct State {
        std::shared_ptr<rt::Oneshot<std::string>> text = rt::Oneshot<std::string>::make();
        std::shared_ptr<rt::Oneshot<ChildLineReader>> rest = rt::Oneshot<ChildLineReader>::make();
        rt::CancelToken stop;
        std::atomic<bool> hand_back{false};
    };
    std::shared_ptr<State> st_ = std::make_shared<State>();
};

ErrorStream::ErrorStream(std::optional<platform::PipeReader> stream, bool clean) {
    if (!stream) {
        st_->text->send("");
        st_->rest->close();
        return;
    }
    auto holder = std::make_shared<platform::PipeReader>(std::move(*stream));
    rt::spawn("cli-stderr", [holder, clean, st = st_] {
        ChildLineReader reader(std::move(*holder));
        std::string collected;
        bool handed = false;
        while (true) {
            auto line = reader.next_line(&st->stop);
            if (!line) {
                if (line.error().code == "CANCELLED" && st->hand_back.load())
                    handed = st->rest->send(std::move(reader));
                break;
            }
            if (!*line) break;
            // Later lines are read and dropped, so the child never blocks on a full pipe.
            if (collected.size() >= kErrorTextBytes) continue;
            collected += clean ? clean_terminal_line(**line) : **line;
            collected += '\n';
        }
        if (!handed) st->rest->close();
        st->text->send(std::move(collected));
    });
}

std::optional<platform::PipeReader> ErrorStream::take_back() {
    st_->hand_back.store(true);
    st_->stop.cancel();
    auto reader = st_->rest->wait(rt::CancelToken(), rt::after(kHandBackWait));
    if (!reader) return std::nullopt;
    return reader->release_stream();
}

void end_tree(platform::Process& child) {
    child.kill_tree();
    (void)child.wait(rt::after(kKillWait));
}

AppError stop_child(platform::Process& child, ErrorStream& err) {
    end_tree(child);
    err.end();
    return AppError::cancelled();
}

std::mutex g_adopter_mu;
LeftRunningAdopter g_adopter;  // guarded by g_adopter_mu

// A child that gave its answer and runs on: the adopter's from now on, or ended.
void leave_running(platform::Process& child, std::optional<platform::PipeReader> out,
                   ErrorStream& err, const core::ToolContext& ctx, const CliChildOptions& options) {
    LeftRunningAdopter adopt;
    {
        std::lock_guard lock(g_adopter_mu);
        adopt = g_adopter;
    }
    if (!adopt) {
        end_tree(child);
        err.end();
        return;
    }
    std::string name = options.left_running_name ? options.left_running_name() : options.display;
    if (out && options.follow_left_running)
        out = options.follow_left_running(std::move(*out), child);
    adopt(LeftRunningChild{std::move(child), std::move(out), err.take_back(), std::move(name),
                           ctx.workdir, ctx.session_id});
}

enum class Drained { end, deadline, stopped };

// Reads and drops what is left of a stream until its end, the deadline or Stop.
Drained drain(platform::PipeReader& stream, rt::Deadline until, const rt::CancelToken& cancel) {
    char piece[kLineReadBytes];
    while (true) {
        auto n = stream.read(piece, sizeof piece, until, &cancel);
        if (!n) {
            if (n.error().code == "CANCELLED") return Drained::stopped;
            return n.error().code == "TIMEOUT" ? Drained::deadline : Drained::end;
        }
        if (*n == 0) return Drained::end;
    }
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
    return json{
        {"cliTool",
         {{"name", name}, {"summary", summary}, {"output", output}, {"isError", is_error}}}};
}

bool blank_text(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return util::trim(s).empty();
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return true;
}

void install_left_running_adopter(LeftRunningAdopter adopter) {
    std::lock_guard lock(g_adopter_mu);
    g_adopter = std::move(adopter);
}

Result<ChildEnd> run_cli_child(platform::ProcessSpec spec, std::string_view input,
                               const core::ToolContext& ctx, const CliChildOptions& options,
                               const CliLineHandler& on_line) {
    if (ctx.workdir) spec.cwd = *ctx.workdir;
    auto spawned = platform::Process::spawn(spec);
    if (!spawned)
        return fail(AppError::make(
            "CLI_START_FAILED",
            "Could not start " + options.display + ": " + spawned.error().message, 500));
    platform::Process child = std::move(*spawned);

    ErrorStream err(child.take_stream(platform::OutStream::err), options.clean_error_lines);
    if (auto written = child.write_stdin(input, rt::never(), &ctx.cancel); !written) {
        if (written.error().code == "CANCELLED") return fail(stop_child(child, err));
        // A CLI that stopped reading has already failed: its output says why.
        if (written.error().code != platform::kInputClosed) {
            err.end();
            return fail(AppError::internal(written.error().message));
        }
    }
    child.close_stdin();
    auto out_stream = child.take_stream(platform::OutStream::out);
    if (!out_stream) {
        err.end();
        return fail(AppError::internal("no stdout"));
    }

    // Stop once the answer is in: the child's tree ends, the answer stays the turn's.
    auto stopped_after_answer = [&]() -> Result<ChildEnd> {
        end_tree(child);
        err.end();
        return ChildEnd{platform::ExitStatus{}, "", false};
    };

    ChildLineReader out(std::move(*out_stream));
    bool answered = false;
    rt::Deadline grace = rt::never();  // once answered: when the child must have ended
    bool unreadable = false;
    while (true) {
        auto line = out.next_line_view(&ctx.cancel, grace);
        if (!line) {
            const std::string& code = line.error().code;
            if (code == "CANCELLED")
                return answered ? stopped_after_answer() : fail(stop_child(child, err));
            if (code == "TIMEOUT") {
                leave_running(child, out.release_stream(), err, ctx, options);
                return ChildEnd{{}, "", true};
            }
            unreadable = true;
            break;
        }
        if (!*line) break;
        const LineVerdict verdict = on_line(**line);
        if (verdict == LineVerdict::stop) {
            end_tree(child);
            break;
        }
        if (verdict == LineVerdict::answered && !answered) {
            answered = true;
            grace = rt::after(kAnswerGrace);
        }
    }

    const rt::Deadline until =
        answered ? grace : (unreadable ? rt::after(kUnreadableGrace) : rt::never());
    std::optional<platform::PipeReader> rest(out.release_stream());
    if (unreadable && drain(*rest, until, ctx.cancel) == Drained::stopped)
        return answered ? stopped_after_answer() : fail(stop_child(child, err));
    auto status = child.wait(until, &ctx.cancel);
    if (!status && status.error().code == "CANCELLED")
        return answered ? stopped_after_answer() : fail(stop_child(child, err));
    if (!status && status.error().code == "TIMEOUT") {
        if (answered) {
            leave_running(child, std::move(rest), err, ctx, options);
            return ChildEnd{{}, "", true};
        }
        // Nothing it prints is read any more: its outcome is known already.
        rest.reset();
        end_tree(child);
        status = child.wait(rt::after(kKillWait));
    }
    if (!status) {
        err.end();
        return fail(AppError::internal(status.error().message));
    }
    auto text = err.text(ctx.cancel, answered ? grace : rt::after(kErrorStreamGrace));
    if (!text && text.error() == rt::WaitError::cancelled)
        return answered ? stopped_after_answer() : fail(stop_child(child, err));
    err.end();
    return ChildEnd{*status, text ? std::move(*text) : std::string(), false};
}

}  // namespace vantrel::cli
