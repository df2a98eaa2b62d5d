/*
 * Runs one turn through the OpenCode CLI and turns its JSON lines into events and a final outcome.
 * A turn first finds the program and probes its version, then builds a configuration that travels
 * in an environment variable, with tokens in variables of their own that the configuration refers
 * to by name. While the child prints, each line updates one OpencodeRunState, which gathers the
 * session id, token counts, cost, answer texts and last error. Once the child has ended, that
 * state, the exit status and the error text decide between an answer and a failure. Version
 * results are shared between turns behind a mutex.
 */
#include "cli/opencode.hpp"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/codex.hpp"
#include "cli/launch.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kVersionProbeLimit = 15s;
// In milliseconds, so 15 minutes; it goes to the two built-in MCP entries, not to the servers from
// the settings.
constexpr int kBuiltinTimeoutMs = 900000;

struct ModTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    bool operator==(const ModTime&) const = default;
};

// An empty mtime means stat failed. Two empty values compare equal, so such a program is still
// served from the cache.
struct VersionEntry {
    std::optional<ModTime> mtime;
    bool standalone = true;
};

// Hold mu for every access to entries, but not while a probe runs.
struct VersionCache {
    std::mutex mu;
    std::map<std::filesystem::path, VersionEntry> entries;
};

VersionCache& version_cache() {
    static VersionCache cache;
    return cache;
}

// stat follows symbolic links, so replacing the target of a link is noticed as long as its
// modification time differs.
std::optional<ModTime> mod_time(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return ModTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Answers true whenever the version can't be learned: no start, no result in time, or no readable
// number. Only a major version below 2 gives false, so "1.4.0" turns the flag off and "v2.0.1"
// keeps it on.
bool probe_standalone(const std::filesystem::path& program) {
    platform::ProcessSpec spec = cli_command(program);
    spec.argv.emplace_back("--version");
    spec.stdin_io = platform::Io::null;
    auto child = platform::Process::spawn(spec);
    if (!child) return true;
    auto got = child->collect(rt::after(kVersionProbeLimit), nullptr, 64 * 1024);
    if (!got) return true;  // dropping the child ends it
    const auto major = parse_version_major(util::utf8_lossy(got->out));
    return !major || *major >= 2;
}

json remote_entry(std::string url) {
    return json{{"type", "remote"}, {"url", std::move(url)}, {"oauth", false}};
}

std::string opencode_text(JsonNode v) {
    return v.is_string() ? std::string(v.str()) : std::string();
}

// Negative numbers, fractions, strings and missing members count as 0, so an incomplete report
// never stops the tally.
std::uint64_t opencode_count(JsonNode v) {
    return v.kind() == JsonNode::Kind::unsigned_integer ? v.uint_value() : 0;
}

// Stops at the largest value instead of wrapping round to a small total.
std::uint64_t opencode_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Counts the step even when it carries no tokens, because finish_opencode_run takes a finished
// step as proof that the run did something. Cached tokens belong to the input: input 100, cache
// read 2000 and cache write 50 add 2150. Reasoning belongs to the output: 80 and 20 add 100.
void step_finish(OpencodeRunState& st, JsonNode part) {
    ++st.steps;
    JsonNode tokens = part["tokens"];
    st.input_tokens = opencode_add(
        st.input_tokens, opencode_add(opencode_add(opencode_count(tokens["input"]),
                                                   opencode_count(tokens["cache"]["read"])),
                                      opencode_count(tokens["cache"]["write"])));
    st.output_tokens = opencode_add(
        st.output_tokens,
        opencode_add(opencode_count(tokens["output"]), opencode_count(tokens["reasoning"])));
    if (JsonNode c = part["cost"]; c.is_number()) st.cost += c.number();
}

// The order is the priority: a tool input with both "command" and "description" is summed up by
// its command.
constexpr std::string_view kOpencodeSummaryKeys[] = {"command", "filePath", "path",       "url",
                                                     "query",   "pattern",  "description"};

// True for a non-zero exit code, looked up one level deeper when the first place has none. The
// parser gives negative and non-negative integers different kinds, so both are tested: -1 and 1
// are true, 0 is false. A real, a string or a value beyond the signed 64-bit range is false too.
bool exit_flag(JsonNode state) {
    JsonNode v = state["metadata"]["exit"];
    if (v.missing()) v = state["metadata"]["metadata"]["exit"];
    if (v.kind() == JsonNode::Kind::integer) return v.int_value() != 0;
    if (v.kind() == JsonNode::Kind::unsigned_integer)
        return v.uint_value() != 0 &&
               v.uint_value() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return false;
}

// One line describes a tool call together with its result, so the start and end events are
// published back to back under the same id.
void tool_use(OpencodeRunState& st, JsonNode part, CliEvents& events) {
    st.texts.clear();  // shown already; the answer is what comes after the last tool
    std::string name = part["tool"].is_string() ? std::string(part["tool"].str()) : "tool";
    std::string id =
        part["callID"].is_string() ? std::string(part["callID"].str()) : opencode_text(part["id"]);
    JsonNode state = part["state"];
    std::string summary;
    bool found = false;
    if (JsonNode input = state["input"]; input.is_object())
        for (auto key : kOpencodeSummaryKeys)
            if (JsonNode v = input[key]; v.is_string()) {
                summary = std::string(v.str());
                // Tracked apart from the text, so an empty string found in the input still keeps
                // the title from being used.
                found = true;
                break;
            }
    if (!found) summary = opencode_text(state["title"]);
    summary = std::string(util::utf8_cut_chars(summary, kToolSummaryChars));
    const bool is_error =
        (state["status"].is_string() && state["status"].str() == "error") || exit_flag(state);
    JsonNode out = state["output"];
    if (out.missing()) out = state["error"];
    std::string output(util::utf8_cut_chars(opencode_text(out), kToolOutputChars));

    // The order matters: the stored payload needs output, which the end event then moves away.
    events.publish(core::ev::ToolStart{id, name, summary});
    events.store_tool(name + ": " + summary, cli_tool_payload(name, summary, output, is_error));
    events.publish(core::ev::ToolEnd{id, std::move(output), is_error});
}

// Takes the first string, from the most specific place to the least. The views point into the
// parsed line, so the message is returned as a copy.
std::string error_message(JsonNode event) {
    for (JsonNode v : {event["error"]["data"]["message"], event["error"]["message"],
                       event["error"]["name"], event["message"]})
        if (v.is_string()) return std::string(v.str());
    return "OpenCode failed";
}

}  // namespace

// The first word that starts with a digit, after any leading "v", decides. "opencode v1.2.3" skips
// "opencode", strips the "v", cuts at the dot and gives 1.
std::optional<std::uint32_t> parse_version_major(std::string_view text) {
    const std::string s = util::utf8_lossy(text);
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        // i is already past the white space here, so the next word starts at i; the test on at
        // drops the empty words between neighbouring spaces.
        if (util::is_white_space(util::utf8_next(s, i))) {
            if (at > start) words.emplace_back(s.data() + start, at - start);
            start = i;
        }
    }
    if (s.size() > start) words.emplace_back(s.data() + start, s.size() - start);
    for (std::string_view word : words) {
        while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
        if (word.empty() || word.front() < '0' || word.front() > '9') continue;
        const std::string_view major = word.substr(0, word.find('.'));
        std::uint64_t n = 0;
        for (char c : major) {
            // Gives up rather than trying later words, so "2-beta" has no major version.
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so n is below 2^32 before the next multiplication and the
            // 64-bit sum can't overflow.
            if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        }
        return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

// Probes once per path and modification time. The time is read before the probe: if the program is
// replaced meanwhile, the entry carries the old time and the next call probes again.
bool opencode_standalone_supported(const std::filesystem::path& program) {
    const auto mtime = mod_time(program);
    auto& cache = version_cache();
    {
        std::lock_guard lock(cache.mu);
        if (auto it = cache.entries.find(program);
            it != cache.entries.end() && it->second.mtime == mtime)
            return it->second.standalone;
    }
    // Runs without the lock, since a probe may take seconds and would hold up other turns. Two
    // callers may probe the same program at once; the later one overwrites the entry.
    const bool standalone = probe_standalone(program);
    std::lock_guard lock(cache.mu);
    cache.entries[program] = VersionEntry{mtime, standalone};
    return standalone;
}

// The value names an environment variable that OpenCode fills in, so the token itself stays out of
// the configuration text. run_opencode_turn must set a variable of exactly this name.
json opencode_auth_headers(std::string_view env_name) {
    return json{{"Authorization", "Bearer {env:" + std::string(env_name) + "}"}};
}

// Gives compact JSON with the instructions file, the MCP servers and the permissions. Text that is
// not valid UTF-8 gets replacement characters, where the default handler of dump() would throw.
std::string build_opencode_config(const OpencodeConfigInput& in) {
    json mcp = json::object();
    for (const auto& s : in.servers) {
        if (!s.enabled) continue;
        if (s.kind == "http") {
            json entry = remote_entry(s.url.value_or(""));
            // has_secret may be unset, in which case no server from the settings gets a header.
            if (in.has_secret && in.has_secret("mcp-token:" + s.name))
                entry["headers"] = opencode_auth_headers(mcp_token_env_name(s.name));
            mcp[s.name] = std::move(entry);
        } else {
            json command = json::array({s.command.value_or("")});
            for (const auto& a : s.args) command.push_back(a);
            mcp[s.name] = json{{"type", "local"}, {"command", std::move(command)}};
        }
    }
    // The built-in entries come after those from the settings, so they win over a configured
    // server named "agent" or "quorvane".
    if (in.local_port) {
        json entry = remote_entry("http://127.0.0.1:" + std::to_string(*in.local_port) + "/mcp");
        entry["headers"] = opencode_auth_headers("QUORVANE_AGENT_LOCAL_MCP_TOKEN");
        entry["timeout"] = kBuiltinTimeoutMs;
        mcp["agent"] = std::move(entry);
    }
    if (in.cloud_url) {
        json entry = remote_entry(*in.cloud_url);
        entry["headers"] = opencode_auth_headers("QUORVANE_AGENT_QUORVANE_MCP_TOKEN");
        entry["timeout"] = kBuiltinTimeoutMs;
        mcp["quorvane"] = std::move(entry);
    }
    // Any mode other than "ask" and "auto" allows edits and shell commands but still asks before
    // leaving the project directory.
    const std::string_view mode = in.permission_mode;
    json permission;
    if (mode == "ask")
        permission = {{"edit", "ask"}, {"bash", "ask"}, {"external_directory", "ask"}};
    else if (mode == "auto")
        permission = {{"edit", "allow"}, {"bash", "allow"}, {"external_directory", "allow"}};
    else
        permission = {{"edit", "allow"}, {"bash", "allow"}, {"external_directory", "ask"}};
    // nlohmann keeps object keys sorted by byte, and dump() without indent is compact.
    return json{{"instructions", json::array({in.instructions_file})},
                {"mcp", std::move(mcp)},
                {"permission", std::move(permission)}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// An empty session id or model counts as none, so no option is left without its value. The prompt
// is not among the arguments; run_cli_child gets it separately.
std::vector<std::string> opencode_run_args(const std::optional<std::string>& session_id,
                                           const std::optional<std::string>& model,
                                           std::string_view permission_mode, bool standalone,
                                           const std::vector<std::string>& images) {
    std::vector<std::string> args = {"run", "--format", "json"};
    if (standalone) args.emplace_back("--standalone");
    if (session_id && !session_id->empty()) args.insert(args.end(), {"-s", *session_id});
    if (model && !model->empty()) args.insert(args.end(), {"-m", *model});
    if (permission_mode == "auto") args.emplace_back("--auto");
    for (const auto& image : images) args.insert(args.end(), {"-f", image});
    return args;
}

// Lines that are not a JSON object are skipped without an error. The parsed nodes point into text
// and st.doc is reused for the next line, so whatever is kept must be copied into strings first.
void handle_opencode_line(OpencodeRunState& st, std::string_view text, CliEvents& events) {
    if (!st.doc.parse(text)) return;
    JsonNode event = st.doc.root();
    if (!event.is_object()) return;
    if (JsonNode sid = event["sessionID"]; sid.is_string() && !sid.str().empty())
        st.external_id = std::string(sid.str());
    JsonNode part = event["part"];
    const std::string_view type = event["type"].str();
    // An error is recognised only on an event without a part; a later one replaces an earlier one.
    if (part.missing()) {
        if (event["type"].is_string() && type == "error") st.last_error = error_message(event);
        return;
    }
    if (type == "step_finish") {
        step_finish(st, part);
    } else if (type == "text") {
        std::string t = opencode_text(part["text"]);
        // Blank text is neither shown nor kept, so it can't add empty paragraphs to the answer.
        if (blank_text(t)) return;
        events.publish(core::ev::Text{t});
        st.texts.push_back(std::move(t));
    } else if (type == "tool_use") {
        tool_use(st, part, events);
    }
}

// Usage goes out first, so a failed run still reports what it spent. After that a reported error
// beats a clean exit, and success needs both a clean exit and a finished step.
Result<CliOutcome> finish_opencode_run(const OpencodeRunState& st, std::string_view error_text,
                                       bool exited_cleanly, CliEvents& events) {
    if (st.steps > 0) {
        core::ev::Usage u;
        u.input_tokens = st.input_tokens;
        u.output_tokens = st.output_tokens;
        // Left unset when no cost was reported, rather than shown as zero.
        if (st.cost > 0) u.cost_usd = st.cost;
        events.publish(u);
    }
    if (st.last_error)
        return fail(AppError::make(classify_cli_error(*st.last_error), *st.last_error, 502));
    if (exited_cleanly && st.steps > 0) {
        std::string text;
        // tool_use empties texts, so this joins only what came after the last tool, with a blank
        // line between pieces.
        for (std::size_t i = 0; i < st.texts.size(); ++i) {
            if (i) text += "\n\n";
            text += st.texts[i];
        }
        return CliOutcome{std::move(text), st.external_id};
    }
    std::string joined;
    for (const auto& line : strip_auto_rejecting_lines(error_text)) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    std::string message(util::trim(joined));
    if (message.empty()) message = kOpencodeNoFinish;
    // 502 means the program exited cleanly but finished no step, 500 that it exited with a
    // failure.
    return fail(AppError::make(classify_cli_error(message), message, exited_cleanly ? 502 : 500));
}

// Drops each line containing "auto-rejecting" and keeps the rest in order. A CR goes only when an
// LF follows it: "a\r\nb\r" gives "a" and "b\r". A final LF adds no empty line.
std::vector<std::string> strip_auto_rejecting_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find("auto-rejecting") == std::string_view::npos) out.emplace_back(line);
    }
    return out;
}

Result<CliOutcome> run_opencode_turn(const CliAttempt& attempt) {
    const model::TurnRequest& req = *attempt.request;
    core::Core& core = *req.core;
    const auto& ctx = req.context;
    auto program = find_cli_executable("opencode", req.settings.opencode_path);
    if (!program) return fail(AppError::make("OPENCODE_NOT_INSTALLED", kOpencodeNotInstalled, 424));
    const bool standalone = opencode_standalone_supported(*program);

    // files and token stay in scope until the child has ended, since it reads the instructions and
    // uses the token while running.
    auto files = VTRY(RunFiles::create(core.data_dir, &core.quit));
    const auto instructions = VTRY(files.write("system.md", attempt.system_prompt));
    core::McpTokenGuard token(core::issue_run_mcp_token(ctx));
    const auto local = core::local_mcp_access(core, token.token());

    OpencodeConfigInput config;
    config.permission_mode = ctx.permission_mode;
    // The path goes into JSON, which needs valid UTF-8, while file names may hold any bytes.
    config.instructions_file = util::utf8_lossy(instructions.string());
    if (local) config.local_port = local->port;
    if (attempt.cloud) config.cloud_url = attempt.cloud->mcp_url;
    config.servers = req.settings.mcp_servers;
    config.has_secret = [](std::string_view name) { return core::has_secret(name); };

    platform::ProcessSpec spec = cli_command(*program);
    for (auto& a : opencode_run_args(attempt.session.external_id, attempt.session.model,
                                     ctx.permission_mode, standalone, req.image_paths))
        spec.argv.push_back(std::move(a));
    spec.env_set.emplace_back("OPENCODE_CONFIG_CONTENT", build_opencode_config(config));
    // Must choose the same servers and variable names as build_opencode_config, or a header would
    // refer to a variable that is not set.
    for (const auto& s : req.settings.mcp_servers) {
        if (!s.enabled || s.kind != "http") continue;
        if (auto secret = core::get_secret("mcp-token:" + s.name))
            spec.env_set.emplace_back(mcp_token_env_name(s.name), std::move(*secret));
    }
    if (local) spec.env_set.emplace_back("QUORVANE_AGENT_LOCAL_MCP_TOKEN", local->token);
    if (attempt.cloud)
        spec.env_set.emplace_back("QUORVANE_AGENT_QUORVANE_MCP_TOKEN", attempt.cloud->access_token);

    OpencodeRunState state;
    // Starts from the known session, so the outcome keeps its id even if no line reports one.
    state.external_id = attempt.session.external_id;
    RunEvents events(core, ctx);
    // The callback holds state and events by reference; both are declared before the call and
    // outlive it.
    auto end = VTRY(run_cli_child(std::move(spec), attempt.prompt, ctx, {"OpenCode", true},
                                  [&](std::string_view line) {
                                      handle_opencode_line(state, line, events);
                                      return LineVerdict::read_on;
                                  }));
    return finish_opencode_run(state, end.error_text, end.status.success(), events);
}

}  // namespace vantrel::cli
