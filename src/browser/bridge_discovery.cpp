/*
 * Decides whether a companion browser may be used and supplies its record, token and device id.
 * read_control_file runs its checks in order: data folder, file, UTF-8, strict parse, protocol,
 * live process, socket path; the first failure becomes the reason. Nothing read is cached between
 * calls. The shared BridgeState serves only the log here, where it remembers the last reason
 * written so that repeated failures stay quiet.
 */
#include "browser/bridge_discovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace jr = util::json_read;

// Open objects allowed at once; the 65th is refused. parse_strict does not count arrays.
constexpr std::size_t kMaxNesting = 64;

// Unset, empty and relative values all count as absent.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

// The whole file, or the errno of the failed open or read.
std::expected<std::string, int> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string out;
    char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return std::unexpected(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// This and TooDeep are thrown from the parse callback to stop the parser; parse_strict catches
// both.
struct DuplicateKey {
    std::string key;
};
struct TooDeep {};

// Parses one JSON value refusing repeated keys and deep nesting; the reader's text on failure.
std::expected<json, std::string> parse_strict(std::string_view text) {
    // One set of keys per open object, innermost last. {"a":{"a":1}} passes because the two keys
    // fall in different sets, while {"a":1,"a":2} fails at the second insert; the parser alone
    // would accept it.
    std::vector<std::set<std::string>> keys;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                if (keys.size() > kMaxNesting) throw TooDeep{};
                break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key: {
                const std::string k = parsed.get<std::string>();
                if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateKey{k};
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate field `" + d.key + "`");
    } catch (const TooDeep&) {
        return std::unexpected(std::string("recursion limit exceeded"));
    } catch (const json::exception& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
        if (auto close = what.find("] "); what.starts_with("[json.") && close != std::string::npos)
            what.erase(0, close + 2);
        return std::unexpected(what);
    }
}

std::string with_key(const std::string& error, std::string_view key) {
    return error + " for `" + std::string(key) + "`";
}

// Reads one member by its position in the record: 0 pid, 1 version, 2 protocol, 3 channel,
// 4 startedAt, 5 deviceId.
jr::Err read_member(std::size_t index, const json& v, ControlFile& out) {
    switch (index) {
        case 0:
            return jr::read_json(v, out.pid);
        case 1:
            return jr::read_json(v, out.version);
        case 2:
            return jr::read_json(v, out.protocol);
        case 3:
            return jr::read_json(v, out.channel);
        case 4:
            return jr::read_json(v, out.started_at);
        default:
            return jr::read_json(v, out.device_id);
    }
}

// The order must match read_member's cases, and the first four must stay the required ones, as
// parse_control_file tests i < 4.
constexpr std::string_view kKeys[] = {"pid",     "version",   "protocol",
                                      "channel", "startedAt", "deviceId"};

bool zombie(std::uint32_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one counts: in 42 (a) b) Z the state is two characters after it.
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    const char state = (*stat)[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

// The text is also what read_control_file compares to spot a changed reason, so two Invalid
// reasons with different errors are logged separately.
std::string BridgeUnavailable::debug_text() const {
    switch (kind) {
        case Kind::NoDataDir:
            return "NoDataDir";
        case Kind::NotRunning:
            return "NotRunning";
        case Kind::Invalid:
            return "Invalid(" + jr::debug_string(error) + ")";
        case Kind::Dead:
            return "Dead";
        case Kind::ProtocolMismatch:
            return "ProtocolMismatch(" + std::to_string(protocol) + ")";
        case Kind::BadChannel:
            return "BadChannel";
    }
    return "NotRunning";
}

bool BridgeUnavailable::logged() const {
    return kind == Kind::Invalid || kind == Kind::ProtocolMismatch || kind == Kind::BadChannel;
}

std::optional<fs::path> browser_data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "Quorvane" / "Browser";
    if (auto home = absolute_env("HOME"))
        return *home / ".local" / "share" / "Quorvane" / "Browser";
    return std::nullopt;
}

std::optional<std::string> expected_channel() {
    auto runtime = absolute_env("XDG_RUNTIME_DIR");
    if (!runtime) return std::nullopt;
    // Trailing slashes go because read_control_file compares whole strings: /run/user/7/ must give
    // the same path as /run/user/7. A bare / becomes empty, which avoids a leading double slash.
    std::string dir = runtime->string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    return dir + "/quorvane-browser-" + std::to_string(::getuid());
}

std::expected<ControlFile, std::string> parse_control_file(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const json& v = *parsed;
    ControlFile out;
    // The array form goes by position, so only the last one or two values can be left out; the
    // object form goes by name and ignores unknown keys.
    if (v.is_array()) {
        if (v.size() < 4 || v.size() > 6)
            return std::unexpected(jr::invalid_length(v.size(), "4 to 6 values"));
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto e = read_member(i, v[i], out)) return std::unexpected(with_key(*e, kKeys[i]));
        return out;
    }
    if (!v.is_object()) return std::unexpected(jr::invalid_type(v, "struct ControlFile"));
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        auto it = v.find(std::string(kKeys[i]));
        // startedAt and deviceId may be missing and keep their defaults.
        if (it == v.end()) {
            if (i < 4) return std::unexpected(jr::missing_field(kKeys[i]));
            continue;
        }
        if (auto e = read_member(i, *it, out)) return std::unexpected(with_key(*e, kKeys[i]));
    }
    return out;
}

bool process_alive(std::uint32_t pid) {
    // 0 and numbers past the pid range would name process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    return !zombie(pid);
}

std::expected<ControlFile, BridgeUnavailable> read_control_file(BridgeState& state) {
    using Kind = BridgeUnavailable::Kind;
    auto decide = [&]() -> std::expected<ControlFile, BridgeUnavailable> {
        auto dir = browser_data_dir();
        if (!dir) return std::unexpected(BridgeUnavailable{Kind::NoDataDir});
        auto text = read_file(*dir / "control.json");
        if (!text) {
            // A missing file is the ordinary case of no running browser; any other read error is
            // Invalid and gets logged.
            if (text.error() == ENOENT) return std::unexpected(BridgeUnavailable{Kind::NotRunning});
            return std::unexpected(BridgeUnavailable{Kind::Invalid, std::strerror(text.error())});
        }
        if (!util::utf8_valid(*text))
            return std::unexpected(BridgeUnavailable{Kind::Invalid, kNotUtf8});
        auto control = parse_control_file(*text);
        if (!control) return std::unexpected(BridgeUnavailable{Kind::Invalid, control.error()});
        // Tested before the pid, so a record with another protocol is reported as a mismatch even
        // if its process is gone.
        if (control->protocol != 1)
            return std::unexpected(
                BridgeUnavailable{Kind::ProtocolMismatch, "", control->protocol});
        if (!process_alive(control->pid)) return std::unexpected(BridgeUnavailable{Kind::Dead});
        // Binds the socket to this user's runtime folder: one announced elsewhere is never used.
        auto channel = expected_channel();
        if (!channel || control->channel != *channel)
            return std::unexpected(BridgeUnavailable{Kind::BadChannel});
        return std::move(*control);
    };
    auto result = decide();
    if (!result && result.error().logged()) {
        const std::string reason = result.error().debug_text();
        std::lock_guard lock(state.fallback_mu);
        // Success and the reasons that are not logged leave last_fallback alone, so Invalid, Dead
        // and the same Invalid again give one line. The log callback runs under fallback_mu and
        // must not come back into read_control_file.
        if (state.last_fallback != reason) {
            state.write_log("not using Quorvane Browser (" + reason +
                            "); falling back to the built-in browser");
            state.last_fallback = reason;
        }
    }
    return result;
}

std::expected<std::string, std::string> read_control_token(BridgeState&) {
    auto dir = browser_data_dir();
    if (!dir) return std::unexpected(std::string("no data folder"));
    auto text = read_file(*dir / "control.token");
    // Unlike control.json, a missing file gets no case of its own and appears as the ENOENT text.
    if (!text)
        return std::unexpected("cannot read control.token: " +
                               std::string(std::strerror(text.error())));
    if (!util::utf8_valid(*text))
        return std::unexpected("cannot read control.token: " + std::string(kNotUtf8));
    return std::string(util::trim(*text));
}

std::optional<std::string> linked_browser_device_id() {
    // Runs the full check, live process and socket path included, so a record left by a dead
    // process yields no id.
    auto control = read_control_file(bridge_state());
    if (!control || !control->device_id) return std::nullopt;
    const std::string& id = *control->device_id;
    std::size_t units = 0;
    for (std::size_t i = 0; i < id.size();) {
        const char32_t cp = util::utf8_next(id, i);
        if (cp < 32 || (cp >= 127 && cp <= 159) || util::is_white_space(cp)) return std::nullopt;
        // Code points above 0xFFFF take two UTF-16 units: 32 of them make 64 and pass, 33 make 66
        // and fail.
        units += cp > 0xFFFF ? 2 : 1;
    }
    if (units < 1 || units > 64) return std::nullopt;
    return id;
}

// Initialisation of the local static is thread-safe, so callers racing on first use get the same
// object.
BridgeState& bridge_state() {
    static BridgeState* state = new BridgeState();  // never destroyed: threads may outlive exit
    return *state;
}

void BridgeState::write_log(const std::string& line) {
    const std::string full = "quorvane-browser bridge: " + line;
    // log is read without a lock, so set it before other threads use the bridge.
    if (log) {
        log(full);
        return;
    }
    std::cerr << full + "\n" << std::flush;
}

}  // namespace vantrel::browser
