/*
 * Runs one turn of Claude Code and turns its JSON lines into events, tool records and an outcome.
 * run_claude_code writes the run files, issues the token and builds the command; run_claude_child
 * then feeds each line to handle_claude_line, asks claude_line_verdict whether to go on, and lets
 * finish_claude_run judge the final state. The line handlers share one ClaudeStreamState, so an
 * error, a session id or a pending tool call recorded by one line decides how later lines and the
 * outcome are read. Lines that come after the answer are not handled by the turn: they are queued
 * in a RunningOn object, whose reader stores the CLI's later turns as messages.
 */
#include "cli/claude.hpp"

#include <array>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/resume.hpp"
#include "cli/running_on.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;

// Names an assistant line may carry in "error", with the app's code for each. A name that is not
// listed is no error to handle_assistant, which then reads the content as usual.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAssistantErrors = {{
    {"authentication_failed", "CLI_AUTH"},
    {"oauth_org_not_allowed", "CLI_AUTH"},
    {"verification_required", "CLI_AUTH"},
    {"account_on_hold", "CLI_AUTH"},
    {"rate_limit", "CLI_LIMIT"},
    {"billing_error", "CLI_LIMIT"},
}};

// The order is the priority: an input with both "command" and "description" is summed up by its
// command.
constexpr std::array<std::string_view, 6> kSummaryKeys = {"command", "file_path", "path",
                                                          "pattern", "url",       "description"};

// The strings of every element's "text" field, joined with LF.
std::string join_texts(JsonNode items) {
    std::string out;
    // A flag instead of a test for an empty `out`, so that an empty first text still gets its
    // separator: "" and "b" give LF and "b".
    bool first = true;
    if (!items.is_array()) return out;
    for (JsonNode item : items) {
        if (!item.is_object() || !item["text"].is_string()) continue;
        if (!first) out += '\n';
        out += item["text"].str();
        first = false;
    }
    return out;
}

std::uint64_t count_of(JsonNode usage, std::string_view key) {
    JsonNode v = usage[key];
    if (v.kind() == JsonNode::Kind::unsigned_integer) return v.uint_value();
    return 0;  // negative integers and fractions count as 0
}

// Stops at the largest value instead of wrapping round, so an absurd count from the CLI cannot
// turn into a small total.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Takes only integers that fit 64 signed bits. The range test comes before the cast, so the cast
// cannot change the value; fractions and larger numbers give nothing.
std::optional<std::int64_t> whole_number(JsonNode v) {
    if (v.kind() == JsonNode::Kind::integer) return v.int_value();
    if (v.kind() == JsonNode::Kind::unsigned_integer &&
        v.uint_value() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.uint_value());
    return std::nullopt;
}

// The strings of a result's "errors" list, joined with LF.
std::string joined_errors(JsonNode line) {
    std::string out;
    JsonNode errors = line["errors"];
    if (!errors.is_array()) return out;
    for (JsonNode e : errors) {
        if (!e.is_string()) continue;
        // Leading empty strings leave no separator here: "" and "a" give just "a".
        if (!out.empty()) out += '\n';
        out += e.str();
    }
    return out;
}

// Takes in the line that closes a turn of the CLI. The text and the session id replace earlier
// ones, so after several results the last one counts, while an error already recorded is kept.
void handle_result(ClaudeStreamState& st, JsonNode line, ClaudeEvents& events) {
    st.text = std::string(line["result"].str());
    if (line["session_id"].is_string()) st.external_id = std::string(line["session_id"].str());

    core::ev::Usage usage;
    if (JsonNode u = line["usage"]; u.is_object()) {
        // The CLI counts cached input apart from fresh input, so the three are added up: 10 fresh,
        // 2,000 read from the cache and 300 written to it give 2,310.
        usage.input_tokens =
            add_sat(add_sat(count_of(u, "input_tokens"), count_of(u, "cache_read_input_tokens")),
                    count_of(u, "cache_creation_input_tokens"));
        usage.output_tokens = count_of(u, "output_tokens");
    }
    if (JsonNode c = line["total_cost_usd"]; c.is_number()) usage.cost_usd = c.number();
    events.publish(usage);

    if (JsonNode denials = line["permission_denials"]; denials.is_array())
        for (JsonNode denial : denials) {
            JsonNode name = denial["tool_name"];
            const std::string tool = name.is_string() ? std::string(name.str()) : "tool";
            events.publish(core::ev::Notice{"PERMISSION_DENIED",
                                            tool + " was not allowed in this permission mode"});
        }

    // An error from an earlier line wins: the usage limit or sign-in error recorded there has its
    // own code, which the text of this result would not explain as well.
    if (line["is_error"].is_true() && !st.error_message) {
        // A run that failed before its first model call (a lost resume id) reports its
        // reasons in "errors" and leaves "result" out.
        std::string message = st.text;
        if (message.empty()) message = joined_errors(line);
        // The last fallback, so that the recorded message is not empty when the result gives
        // neither text nor errors.
        if (message.empty()) message = kClaudeNoResult;
        st.error_message = std::move(message);
    }
    st.result_seen = true;
    // A result without an origin counts as the prompt's own. One from a task notification sets
    // only result_seen, so claude_line_verdict still says read_on and the real answer is waited
    // for.
    if (line["origin"]["kind"].str() != "task-notification") st.answered = true;
}

// Ends the run only when the limit is a rejection and no overage lets the CLI carry on. The
// handler just records this; claude_line_verdict turns stop_requested into the verdict that ends
// the child's tree.
void handle_rate_limit(ClaudeStreamState& st, JsonNode line) {
    JsonNode info = line["rate_limit_info"];
    if (info["status"].str() != "rejected") return;
    if (info["isUsingOverage"].is_true() || info["overageInUse"].is_true()) return;
    if (JsonNode o = info["overageStatus"];
        o.is_string() && (o.str() == "allowed" || o.str() == "allowed_warning"))
        return;
    // Cleared first, so that an event without a readable time does not keep the one from an
    // earlier event.
    st.reset_at.reset();
    // The time may come in seconds or in milliseconds. Below 100,000,000,000 it is taken as
    // seconds: 1,700,000,000 becomes 1,700,000,000,000, while 1,700,000,000,000 stays as it is. As
    // seconds the bound lies beyond the year 5000, as milliseconds in 1973, so present-day times
    // fall on the right side.
    if (auto n = whole_number(info["resetsAt"]))
        st.reset_at = *n < 100'000'000'000 ? *n * 1000 : *n;
    st.error_code = "CLI_LIMIT";
    JsonNode type = info["rateLimitType"];
    // Replaces any earlier message, unlike the other handlers, because this limit is what ends the
    // run.
    st.error_message = "Claude usage limit reached (" +
                       (type.is_string() ? std::string(type.str()) : std::string("usage")) + ")";
    st.stop_requested = true;
}

JsonNode content_of(JsonNode line) {
    return line["message"]["content"];
}

// Publishes the text and tool calls of one message of the main agent. A listed error makes the
// message's text the run's error instead.
void handle_assistant(ClaudeStreamState& st, JsonNode line, ClaudeEvents& events) {
    JsonNode content = content_of(line);
    if (JsonNode e = line["error"]; e.is_string()) {
        for (const auto& [name, code] : kAssistantErrors) {
            if (e.str() != name) continue;
            st.error_code = std::string(code);
            if (!st.error_message) {
                std::string text = join_texts(content);
                // Without any text the error's own name serves as the message, so the user sees at
                // least "rate_limit".
                st.error_message = blank_text(text) ? std::string(e.str()) : text;
            }
            // Leaves before the content is read, or the error text would also be published as part
            // of the answer.
            return;
        }
    }
    if (!content.is_array()) return;
    for (JsonNode block : content) {
        if (!block.is_object()) continue;
        const std::string_view type = block["type"].str();
        if (type == "text") {
            std::string_view text = block["text"].str();
            if (!blank_text(text)) events.publish(core::ev::Text{std::string(text)});
        } else if (type == "tool_use") {
            PendingToolCall call;
            call.id = std::string(block["id"].str());
            call.name = std::string(block["name"].str());
            call.summary = claude_tool_summary(block["input"]);
            // Kept so that handle_user can find the name and summary by id, since a tool result
            // carries only the id. The call is copied, not moved, because ToolStart below reads it
            // again.
            st.pending_tools.push_back(call);
            // Remembered for claude_left_running_name: these commands are what may keep the CLI
            // alive once it has answered.
            if (JsonNode input = block["input"];
                input["run_in_background"].is_true() && input["command"].is_string())
                st.background_commands.emplace_back(input["command"].str());
            events.publish(core::ev::ToolStart{call.id, call.name, call.summary});
        }
    }
}

// Tool results come back as "user" lines. Each is matched with its call in pending_tools, stored
// as a record and published as the end of that call.
void handle_user(ClaudeStreamState& st, JsonNode line, ClaudeEvents& events) {
    JsonNode content = content_of(line);
    if (!content.is_array()) return;
    for (JsonNode block : content) {
        if (!block.is_object() || block["type"].str() != "tool_result") continue;
        const std::string id(block["tool_use_id"].str());
        std::string output;
        // The content is either one string or a list of text parts; with any other shape the
        // output stays empty.
        if (JsonNode c = block["content"]; c.is_string())
            output = std::string(util::utf8_cut_chars(c.str(), kToolOutputChars));
        else if (c.is_array())
            output = std::string(util::utf8_cut_chars(join_texts(c), kToolOutputChars));
        const bool is_error = block["is_error"].is_true();
        // A result whose id is unknown stores no record, as there is no name to store it under,
        // but its ToolEnd is still published below.
        for (const auto& call : st.pending_tools) {
            if (call.id != id) continue;
            events.store_tool(call.name + ": " + call.summary,
                              cli_tool_payload(call.name, call.summary, output, is_error));
            break;
        }
        // Comes after the record is stored, because the output is moved away here.
        events.publish(core::ev::ToolEnd{id, std::move(output), is_error});
    }
}

// A missing and a null parent both mean the main agent. handle_claude_line uses this to drop the
// messages and tool results of sub-agents, so their text does not mix with the answer.
bool is_sub_agent(JsonNode line) {
    JsonNode parent = line["parent_tool_use_id"];
    return !parent.missing() && !parent.is_null();
}

}  // namespace

std::string claude_permission_mode(std::string_view mode) {
    if (mode == "ask") return "default";
    if (mode == "auto") return "auto";
    return "acceptEdits";
}

// In "ask" mode the user's servers are left out, so their tools are not allowed beforehand. In the
// other modes an enabled server "docs" adds ",mcp__docs", which covers the whole server.
std::string claude_allowed_tools(std::string_view mode,
                                 const std::vector<core::McpServerConfig>& user_servers) {
    std::string out = "mcp__agent,mcp__quorvane,WebSearch,WebFetch";
    if (mode == "ask") return out;
    for (const auto& s : user_servers)
        if (s.enabled) out += ",mcp__" + s.name;
    return out;
}

std::string claude_mcp_config(const std::vector<CliMcpServer>& servers) {
    json list = json::object();
    for (const auto& s : servers) {
        json entry;
        if (s.http) {
            entry = {{"type", "http"}, {"url", s.url}};
            // The token itself goes into the JSON, whereas the Codex driver only names an
            // environment variable there.
            if (s.bearer) entry["headers"] = {{"Authorization", "Bearer " + *s.bearer}};
        } else {
            entry = {{"type", "stdio"}, {"command", s.command}, {"args", s.args}};
        }
        // Names are the keys, so of two servers with the same name the later one stays.
        list[s.name] = std::move(entry);
    }
    // Bytes that are not valid UTF-8, say in a command path, are replaced; the default handler of
    // dump() would throw on them.
    return json{{"mcpServers", std::move(list)}}.dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

// The prompt is not among the arguments: with "-p" the CLI reads it from standard input, where
// run_cli_child writes it.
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
    // An empty id or model counts as not set, so no flag is passed with an empty value.
    if (in.resume && !in.resume->empty()) args.insert(args.end(), {"--resume", *in.resume});
    if (in.model && !in.model->empty()) args.insert(args.end(), {"--model", *in.model});
    if (!in.attended) args.insert(args.end(), {"--permission-prompts", "none"});
    return args;
}

// A key whose value is not a string is passed over and the next one tried: {"command": 5, "path":
// "a"} gives "a".
std::string claude_tool_summary(JsonNode input) {
    if (!input.is_object()) return "";
    for (auto key : kSummaryKeys)
        if (JsonNode v = input[key]; v.is_string())
            return std::string(util::utf8_cut_chars(v.str(), kToolSummaryChars));
    return "";
}

// Lines that are not JSON objects with a string "type" are dropped without an error, as are
// unknown types. The nodes read from st.doc, which the next line replaces, so a handler copies
// whatever must outlast the line.
void handle_claude_line(ClaudeStreamState& st, std::string_view text, ClaudeEvents& events) {
    if (!st.doc.parse(text)) return;
    JsonNode line = st.doc.root();
    if (!line.is_object() || !line["type"].is_string()) return;
    const std::string_view type = line["type"].str();
    if (type == "system") {
        if (line["subtype"].str() == "init" && line["session_id"].is_string())
            st.external_id = std::string(line["session_id"].str());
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

LineVerdict claude_line_verdict(const ClaudeStreamState& st) {
    // Tested first, so that a rejected limit ends the child even if an answer is recorded as well.
    if (st.stop_requested) return LineVerdict::stop;
    return st.answered ? LineVerdict::answered : LineVerdict::read_on;
}

std::string claude_left_running_name(const ClaudeStreamState& st) {
    std::string name = "Claude Code";
    // Two commands give "Claude Code: npm run dev; make watch", none just "Claude Code".
    for (std::size_t i = 0; i < st.background_commands.size(); ++i)
        name += (i == 0 ? ": " : "; ") + st.background_commands[i];
    return name;
}

// Decides in a fixed order: a recorded error beats a result, and the error stream counts only when
// there is neither.
Result<CliOutcome> finish_claude_run(const ClaudeStreamState& st, std::string_view error_text,
                                     bool exited_cleanly) {
    if (st.error_message) {
        // A code set by the stream is exact; otherwise the code is worked out from the message's
        // wording.
        AppError e =
            AppError::make(st.error_code ? *st.error_code : classify_cli_error(*st.error_message),
                           *st.error_message, 502);
        if (st.reset_at) e.details = std::make_shared<const json>(json{{"resetAt", *st.reset_at}});
        return fail(std::move(e));
    }
    if (st.result_seen) return CliOutcome{st.text, st.external_id};
    const std::string err(util::trim(error_text));
    return fail(AppError::make(classify_cli_error(err), err.empty() ? kClaudeNoResult : err,
                               exited_cleanly ? 502 : 500));
}

namespace {

// The rows of the CLI's later turns, each stored as the agent's while the conversation still
// resumes the CLI session they belong to (a rewind forgets it), then shown by a "refresh":
// no turn of the window streams them.
class LaterRows final : public CliEvents {
  public:
    explicit LaterRows(LaterTarget target) : t_(std::move(target)) {}
    const std::string& cli_session() const { return t_.cli_session; }
    // Nothing is streamed for these turns: their text is stored from the result line, and their
    // tool calls arrive through store_tool.
    void publish(core::AgentEvent) override {}
    void store_tool(const std::string& content, const json& payload) override {
        store("tool", content, store::JsonValue(payload));
    }
    // Stores one row if the conversation still resumes this CLI session, and otherwise drops it
    // silently.
    void store(std::string_view role, std::string_view content,
               std::optional<store::JsonValue> payload) {
        core::Core& core = *t_.core;
        if (core.quit.cancelled()) return;
        {
            // The lock is held over both the session check and the insert, so the session cannot
            // be changed under the same lock between the two.
            auto guard = core.lock_db();
            if (!guard) return;
            core::Db& db = **guard;
            auto resumed = load_engine_external_id(db, t_.session_id, t_.agent_id, t_.engine_key);
            if (!resumed || *resumed != t_.cli_session) return;
            (void)store::insert_message(db, t_.session_id, role, content, std::move(payload),
                                        t_.agent_id);
        }
        // Runs after the lock's scope has closed, so that whoever answers the refresh by reading
        // the database does not wait on this thread.
        core::RunContext ctx;
        ctx.session_id = t_.session_id;
        core::publish_agent_event(core, ctx, core::ev::Refresh{});
    }

  private:
    LaterTarget t_;
};

// Claude Code's turns after its answer (a task it left running ended): each tool call and
// each answer of them becomes a message of the conversation.
LaterLineHandler claude_later_turns(const LaterTarget& target) {
    struct Reader {
        LaterRows rows;
        std::unique_ptr<ClaudeStreamState> state;
        // Begins the next turn with an empty state, so no text, error or pending call carries
        // over; only the session id is put back.
        void fresh() {
            state = std::make_unique<ClaudeStreamState>();
            state->external_id = rows.cli_session();
        }
    };
    // Shared with the returned handler, so the state lives on from line to line for as long as the
    // handler does.
    auto r = std::make_shared<Reader>(Reader{LaterRows(target), nullptr});
    r->fresh();
    return [r](std::string_view line) {
        handle_claude_line(*r->state, line, r->rows);
        if (!r->state->result_seen) return;
        // A failed or blank turn adds no answer. Its tool rows are already stored, because
        // store_tool ran as their lines came in.
        if (!r->state->error_message && !blank_text(r->state->text))
            r->rows.store("assistant", r->state->text, std::nullopt);
        // Without this result_seen would stay set, and each further line would store the same
        // answer again.
        r->fresh();
    };
}

// Starts the prepared command and reads the stream to its outcome. What the CLI prints after
// its answer belongs to no turn: it is read once the turn has kept the answer.
Result<CliOutcome> run_claude_child(platform::ProcessSpec spec, const CliAttempt& attempt) {
    const auto& ctx = attempt.request->context;
    // The lambdas below refer to this state, so it has to stay in scope for the whole
    // run_cli_child call.
    ClaudeStreamState state;
    // A resumed run starts with the id it was given, so the outcome has one even if no line names
    // the session; a line that does replaces it.
    state.external_id = attempt.session.external_id;
    RunEvents events(*attempt.request->core, ctx);
    // Shared because it may have to outlive this function: a successful outcome takes it along.
    auto later = std::make_shared<RunningOn>(ctx.session_id, attempt.request->core->quit,
                                             claude_later_turns);
    CliChildOptions options;
    options.display = "Claude Code";
    options.left_running_name = [&] { return claude_left_running_name(state); };
    options.follow_left_running = [&](platform::PipeReader out, const platform::Process& child) {
        return later->follow(std::move(out), child, state.external_id.value_or(""));
    };
    auto end = VTRY(
        run_cli_child(std::move(spec), attempt.prompt, ctx, options, [&](std::string_view line) {
            // Past the answer a line is only queued. Handled here, the result of a later turn
            // would overwrite the text of the answer.
            if (state.answered) {
                later->queue(std::string(line));
                return LineVerdict::answered;
            }
            handle_claude_line(state, line, events);
            return claude_line_verdict(state);
        }));
    // For a child left running the status is not its exit. That has no effect: an answered state
    // holds a result or an error, and finish_claude_run then never looks at the flag.
    auto outcome = finish_claude_run(state, end.error_text, end.status.success());
    if (outcome && !later->empty()) outcome->later = std::move(later);
    return outcome;
}

}  // namespace

Result<CliOutcome> run_claude_code(const CliAttempt& attempt) {
    const model::TurnRequest& req = *attempt.request;
    const core::Core& core = *req.core;
    // Looked up before anything is created, so a missing CLI leaves no run files and no token
    // behind.
    auto program = find_cli_executable("claude", req.settings.claude_path);
    if (!program) return fail(AppError::make("CLAUDE_NOT_INSTALLED", kClaudeNotInstalled, 424));

    // The files and the token guard are locals of this function, so both last until the child's
    // run has returned.
    auto files = VTRY(RunFiles::create(core.data_dir, &core.quit));
    const auto system_file = VTRY(files.write("system.md", attempt.system_prompt));
    core::McpTokenGuard token(core::issue_run_mcp_token(req.context));
    const auto local = core::local_mcp_access(core, token.token());
    const auto servers =
        cli_mcp_servers(local, attempt.cloud, req.settings.mcp_servers,
                        [](std::string_view name) { return core::get_secret(name); });
    const auto mcp_file = VTRY(files.write("mcp.json", claude_mcp_config(servers)));

    platform::ProcessSpec spec = cli_command(*program);
    apply_cli_account_env(spec, "claude", attempt.home);
    // In milliseconds: 900,000 is 15 minutes, the same as the 900 seconds the Codex driver sets
    // for the "agent" server. Long tool calls need the room.
    spec.env_set.emplace_back("MCP_TOOL_TIMEOUT", "900000");
    spec.env_set.emplace_back("CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT", "900000");

    ClaudeArgsInput args;
    args.permission_mode = req.context.permission_mode;
    args.system_prompt_file = util::utf8_lossy(system_file.string());
    args.workspace = util::utf8_lossy(core.workspace.string());
    args.mcp_config_file = util::utf8_lossy(mcp_file.string());
    args.allowed_tools =
        claude_allowed_tools(req.context.permission_mode, req.settings.mcp_servers);
    args.resume = attempt.session.external_id;
    args.model = attempt.session.model;
    args.attended = req.context.attended();
    // Appended, since cli_command may already have put arguments of its own in front.
    for (auto& a : claude_args(args)) spec.argv.push_back(std::move(a));

    return run_claude_child(std::move(spec), attempt);
}

}  // namespace vantrel::cli
