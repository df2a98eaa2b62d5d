// The foreground "shell" tool: one bash command in the run's working folder, under a time
// limit, with its output capped for the model. Also the pieces the background processes
// share with it: the bash command line and the output cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "platform/process.hpp"

namespace vantrel::tools::shell {

inline constexpr const char* kCommandRequired = "command is required";
inline constexpr const char* kCancelled = "Cancelled";
inline constexpr const char* kNoOutput = "(no output)";
inline constexpr const char* kShellName = "bash";

inline constexpr std::int64_t kDefaultTimeoutMs = 120'000;
inline constexpr std::int64_t kMinTimeoutMs = 1'000;
inline constexpr std::int64_t kMaxTimeoutMs = 600'000;

// After bash has ended, how long the pipes its background jobs hold are still read for the
// answer: until they are quiet this long, and at most the grace in all.
inline constexpr std::chrono::milliseconds kJobOutputQuiet{100};
inline constexpr std::chrono::milliseconds kJobOutputGrace{1000};
inline constexpr std::size_t kCapWhole = 30'000;  // texts up to this pass whole
inline constexpr std::size_t kCapHead = 20'000;
inline constexpr std::size_t kCapTail = 10'000;

// "Failed to start bash: <reason>".
std::string failed_to_start(std::string_view reason);
// "Timed out after <s> s and was stopped".
std::string timed_out_text(std::int64_t seconds);

// `bash --noprofile --norc -c <command>` (the text untouched), bash taken from PATH
// entries that are absolute; stdin the null device, both outputs piped. The error is the
// "Failed to start bash" text.
std::expected<platform::ProcessSpec, std::string> bash_command(
    std::string command, const std::optional<std::filesystem::path>& cwd);

// The time limit of a foreground call: 120 s without a usable `timeout_ms` (a non-negative
// JSON integer), else clamped to 1 s .. 600 s.
std::int64_t timeout_ms_arg(const nlohmann::json& args);

// A text of at most 30,000 bytes whole; a longer one as its first 20,000 bytes, the
// omitted-bytes marker and its last 10,000 bytes, cut on character boundaries.
std::string cap_output(std::string_view text);
// The same cap when only the ends of a text of `total` bytes are at hand: `head` holds its
// first min(total, 20,001) bytes and `tail` its last min(total, 10,000) bytes.
std::string cap_output_ends(std::string_view head, std::string_view tail, std::size_t total);

// Keeps what the cap needs of one output stream, however much arrives: the bytes decoded
// as UTF-8 (invalid sequences become U+FFFD), their first and last few tens of kilobytes,
// the decoded length and the end of the last character that is not white space.
class StreamKeep {
  public:
    void feed(std::string_view raw);
    void finish();  // decodes a sequence left incomplete at the end

    std::size_t content_size() const { return content_len_; }  // without trailing white space
    // The first min(n, content_size()) bytes; n must not exceed kKeep.
    std::string_view head(std::size_t n) const;
    // The last min(n, content_size()) bytes of the content; n must not exceed kKeep.
    std::string_view tail(std::size_t n) const;

    static constexpr std::size_t kKeep = 32 * 1024;

  private:
    void take(std::string_view decoded);

    std::string pending_;    // raw bytes of a sequence that may continue in the next chunk
    std::string head_;       // the first kKeep decoded bytes
    std::string tail_;       // decoded bytes ending at content_len_ (the last kKeep or more)
    std::string white_;      // decoded white space after content_len_ (the last kKeep or more)
    std::size_t total_ = 0;  // decoded bytes so far
    std::size_t content_len_ = 0;  // end of the last character that is not white space
};

// The answer of a command that ended: stdout, then "[stderr]" and stderr, each without
// trailing white space, "(no output)" when both are blank; capped; a non-zero exit adds
// "[exit code N]" (128 + the signal number for a command ended by one) and the error flag.
model::ToolOutput shell_result(const StreamKeep& out, const StreamKeep& err,
                               const platform::ExitStatus& status);

// The foreground "shell" tool (and the background start when `background` is true).
model::ToolOutput run_shell_command(const nlohmann::json& args, const core::ToolContext& ctx);

}  // namespace vantrel::tools::shell
