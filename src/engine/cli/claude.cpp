/*
 * Runs one turn through the Claude Code command-line program and turns its JSON lines into run
 * events and an outcome. The entry function writes the prompt and MCP files, issues a token and
 * builds the arguments; the child is then started, fed the prompt on standard input and read line
 * by line. The line handlers gather text, session id, tool calls and errors in one stream state,
 * which is judged after the child has exited. Standard error is read on its own task, and a cancel
 * during writing, reading or the final waits kills the process tree.
 */
#include "engine/cli/claude.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/secrets.hpp"
#include "engine/cli/accounts.hpp"
#include "engine/cli/lines.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::engine::cli {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Error names on an assistant line that end the run with a known code; a line with another name is
// handled like an ordinary message.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAssistantErrors = {{
    {"authentication_failed", "CLI_AUTH"},
    {"oauth_org_not_allowed", "CLI_AUTH"},
    {"verification_required", "CLI_AUTH"},
    {"account_on_hold", "CLI_AUTH"},
    {"rate_limit", "CLI_LIMIT"},
    {"billing_error", "CLI_LIMIT"},
}};

// The order is the priority: an input with both "path" and "pattern" is summed up by its path.
constexpr std::array<std::string_view, 6> kSummaryKeys = {"command", "file_path", "path",
                                                          "pattern", "url",       "description"};

// How long the finish waits for the error stream after the child exited: a process the
// CLI left behind may hold it open.
constexpr auto kErrorStreamGrace = 5s;
// Bounds the wait after a kill, so that a child slow to die cannot hold the turn.
constexpr auto kKillWait = 5s;

bool blank(std::string_view s) {
    return util::trim(s).empty();
}

// Reads a member without throwing: the lines come from another program, and a missing member or
// one of another type counts as empty.
std::string string_or_empty(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only the boolean true counts; 1 or "true" does not.
bool is_true(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The strings of every element's "text" field, joined with LF.
std::string join_texts(const json& items) {
    std::string out;
    // A flag and not a test for empty `out`, so that an empty first text keeps its line: "" and
    // "b" give LF and "b".
    bool first = true;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto it = item.find("text");
        if (it == item.end() || !it->is_string()) continue;
        if (!first) out += '\n';
        out += it->get_ref<const std::string&>();
        first = false;
    }
    return out;
}

// The pointer leads into `line` and is valid only as long as that value lives.
const json* content_of(const json& line) {
    auto m = line.find("message");
    if (m == line.end() || !m->is_object()) return nullptr;
    auto c = m->find("content");
    if (c == m->end()) return nullptr;
    return &*c;
}

// A missing, negative or fractional count reads as 0, so one odd member does not spoil the usage
// event.
std::uint64_t count_of(const json& usage, const char* key) {
    auto it = usage.find(key);
    if (it == usage.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

// Stops at the largest value instead of wrapping round to a small count.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Gives none for fractions and for unsigned values above the signed 64-bit range, which the cast
// would turn negative.
std::optional<std::int64_t> whole_number(const json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The strings of a result's "errors" list, joined with LF.
std::string joined_errors(const json& line) {
    std::string out;
    auto it = line.find("errors");
    if (it == line.end() || !it->is_array()) return out;
    for (const auto& e : *it) {
        if (!e.is_string()) continue;
        if (!out.empty()) out += '\n';
        out += e.get_ref<const std::string&>();
    }
    return out;
}

// Takes the answer, session id, usage and refused tools from the line that closes a run. Usage is
// published before the error check, so a failed run reports what it used as well.
void handle_result(ClaudeStreamState& st, const json& line, ClaudeEvents& events) {
    st.text = string_or_empty(line, "result");
    if (auto it = line.find("session_id"); it != line.end() && it->is_string())
        st.external_id = it->get<std::string>();

    core::ev::Usage usage;
    if (auto u = line.find("usage"); u != line.end() && u->is_object()) {
        // Cached input is reported apart from "input_tokens", so the three are added for the full
        // prompt: 10 + 2000 + 300 gives 2310.
        usage.input_tokens =
            add_sat(add_sat(count_of(*u, "input_tokens"), count_of(*u, "cache_read_input_tokens")),
                    count_of(*u, "cache_creation_input_tokens"));
        usage.output_tokens = count_of(*u, "output_tokens");
    }
    if (auto c = line.find("total_cost_usd"); c != line.end() && c->is_number())
        usage.cost_usd = c->get<double>();
    events.publish(usage);

    if (auto d = line.find("permission_denials"); d != line.end() && d->is_array())
        for (const auto& denial : *d) {
            // A denial without a readable name is still reported, under this general word.
            std::string tool = "tool";
            if (denial.is_object())
                if (auto t = denial.find("tool_name"); t != denial.end() && t->is_string())
                    tool = t->get<std::string>();
            events.publish(core::ev::Notice{"PERMISSION_DENIED",
                                            tool + " was not allowed in this permission mode"});
        }

    // A message set by an earlier assistant or rate-limit line stays, because it goes with the
    // error code set there.
    if (is_true(line, "is_error") && !st.error_message) {
        // A run that failed before its first model call (a lost resume id) reports its
        // reasons in "errors" and leaves "result" out.
        std::string message = st.text;
        if (message.empty()) message = joined_errors(line);
        if (message.empty()) message = kClaudeNoResult;
        st.error_message = std::move(message);
    }
    // Lets the finish tell an empty answer from a run that ended without any result.
    st.result_seen = true;
}

// Ends the run only for a rejected limit that no overage covers; warnings and other states leave
// the stream state untouched.
void handle_rate_limit(ClaudeStreamState& st, const json& line) {
    auto info = line.find("rate_limit_info");
    if (info == line.end() || !info->is_object()) return;
    if (string_or_empty(*info, "status") != "rejected") return;
    if (is_true(*info, "isUsingOverage") || is_true(*info, "overageInUse")) return;
    if (auto o = info->find("overageStatus"); o != info->end() && o->is_string()) {
        const auto& v = o->get_ref<const std::string&>();
        if (v == "allowed" || v == "allowed_warning") return;
    }
    // Clears the time of an earlier event, which would be wrong for a rejection that names none.
    st.reset_at.reset();
    if (auto r = info->find("resetsAt"); r != info->end())
        if (auto n = whole_number(*r)) st.reset_at = *n < 100'000'000'000 ? *n * 1000 : *n;
    st.error_code = "CLI_LIMIT";
    std::string type = "usage";
    if (auto t = info->find("rateLimitType"); t != info->end() && t->is_string())
        type = t->get<std::string>();
    // Replaces any earlier message, unlike the other handlers, so that code, message and reset
    // time describe the same limit.
    st.error_message = "Claude usage limit reached (" + type + ")";
    // The read loop checks this after each line and kills the child, which might otherwise go on
    // waiting or retrying.
    st.stop_requested = true;
}

// A line with a listed error gives its text to the error message and returns, so that text is not
// published as part of the answer. Otherwise each text block and tool call becomes an event, in
// the order of the content.
void handle_assistant(ClaudeStreamState& st, const json& line, ClaudeEvents& events) {
    const json* content = content_of(line);
    if (auto e = line.find("error"); e != line.end() && e->is_string()) {
        const auto& value = e->get_ref<const std::string&>();
        for (const auto& [name, code] : kAssistantErrors) {
            if (value != name) continue;
            st.error_code = std::string(code);
            // The first message stays while the code follows the latest listed error; a line
            // without text falls back to the error name.
            if (!st.error_message) {
                std::string text = content ? join_texts(*content) : std::string();
                st.error_message = blank(text) ? value : text;
            }
            return;
        }
    }
    if (!content || !content->is_array()) return;
    for (const auto& block : *content) {
        if (!block.is_object()) continue;
        const std::string type = string_or_empty(block, "type");
        if (type == "text") {
            std::string text = string_or_empty(block, "text");
            if (!blank(text)) events.publish(core::ev::Text{std::move(text)});
        } else if (type == "tool_use") {
            PendingToolCall call;
            call.id = string_or_empty(block, "id");
            call.name = string_or_empty(block, "name");
            auto input = block.find("input");
            call.summary = claude_tool_summary(input == block.end() ? json() : *input);
            // A later tool result names only the call's id, so the name and summary are kept here
            // for its stored record.
            st.pending_tools.push_back(call);
            events.publish(core::ev::ToolStart{call.id, call.name, call.summary});
        }
    }
}

void handle_user(ClaudeStreamState& st, const json& line, ClaudeEvents& events) {
    const json* content = content_of(line);
    if (!content || !content->is_array()) return;
    for (const auto& block : *content) {
        if (!block.is_object() || string_or_empty(block, "type") != "tool_result") continue;
        const std::string id = string_or_empty(block, "tool_use_id");
        std::string output;
        if (auto c = block.find("content"); c != block.end()) {
            if (c->is_string())
                output = c->get<std::string>();
            else if (c->is_array())
                output = join_texts(*c);
        }
        // Cut before both uses, so the stored record and the event carry the same output. The
        // limit counts characters, so no UTF-8 sequence is split.
        output = std::string(util::utf8_cut_chars(output, kToolOutputChars));
        const bool is_error = is_true(block, "is_error");
        // The record needs the name and summary of the call; a result whose id matches none is not
        // stored, but its end event is still published.
        for (const auto& call : st.pending_tools) {
            if (call.id != id) continue;
            json record = {{"name", call.name},
                           {"summary", call.summary},
                           {"output", output},
                           {"isError", is_error}};
            events.store_tool(call.name + ": " + call.summary,
                              json{{"cliTool", std::move(record)}});
            break;
        }
        events.publish(core::ev::ToolEnd{id, std::move(output), is_error});
    }
}

// Lines of a sub-agent carry the id of the tool call that started it. The dispatcher drops them,
// so the sub-agent's inner text and tools do not mix with the main answer; a null id counts as the
// main agent.
bool is_sub_agent(const json& line) {
    auto it = line.find("parent_tool_use_id");
    return it != line.end() && !it->is_null();
}

}  // namespace

// Modes other than "ask" and "auto" share the last value, so a new mode needs its own line here if
// it should differ.
std::string claude_permission_mode(std::string_view mode) {
    if (mode == "ask") return "default";
    if (mode == "auto") return "auto";
    return "acceptEdits";
}

// Makes the comma-separated value of --allowedTools. In "ask" mode the user's servers are left
// out, so they are not allowed in advance; otherwise an enabled server "notes" adds ",mcp__notes".
std::string claude_allowed_tools(std::string_view mode,
                                 const std::vector<core::McpServerConfig>& user_servers) {
    std::string out = "mcp__agent,mcp__quorvane,WebSearch,WebFetch";
    if (mode == "ask") return out;
    for (const auto& s : user_servers)
        if (s.enabled) out += ",mcp__" + s.name;
    return out;
}

// Servers are keyed by name, so a later one replaces an earlier one of the same name. An HTTP
// server gets a URL and perhaps a bearer header, another one a command with its arguments.
std::string claude_mcp_config(const std::vector<CliMcpServer>& servers) {
    json list = json::object();
    for (const auto& s : servers) {
        json entry;
        if (s.http) {
            entry = {{"type", "http"}, {"url", s.url}};
            if (s.bearer) entry["headers"] = {{"Authorization", "Bearer " + *s.bearer}};
        } else {
            entry = {{"type", "stdio"}, {"command", s.command}, {"args", s.args}};
        }
        list[s.name] = std::move(entry);
    }
    // With the default handler, dump() throws on invalid UTF-8 in a name, path or argument; here
    // such bytes are replaced.
    return json{{"mcpServers", std::move(list)}}.dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

// The prompt is not among the arguments: with -p the CLI reads it from standard input, which also
// avoids the length limit on a command line. In this mode, stream-json output needs --verbose.
std::vector<std::string> claude_args(const ClaudeArgsInput& in) {
    std::vector<std::string> args = {"-p",
                                     "--output-format",
                                     "stream-json",
                                     "--verbose",
                                     "--permission-mode",
                                     claude_permission_mode(in.permission_mode),
                                     "--append-system-prompt-file",
                                     in.system_prompt_file,
                                     "--add-dir",
                                     in.workspace,
                                     "--mcp-config",
                                     in.mcp_config_file,
                                     "--allowedTools",
                                     in.allowed_tools};
    // An empty id or model counts as none, so neither flag goes out with an empty value.
    if (in.resume && !in.resume->empty()) args.insert(args.end(), {"--resume", *in.resume});
    if (in.model && !in.model->empty()) args.insert(args.end(), {"--model", *in.model});
    // With nobody attending the run, a permission prompt would have no one to answer it.
    if (!in.attended) args.insert(args.end(), {"--permission-prompts", "none"});
    return args;
}

// A key whose value is not a string is passed over for the next one; an input with no usable key
// gives an empty summary.
std::string claude_tool_summary(const json& input) {
    if (!input.is_object()) return "";
    for (auto key : kSummaryKeys) {
        auto it = input.find(key);
        if (it != input.end() && it->is_string())
            return std::string(
                util::utf8_cut_chars(it->get_ref<const std::string&>(), kToolSummaryChars));
    }
    return "";
}

void handle_claude_line(ClaudeStreamState& st, std::string_view text, ClaudeEvents& events) {
    // Parsing without exceptions turns a broken line into a discarded value, which is no object
    // and is skipped by the next test.
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object()) return;
    auto type_it = line.find("type");
    if (type_it == line.end() || !type_it->is_string()) return;
    const auto& type = type_it->get_ref<const std::string&>();
    if (type == "system") {
        if (string_or_empty(line, "subtype") != "init") return;
        // Taken this early so that the session is known even if no result line follows or the
        // result names none.
        if (auto id = line.find("session_id"); id != line.end() && id->is_string())
            st.external_id = id->get<std::string>();
    } else if (type == "result") {
        handle_result(st, line, events);
    } else if (type == "rate_limit_event") {
        handle_rate_limit(st, line);
    } else if (type == "assistant" && !is_sub_agent(line)) {
        handle_assistant(st, line, events);
    } else if (type == "user" && !is_sub_agent(line)) {
        handle_user(st, line, events);
    }
}

// An error seen in the stream comes first, even if a result arrived as well; then the result; and
// only when there is neither does the text of standard error explain the failure.
Result<CliOutcome> finish_claude_run(const ClaudeStreamState& st, std::string_view error_text,
                                     bool exited_cleanly) {
    if (st.error_message) {
        // A code chosen by a handler wins; a message without one, such as from a failed result, is
        // classified by its wording.
        AppError e =
            AppError::make(st.error_code ? *st.error_code : classify_cli_error(*st.error_message),
                           *st.error_message, 502);
        if (st.reset_at) e.details = std::make_shared<const json>(json{{"resetAt", *st.reset_at}});
        return fail(std::move(e));
    }
    if (st.result_seen) return CliOutcome{st.text, st.external_id};
    const std::string err(util::trim(error_text));
    // A run that leaves neither result nor error text gets the general message; the status is 502
    // after a clean exit and 500 otherwise.
    return fail(AppError::make(classify_cli_error(err), err.empty() ? kClaudeNoResult : err,
                               exited_cleanly ? 502 : 500));
}

namespace {

// Events go to the run, tool records into its conversation.
class RunEvents final : public ClaudeEvents {
  public:
    // Only references are kept, so Core and the context must outlive this object; both belong to
    // the request, which spans the run.
    RunEvents(core::Core& core, const core::ToolContext& ctx) : core_(core), ctx_(ctx) {}
    void publish(core::AgentEvent event) override {
        core::publish_agent_event(core_, ctx_, std::move(event));
    }
    void store_tool(const std::string& content, const json& payload) override {
        (void)store::insert_message(core_, ctx_.session_id, "tool", content,
                                    store::JsonValue(payload));
    }

  private:
    core::Core& core_;
    const core::ToolContext& ctx_;
};

// The child's error stream, read on a task of its own: at most about 4,000 bytes of lines.
struct ErrorStream {
    // The reading task and the run share this slot: the task sends once, at the end of the stream
    // or when stopped.
    std::shared_ptr<rt::Oneshot<std::string>> text = rt::Oneshot<std::string>::make();
    rt::CancelToken stop;
};

ErrorStream read_claude_output(std::optional<platform::PipeReader> stream) {
    ErrorStream err;
    if (!stream) {
        // Sent at once, so that the later wait does not use up its grace time on a stream that
        // does not exist.
        err.text->send("");
        return err;
    }
    // Held by a shared pointer so that copies of the lambda share one reader; the task then moves
    // it into its line reader.
    auto holder = std::make_shared<platform::PipeReader>(std::move(*stream));
    rt::spawn("cli-stderr", [holder, text = err.text, stop = err.stop] {
        ChildLineReader reader(std::move(*holder));
        std::string collected;
        while (true) {
            auto line = reader.next_line(&stop);
            if (!line || !*line) break;
            // Lines past the limit are read and dropped: if reading stopped, the pipe could fill
            // and block the child. The test comes before the append, so the last line kept may
            // pass the limit.
            if (collected.size() >= kErrorTextBytes) continue;
            collected += **line;
            collected += '\n';
        }
        text->send(std::move(collected));
    });
    return err;
}

// Common end of a cancelled run. The whole tree is killed, because tools started by the CLI would
// otherwise go on working; the error reader is stopped last, and the result is the cancelled error
// even when the wait runs out.
AppError stop_child(platform::Process& child, ErrorStream& err) {
    child.kill_tree();
    (void)child.wait(rt::after(kKillWait));
    err.stop.cancel();
    return AppError::cancelled();
}

// Starts the prepared command and reads the stream to its outcome.
Result<CliOutcome> run_claude_child(platform::ProcessSpec spec, const CliAttempt& attempt) {
    const auto& ctx = attempt.request->context;
    core::Core& core = *attempt.request->core;
    if (ctx.workdir) spec.cwd = *ctx.workdir;
    auto spawned = platform::Process::spawn(spec);
    if (!spawned)
        return fail(AppError::make("CLI_START_FAILED",
                                   "Could not start Claude Code: " + spawned.error().message, 500));
    platform::Process child = std::move(*spawned);

    // Started before the prompt is written: a child that fills its error pipe while nobody reads
    // it would stop taking input, and both sides would wait.
    ErrorStream err = read_claude_output(child.take_stream(platform::OutStream::err));
    if (auto written = child.write_stdin(attempt.prompt, rt::never(), &ctx.cancel); !written) {
        if (written.error().code == "CANCELLED") return fail(stop_child(child, err));
        // A CLI that stopped reading has already failed: its output says why.
        if (written.error().code != platform::kInputClosed) {
            err.stop.cancel();
            return fail(AppError::internal(written.error().message));
        }
    }
    // The end of input tells the CLI that the prompt is complete; without it the CLI would keep
    // waiting for more.
    child.close_stdin();
    auto out_stream = child.take_stream(platform::OutStream::out);
    if (!out_stream) {
        err.stop.cancel();
        return fail(AppError::internal("no stdout"));
    }

    ChildLineReader out(std::move(*out_stream));
    ClaudeStreamState state;
    // Starts from the resumed session, so its id is kept when the stream names no other.
    state.external_id = attempt.session.external_id;
    RunEvents events(core, ctx);
    while (true) {
        auto line = out.next_line(&ctx.cancel);
        if (!line && line.error().code == "CANCELLED") return fail(stop_child(child, err));
        // The end of the output and a read error both leave the loop; the exit status and the
        // gathered state then decide the outcome.
        if (!line || !*line) break;
        handle_claude_line(state, **line, events);
        if (state.stop_requested) {
            // After a limit the child is killed here but not treated as cancelled, so the finish
            // reports the limit message.
            child.kill_tree();
            (void)child.wait(rt::after(kKillWait));
            break;
        }
    }

    // There is no deadline here: a child may close its output and still be busy, and only a cancel
    // cuts this wait short.
    auto status = child.wait(rt::never(), &ctx.cancel);
    if (!status && status.error().code == "CANCELLED") return fail(stop_child(child, err));
    if (!status) {
        err.stop.cancel();
        return fail(AppError::internal(status.error().message));
    }
    // When the grace time runs out the text is taken as empty, and the run is still judged by its
    // stream.
    auto text = err.text->wait(ctx.cancel, rt::after(kErrorStreamGrace));
    if (!text && text.error() == rt::WaitError::cancelled) return fail(stop_child(child, err));
    // Ends the reading task if a process left behind still holds the pipe open.
    err.stop.cancel();
    return finish_claude_run(state, text ? *text : std::string(), status->success());
}

}  // namespace

Result<CliOutcome> run_claude_code(const CliAttempt& attempt) {
    const TurnRequest& req = *attempt.request;
    const core::Core& core = *req.core;
    auto program = find_cli_executable("claude", req.settings.claude_path);
    if (!program) return fail(AppError::make("CLAUDE_NOT_INSTALLED", kClaudeNotInstalled, 424));

    // The CLI gets the paths of these files and reads them itself, so this object has to stay in
    // scope until the child is done.
    auto files = VTRY(RunFiles::create(core.data_dir));
    const auto system_file = VTRY(files.write("system.md", attempt.system_prompt));
    // The token goes into the MCP file written below, and its guard stays in scope until the run
    // has returned.
    core::McpTokenGuard token(core::issue_run_mcp_token(req.context));
    const auto local = core::local_mcp_access(core, token.token());
    const auto servers =
        cli_mcp_servers(local, attempt.cloud, req.settings.mcp_servers,
                        [](std::string_view name) { return core::get_secret(name); });
    const auto mcp_file = VTRY(files.write("mcp.json", claude_mcp_config(servers)));

    platform::ProcessSpec spec = cli_command(*program);
    apply_cli_account_env(spec, "claude", attempt.home);
    // Both are in milliseconds: 900,000 is 15 minutes, which leaves room for slow tools.
    spec.env_set.emplace_back("MCP_TOOL_TIMEOUT", "900000");
    spec.env_set.emplace_back("CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT", "900000");

    ClaudeArgsInput args;
    args.permission_mode = req.context.permission_mode;
    args.system_prompt_file = util::utf8_lossy(system_file.string());
    args.workspace = util::utf8_lossy(core.workspace.string());
    args.mcp_config_file = util::utf8_lossy(mcp_file.string());
    args.allowed_tools =
        claude_allowed_tools(req.context.permission_mode, req.settings.mcp_servers);
    // The same id also seeds the stream state, so the flag and the outcome start from one session.
    args.resume = attempt.session.external_id;
    args.model = attempt.session.model;
    args.attended = req.context.attended();
    // Added behind whatever cli_command has already put into the argument list.
    for (auto& a : claude_args(args)) spec.argv.push_back(std::move(a));

    return run_claude_child(std::move(spec), attempt);
}

}  // namespace vantrel::engine::cli
