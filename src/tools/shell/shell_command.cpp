#include "tools/shell/shell_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/args.hpp"
#include "tools/shell/background.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::shell {
namespace {

bool is_utf8_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Word at a time: this runs over every byte a command prints.
bool all_ascii(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        acc |= w[0] | w[1] | w[2] | w[3];
    }
    for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return (acc & 0x8080808080808080ULL) == 0;
}

bool ascii_white(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// End of the last character of valid UTF-8 `s` that is not white space; 0 when none.
std::size_t content_end(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        auto c = static_cast<unsigned char>(s[i - 1]);
        if (c < 0x80) {
            if (!ascii_white(c)) return i;
            --i;
            continue;
        }
        std::size_t start = i - 1;
        while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(s[start]))) --start;
        std::size_t j = start;
        if (!util::is_white_space(util::utf8_next(s, j))) return i;
        i = start;
    }
    return 0;
}

// Appends and keeps at least the last `keep` bytes (trimming in batches).
void append_kept(std::string& s, std::string_view add, std::size_t keep) {
    if (add.size() >= keep) {
        s.assign(add.substr(add.size() - keep));
        return;
    }
    s.append(add);
    if (s.size() > 2 * keep) s.erase(0, s.size() - keep);
}

}  // namespace

std::string failed_to_start(std::string_view reason) {
    return "Failed to start " + std::string(kShellName) + ": " + std::string(reason);
}

std::string timed_out_text(std::int64_t seconds) {
    return "Timed out after " + std::to_string(seconds) + " s and was stopped";
}

std::expected<platform::ProcessSpec, std::string> bash_command(
    std::string command, const std::optional<std::filesystem::path>& cwd) {
    auto bash = platform::find_program(kShellName);
    if (!bash)
        return std::unexpected(
            failed_to_start(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    platform::ProcessSpec spec;
    spec.argv = {bash->string(), "--noprofile", "--norc", "-c", std::move(command)};
    spec.cwd = cwd;
    spec.stdin_io = platform::Io::null;
    spec.stdout_io = platform::Io::pipe;
    spec.stderr_io = platform::Io::pipe;
    return spec;
}

std::int64_t timeout_ms_arg(const nlohmann::json& args) {
    auto ms = count_arg(args, "timeout_ms");
    if (!ms) return kDefaultTimeoutMs;
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(*ms, kMinTimeoutMs, kMaxTimeoutMs));
}

std::string cap_output_ends(std::string_view head, std::string_view tail, std::size_t total) {
    std::size_t h = std::min(kCapHead, head.size());
    while (h > 0 && h < head.size() && is_utf8_continuation(static_cast<unsigned char>(head[h])))
        --h;
    std::size_t skip = 0;
    while (skip < tail.size() && is_utf8_continuation(static_cast<unsigned char>(tail[skip])))
        ++skip;
    const std::size_t t = total - tail.size() + skip;
    std::string out(head.substr(0, h));
    out += "\n\u2026 (" + std::to_string(t - h) + " bytes omitted) \u2026\n";
    out.append(tail.substr(skip));
    return out;
}

std::string cap_output(std::string_view text) {
    if (text.size() <= kCapWhole) return std::string(text);
    return cap_output_ends(text.substr(0, kCapHead + 1), text.substr(text.size() - kCapTail),
                           text.size());
}

void StreamKeep::feed(std::string_view raw) {
    std::string joined;
    if (!pending_.empty()) {
        joined = std::exchange(pending_, {});
        joined.append(raw);
        raw = joined;
    }
    // Hold back a sequence that the next chunk may complete; cutting before a lead byte
    // leaves the decoding of what comes before unchanged.
    std::size_t cut = raw.size();
    for (std::size_t k = 1; k <= 3 && k <= raw.size(); ++k) {
        auto c = static_cast<unsigned char>(raw[raw.size() - k]);
        if (c < 0x80) break;
        if (c >= 0xC0) {
            std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (k < need) cut = raw.size() - k;
            break;
        }
    }
    pending_.assign(raw.substr(cut));
    raw = raw.substr(0, cut);
    if (all_ascii(raw))
        take(raw);
    else
        take(util::utf8_lossy(raw));
}

void StreamKeep::finish() {
    if (pending_.empty()) return;
    take(util::utf8_lossy(std::exchange(pending_, {})));
}

void StreamKeep::take(std::string_view d) {
    if (d.empty()) return;
    const std::size_t before = total_;
    total_ += d.size();
    if (head_.size() < kKeep) head_.append(d.substr(0, kKeep - head_.size()));
    const std::size_t q = content_end(d);
    if (q == 0) {
        append_kept(white_, d, kKeep);
        return;
    }
    append_kept(tail_, white_, kKeep);
    append_kept(tail_, d.substr(0, q), kKeep);
    white_.assign(d.substr(q));
    if (white_.size() > kKeep) white_.erase(0, white_.size() - kKeep);
    content_len_ = before + q;
}

std::string_view StreamKeep::head(std::size_t n) const {
    return std::string_view(head_).substr(0, std::min({n, content_len_, head_.size()}));
}

std::string_view StreamKeep::tail(std::size_t n) const {
    std::string_view t(tail_);
    return t.substr(t.size() - std::min(n, t.size()));
}

model::ToolOutput shell_result(const StreamKeep& out, const StreamKeep& err,
                               const platform::ExitStatus& status) {
    const std::size_t out_n = out.content_size();
    const std::size_t err_n = err.content_size();
    std::string sep;
    if (err_n > 0) sep = std::string(out_n > 0 ? "\n" : "") + "[stderr]\n";
    const std::size_t total = out_n + sep.size() + err_n;

    std::string text;
    if (total == 0) {
        text = kNoOutput;
    } else if (total <= kCapWhole) {
        text.append(out.head(out_n)).append(sep).append(err.head(err_n));
    } else {
        // Only the two ends of the joined text are needed.
        std::string head;
        for (std::string_view piece :
             {out.head(kCapHead + 1), std::string_view(sep), err.head(kCapHead + 1)}) {
            head.append(piece.substr(0, std::min(piece.size(), kCapHead + 1 - head.size())));
            if (head.size() == kCapHead + 1) break;
        }
        std::vector<std::string_view> back;
        std::size_t got = 0;
        for (std::string_view piece :
             {err.tail(kCapTail), std::string_view(sep), out.tail(kCapTail)}) {
            std::size_t take = std::min(piece.size(), kCapTail - got);
            back.push_back(piece.substr(piece.size() - take));
            got += take;
            if (got == kCapTail) break;
        }
        std::string tail;
        for (auto it = back.rbegin(); it != back.rend(); ++it) tail.append(*it);
        text = cap_output_ends(head, tail, total);
    }

    if (status.code && *status.code == 0) return model::tool_ok(std::move(text));
    // Ended by a signal: the shell's own convention, 128 + the signal number.
    const int code = status.code ? *status.code : 128 + status.signal.value_or(0);
    return model::tool_error(text + "\n[exit code " + std::to_string(code) + "]");
}

model::ToolOutput run_shell_command(const nlohmann::json& args, const core::ToolContext& ctx) {
    std::string command = str_arg(args, "command");
    if (util::trim(command).empty()) return model::tool_error(kCommandRequired);

    if (bool_arg(args, "background"))
        return background_started_text(
            start_background_shell(std::move(command), ctx.workdir, ctx.session_id));

    const std::int64_t limit_ms = timeout_ms_arg(args);
    auto spec = bash_command(std::move(command), ctx.workdir);
    if (!spec) return model::tool_error(spec.error());
    auto proc = platform::Process::spawn(*spec);
    if (!proc) return model::tool_error(failed_to_start(proc.error().message));

    const auto deadline = rt::after(std::chrono::milliseconds(limit_ms));
    // A time-out or a Stop ends the whole tree, not just bash: the user expects the command
    // to stop, jobs it put in the background included.
    auto abandon = [&](const AppError& e) {
        proc->kill_tree();
        if (e.code == "CANCELLED") return model::tool_error(kCancelled);
        if (e.code == "TIMEOUT") return model::tool_error(timed_out_text(limit_ms / 1000));
        return model::tool_error(e.message);
    };

    StreamKeep out, err;
    auto feed = [&](const platform::OutputChunk& c) {
        (c.stream == platform::OutStream::out ? out : err).feed(c.bytes);
    };
    // The call lasts as long as bash: a job it put in the background may hold the pipes
    // open for hours ("server &"), as in a terminal that gives the prompt back at once.
    while (true) {
        auto chunk = proc->read_some(deadline, &ctx.cancel, /*until_exit=*/true);
        if (!chunk) return abandon(chunk.error());
        if (!*chunk) break;
        feed(**chunk);
    }
    auto status = proc->wait(deadline, &ctx.cancel);
    if (!status) return abandon(status.error());
    // What such a job writes right away (a server's first lines) still belongs to the answer:
    // the pipes are read on until they end, fall quiet or the grace has passed.
    const auto grace_end = rt::after(kJobOutputGrace);
    while (true) {
        auto chunk = proc->read_some(std::min(grace_end, rt::after(kJobOutputQuiet)), &ctx.cancel);
        if (!chunk || !*chunk) break;
        feed(**chunk);
    }
    // A normal end stops nothing: jobs the command put in the background run on, their
    // later output drained, until they end, are stopped or the application quits.
    platform::keep_process_group(std::move(*proc));
    out.finish();
    err.finish();
    return shell_result(out, err, *status);
}

}  // namespace vantrel::tools::shell
