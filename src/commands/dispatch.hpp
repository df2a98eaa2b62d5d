// The command dispatcher: finds a command of the table by name, decodes its arguments in
// declared order and runs its body on the calling thread (sync) or on a task (async).
//
// Giving a command its body. Bodies live in src/commands/; a file there defines
//
//   void bind_my_commands() {
//       commands::register_command("provider_models", [](commands::Call& call) -> Answer {
//           const std::string& provider = call.args.text("provider");
//           auto models = VTRY(list_models(*call.core, provider));  // AppError -> rejection
//           return answer_json(models);
//       });
//   }
//
// and adds one line calling bind_my_commands() to bind_builtin_commands() in
// commands/bodies.cpp. Arguments are decoded by the dispatcher from the table's signature
// before the body runs; a record argument is read by the reader registered for its record
// name (register_record_reader), or handed over as the raw JSON value when none is. A name
// of the table without a body answers "Command <name> not found" like an unknown name.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"
#include "util/json_parse.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
struct AppConfig;
}  // namespace vantrel::core

namespace vantrel::commands {

// json is the answer value, or the rejected value: the AppError object or the JSON string
// of a plain-text rejection.
using Reply = std::function<void(bool ok, std::string json)>;

// Called on the shell's main thread for every call that passed the shell's own checks, with
// the arguments as the shell read them where the call came in (nothing is read again here).
// `core` is null until setup has registered it.
void invoke_dispatch(const core::CoreRef& core, std::string_view command, util::JsonDocument args,
                     Reply reply);
// The same with the arguments as JSON text (text that is not JSON gives no arguments).
void invoke_dispatch(const core::CoreRef& core, std::string_view command,
                     std::string_view args_json, Reply reply);

// The decoded arguments of one call, by key. Getters of a required argument may assume it
// is there (the dispatcher refused the call otherwise).
class Args {
  public:
    template <typename T>
    const T* get(std::string_view key) const {
        for (const auto& [k, v] : values_) {
            if (k == key) return std::any_cast<T>(&v);
        }
        return nullptr;
    }
    bool has(std::string_view key) const;
    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    std::int64_t number(std::string_view key) const;
    std::optional<std::int64_t> opt_number(std::string_view key) const;
    std::uint64_t unsigned_number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
    template <typename T>
    const T& record(std::string_view key) const {
        return *get<T>(key);
    }

    void set(std::string_view key, std::any value);

  private:
    std::vector<std::pair<std::string, std::any>> values_;
};

struct Call;

// A rejected answer: the AppError's JSON object, or a plain text as a JSON string.
struct Rejection {
    std::string json;
    Rejection(const AppError& e);  // NOLINT: errors convert implicitly
    static Rejection text(std::string_view plain);

  private:
    Rejection() = default;
};

// The JSON text of a successful answer, or the rejection.
using Answer = std::expected<std::string, Rejection>;
using Body = std::function<Answer(Call&)>;

struct Call {
    std::string_view name;
    core::CoreRef core;  // always set when the command declares `core`; else maybe null
    Args args;
    // Set by a body for work that must follow its answer (the exit after an install).
    std::function<void()> after_answer;
    // Set by the body of a file command that hands the rest of its work on: its own answer
    // is dropped, and `rest` runs on the file pool after the jobs of `key` posted before it
    // (its answer is the call's). Work that must wait its turn so holds no worker meanwhile.
    struct Handover {
        std::string key;
        Body rest;
    };
    std::optional<Handover> handover;
};

Answer answer_null();
// Serialises a JSON value; a value that cannot be written rejects with the writer's text.
Answer answer_json(const nlohmann::json& value);
inline Answer answer_text_json(std::string json_text) {
    return Answer(std::move(json_text));
}
// Room a large answer keeps free at its end: the channel wraps it for the page in place, and
// the loopback server puts its answer's head before it in place (a few hundred bytes).
inline constexpr std::size_t kAnswerEnvelopeRoom = 1024;

// Quitting calls it: the file pool starts nothing more (what is still queued is dropped, as a
// command that never reached the main loop is) and a copy, a restore or a delete under way
// is given until the deadline to finish. True when none is left at work; from then on, a job
// that ends answers nobody.
bool wait_for_file_commands(std::chrono::steady_clock::time_point deadline);

// Runs `job` on the file pool after every command of `key` ("session/<id>", as the table's
// order names it) that came before it, and before every one that comes after. False, with
// the job dropped, once quit has closed the pool.
bool post_file_work(std::string key, std::function<void()> job);

// Reads the payload of a call to `command` as the dispatcher does before a body runs, without
// running it (a `core` argument is skipped); the refusal text, or nothing. For the harness
// that feeds the decoder with outside input.
std::optional<std::string> decode_arguments(std::string_view command, std::string_view args_json,
                                            Args& out);

// Binds a body to a name of the table; false for a name outside it.
bool register_command(std::string_view name, Body body);
bool has_body(std::string_view name);

// Reads a record argument; the error is the reader's refusal text.
using RecordReader = std::function<std::expected<std::any, std::string>(const nlohmann::json&)>;
void register_record_reader(std::string_view record, RecordReader reader);

// Registers every body of src/commands (once; the dispatcher calls it on first use).
void bind_builtin_commands();

// ---- Texts and helpers shared by bodies ----

std::string command_not_found(std::string_view command);
// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command <command> missing required key <key>"
std::string missing_required_key(std::string_view command, std::string_view key);
// JSON string literal of a text.
std::string json_string(std::string_view text);

// Answers with the record as written by write_app_config, or with the AppError.
Answer respond_with_config(const Result<core::AppConfig>& result);
void respond_with_config(const Reply& reply, const Result<core::AppConfig>& result);
// Reads the "config" key of a payload; the error is the invalid-args rejection text.
std::expected<core::AppConfig, std::string> decode_config_argument(std::string_view command,
                                                                   const nlohmann::json& payload);

}  // namespace vantrel::commands
