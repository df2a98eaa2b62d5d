#include "commands/dispatch.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "core/settings.hpp"
#include "rt/ordered_pool.hpp"
#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/json_read.hpp"

namespace vantrel::commands {
namespace {

namespace jr = util::json_read;
using nlohmann::json;

struct Registry {
    std::mutex mu;
    std::vector<Body> bodies;                                  // guarded by mu; table order
    std::map<std::string, RecordReader, std::less<>> readers;  // guarded by mu
};

Registry& registry() {
    static Registry r;
    return r;
}

// The file pool: file commands, and the commands that must wait for one of the same object,
// run on its few workers, beside the other writers of those objects (rt::file_pool).
rt::OrderedPool& file_pool() {
    return rt::file_pool();
}

// Answers from the pool pass here. Once quit has stopped waiting for the pool, a job that
// ends later answers nobody: the shell that would carry its answer is being taken down.
struct ReplyGate {
    std::shared_mutex mu;
    bool open = true;  // guarded by mu
};

ReplyGate& reply_gate() {
    static auto* gate = new ReplyGate;
    return *gate;
}

Reply through_gate(Reply reply) {
    return [reply = std::move(reply)](bool ok, std::string json) {
        std::shared_lock lock(reply_gate().mu);
        if (reply_gate().open) reply(ok, std::move(json));
    };
}

// "<object>/<name>" of the object the call works on, the lane's name, or empty. A name that is
// not a text is refused by the decoding anyway.
std::string order_key(const CommandSpec& spec, const nlohmann::json& payload) {
    if (spec.order.object.empty()) return {};
    if (spec.order.arg.empty()) return std::string(spec.order.object);
    if (!payload.is_object()) return {};
    auto it = payload.find(spec.order.arg);
    if (it == payload.end() || !it->is_string()) return {};
    return rt::object_key(spec.order.object, it->get_ref<const std::string&>());
}

void ensure_bound() {
    static std::once_flag once;
    std::call_once(once, [] { bind_builtin_commands(); });
}

Body body_at(int index) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (index < 0 || static_cast<std::size_t>(index) >= r.bodies.size()) return {};
    return r.bodies[index];
}

RecordReader reader_for(std::string_view record) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.readers.find(record);
    return it == r.readers.end() ? RecordReader{} : it->second;
}

template <typename T>
std::optional<std::string> decode_as(Args& args, std::string_view key, const json& v) {
    T value{};
    if (auto e = jr::read_json(v, value)) return e;
    args.set(key, std::move(value));
    return std::nullopt;
}

// Decodes one argument; the refusal text of the call, or nullopt.
std::optional<std::string> decode_arg(const CommandSpec& spec, const ArgSpec& arg,
                                      const core::CoreRef& core, const json& payload, Call& call) {
    if (arg.type == ArgType::core) {
        if (!core) {
            return invalid_args("core", spec.name, "the application state is not registered yet");
        }
        call.core = core;
        return std::nullopt;
    }
    const json* value = nullptr;
    if (payload.is_object()) {
        auto it = payload.find(arg.key);
        if (it != payload.end()) value = &*it;
    }
    if (!value || (arg.optional && value->is_null())) {
        if (arg.optional) return std::nullopt;
        return invalid_args(arg.key, spec.name, missing_required_key(spec.name, arg.key));
    }
    std::optional<std::string> err;
    switch (arg.type) {
        case ArgType::text:
            err = decode_as<std::string>(call.args, arg.key, *value);
            break;
        case ArgType::number:
            err = decode_as<std::int64_t>(call.args, arg.key, *value);
            break;
        case ArgType::unsigned_number:
            err = decode_as<std::uint64_t>(call.args, arg.key, *value);
            break;
        case ArgType::boolean:
            err = decode_as<bool>(call.args, arg.key, *value);
            break;
        case ArgType::texts:
            err = decode_as<std::vector<std::string>>(call.args, arg.key, *value);
            break;
        case ArgType::record: {
            auto reader = reader_for(arg.record);
            if (!reader) {
                call.args.set(arg.key, json(*value));
                break;
            }
            auto read = reader(*value);
            if (!read) {
                err = std::move(read.error());
            } else {
                call.args.set(arg.key, std::move(*read));
            }
            break;
        }
        case ArgType::core:
            break;
    }
    if (err) return invalid_args(arg.key, spec.name, *err);
    return std::nullopt;
}

// The arguments object of a call, with the objects in it that named a key twice (a record
// argument refuses those; a map or a free JSON value keeps the later value).
using Payload = util::JsonDocument;

Payload read_payload(std::string_view args_json) {
    if (auto doc = Payload::read(args_json)) return std::move(*doc);
    return Payload(json::object());
}

std::optional<std::string> decode_all(const CommandSpec& spec, const core::CoreRef& core,
                                      const Payload& payload, bool with_core, Call& call) {
    // A key given twice at the top level is refused as a record refuses one: which of the
    // two the caller meant cannot be known.
    if (auto twice = payload.repeats().in(payload.value()))
        return invalid_args(*twice, spec.name, util::duplicate_field_message(*twice));
    jr::RefuseRepeats refuse(payload.repeats());
    for (const auto& arg : spec.args) {
        if (!with_core && arg.type == ArgType::core) continue;
        if (auto err = decode_arg(spec, arg, core, payload.value(), call)) return err;
    }
    return std::nullopt;
}

Answer run_body(const CommandSpec& spec, const Body& body, Call& call) {
    try {
        return body(call);
    } catch (const std::exception& e) {
        // A body must not take the main loop down with it.
        std::fprintf(stderr, "command %.*s failed: %s\n", int(spec.name.size()), spec.name.data(),
                     e.what());
        return fail(AppError::internal(e.what()));
    }
}

void send_answer(Answer answer, Call& call, const Reply& reply) {
    if (answer) {
        reply(true, std::move(*answer));
    } else {
        reply(false, std::move(answer.error().json));
    }
    if (call.after_answer) call.after_answer();
}

// Runs the body of a call whose arguments are decoded and sends its answer.
void answer_call(const CommandSpec& spec, const Body& body, Call& call, const Reply& reply) {
    send_answer(run_body(spec, body, call), call, reply);
}

// A call's body on the file pool; the rest of the work that it hands on goes to its lane.
void answer_on_pool(const CommandSpec& spec, const Body& body, const std::shared_ptr<Call>& call,
                    const Reply& reply) {
    Answer answer = run_body(spec, body, *call);
    if (!call->handover) return send_answer(std::move(answer), *call, reply);
    Call::Handover next = std::move(*call->handover);
    call->handover.reset();
    // Dropped with the rest of the queue once quit has closed the pool.
    file_pool().post(std::move(next.key), [&spec, rest = std::move(next.rest), call, reply] {
        answer_on_pool(spec, rest, call, reply);
    });
}

// Decodes the arguments of a call; a refusal is answered here and gives false.
bool decode_call(const CommandSpec& spec, const core::CoreRef& core, const Payload& payload,
                 Call& call, const Reply& reply) {
    call.name = spec.name;
    call.core = core;  // null before setup; a command that declares `core` is refused then
    if (auto err = decode_all(spec, core, payload, true, call)) {
        reply(false, json_string(*err));
        return false;
    }
    return true;
}

void run_call(const CommandSpec& spec, const Body& body, const core::CoreRef& core,
              const Payload& payload, const Reply& reply) {
    Call call;
    if (decode_call(spec, core, payload, call, reply)) answer_call(spec, body, call, reply);
}

// Reads and refuses the arguments here, like a sync command does; the body runs on the file
// pool, after every earlier job of the same key.
void post_call(const CommandSpec& spec, Body body, const core::CoreRef& core,
               const Payload& payload, std::string key, Reply reply) {
    auto call = std::make_shared<Call>();
    if (!decode_call(spec, core, payload, *call, reply)) return;
    file_pool().post(std::move(key), [&spec, body = std::move(body), call = std::move(call),
                                      reply = through_gate(std::move(reply))] {
        answer_on_pool(spec, body, call, reply);
    });
}

}  // namespace

// ---- Args ----

bool Args::has(std::string_view key) const {
    for (const auto& [k, v] : values_) {
        if (k == key) return true;
    }
    return false;
}
const std::string& Args::text(std::string_view key) const {
    return *get<std::string>(key);
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
    auto* v = get<std::string>(key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}
std::int64_t Args::number(std::string_view key) const {
    return *get<std::int64_t>(key);
}
std::optional<std::int64_t> Args::opt_number(std::string_view key) const {
    auto* v = get<std::int64_t>(key);
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}
std::uint64_t Args::unsigned_number(std::string_view key) const {
    return *get<std::uint64_t>(key);
}
bool Args::boolean(std::string_view key) const {
    return *get<bool>(key);
}
const std::vector<std::string>& Args::texts(std::string_view key) const {
    return *get<std::vector<std::string>>(key);
}
std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
    auto* v = get<std::vector<std::string>>(key);
    return v ? std::optional<std::vector<std::string>>(*v) : std::nullopt;
}
void Args::set(std::string_view key, std::any value) {
    values_.emplace_back(std::string(key), std::move(value));
}

// ---- answers ----

Rejection::Rejection(const AppError& e) : json(e.to_json_text()) {}

Rejection Rejection::text(std::string_view plain) {
    Rejection r;
    r.json = json_string(plain);
    return r;
}

Answer answer_null() {
    return std::string("null");
}

Answer answer_json(const nlohmann::json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return std::unexpected(Rejection::text(e.what()));
    }
}

// ---- registration ----

bool register_command(std::string_view name, Body body) {
    int index = find_command(name);
    if (index < 0) return false;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (r.bodies.empty()) r.bodies.resize(command_table().size());
    r.bodies[index] = std::move(body);
    return true;
}

bool has_body(std::string_view name) {
    ensure_bound();
    return static_cast<bool>(body_at(find_command(name)));
}

void register_record_reader(std::string_view record, RecordReader reader) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.readers.insert_or_assign(std::string(record), std::move(reader));
}

// ---- texts ----

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += reason;
    return out;
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string json_string(std::string_view text) {
    std::string out;
    jr::append_string_literal(out, text);
    return out;
}

Answer respond_with_config(const Result<core::AppConfig>& result) {
    if (!result) return fail(result.error());
    return core::write_app_config(*result);
}

void respond_with_config(const Reply& reply, const Result<core::AppConfig>& result) {
    auto answer = respond_with_config(result);
    if (answer) {
        reply(true, std::move(*answer));
    } else {
        reply(false, std::move(answer.error().json));
    }
}

std::expected<core::AppConfig, std::string> decode_config_argument(std::string_view command,
                                                                   const nlohmann::json& payload) {
    const json* value = nullptr;
    if (payload.is_object()) {
        auto it = payload.find("config");
        if (it != payload.end()) value = &*it;
    }
    if (!value) {
        return std::unexpected(
            invalid_args("config", command, missing_required_key(command, "config")));
    }
    auto read = core::AppConfig::from_json(*value);
    if (!read) return std::unexpected(invalid_args("config", command, read.error()));
    return std::move(*read);
}

// ---- dispatch ----

bool wait_for_file_commands(std::chrono::steady_clock::time_point deadline) {
    const bool done = file_pool().close(deadline);
    std::unique_lock lock(reply_gate().mu);
    reply_gate().open = false;
    return done;
}

bool post_file_work(std::string key, std::function<void()> job) {
    return file_pool().post(std::move(key), std::move(job));
}

std::optional<std::string> decode_arguments(std::string_view command, std::string_view args_json,
                                            Args& out) {
    ensure_bound();
    int index = find_command(command);
    if (index < 0) return command_not_found(command);
    const CommandSpec& spec = command_table()[index];
    const Payload payload = read_payload(args_json);
    Call call;
    call.name = spec.name;
    if (auto err = decode_all(spec, nullptr, payload, false, call)) return err;
    out = std::move(call.args);
    return std::nullopt;
}

void invoke_dispatch(const core::CoreRef& core, std::string_view command,
                     std::string_view args_json, Reply reply) {
    invoke_dispatch(core, command, read_payload(args_json), std::move(reply));
}

void invoke_dispatch(const core::CoreRef& core, std::string_view command, util::JsonDocument args,
                     Reply reply) {
    ensure_bound();
    int index = find_command(command);
    Body body = body_at(index);
    if (!body) {
        reply(false, json_string(command_not_found(command)));
        return;
    }
    const CommandSpec& spec = command_table()[index];
    // The document goes into a task as it is: the objects its repeats point at stay.
    auto payload = std::make_shared<const Payload>(std::move(args));
    if (spec.kind == Kind::sync) {
        const std::string key = order_key(spec, payload->value());
        const auto here = [&] { run_call(spec, body, core, *payload, reply); };
        // The usual case: nothing of the same object is queued, the command runs here.
        if (key.empty()) return here();
        if (file_pool().run_here_if_free(key, here)) return;
        // Behind a file command of the same object: it runs on the pool once that has ended.
        return post_call(spec, std::move(body), core, *payload, key, std::move(reply));
    }
    if (spec.kind == Kind::file)
        return post_call(spec, std::move(body), core, *payload, order_key(spec, payload->value()),
                         std::move(reply));
    rt::spawn("command",
              [&spec, body = std::move(body), core, payload = std::move(payload),
               reply = std::move(reply)] { run_call(spec, body, core, *payload, reply); });
}

}  // namespace vantrel::commands
