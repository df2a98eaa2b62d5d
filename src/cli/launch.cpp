/*
 * Prepares everything a CLI child needs before it starts. One folder list, built from PATH and
 * HOME, feeds both the lookup of the program and the PATH handed to the child, so the two agree.
 * The program found goes into a process spec, which the account step may then extend. Run files
 * keep their paths in a list shared with the quit callback, and its mutex makes a write and a
 * removal take turns.
 */
#include "cli/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

// Where the CLIs' own installers put them, under $HOME.
constexpr std::array<const char*, 7> kHomeInstallFolders = {
    ".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin",
    ".volta/bin", ".cargo/bin",    ".opencode/bin"};

// The folder as a comparable text: separators collapsed, no trailing one, "." parts gone.
std::string same_path_key(std::string_view dir) {
    // The work is on the text alone: "/usr//local/./bin/" becomes "/usr/local/bin/" and then loses
    // its last slash, while "/" keeps its own. Links are not resolved, so two links to one folder
    // count as two.
    std::string s = fs::path(std::string(dir)).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A folder can pass the X_OK test too, so the file type is checked first. Errors such as a missing
// path read as false.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Reads the environment afresh on every call. Order matters: the first folder that holds a program
// wins, so PATH entries go before the install folders.
std::vector<std::string> search_folders() {
    std::vector<std::string> dirs;
    std::vector<std::string> keys;
    auto add = [&](std::string_view dir) {
        // Empty and relative entries would find programs planted in the working folder; a
        // ':' inside a folder name cannot be written into PATH at all.
        if (dir.empty() || dir.front() != '/') return;
        const std::string key = same_path_key(dir);
        for (const auto& k : keys)
            if (k == key) return;
        keys.push_back(key);
        // The folder keeps its own spelling; the key serves only to spot duplicates.
        dirs.emplace_back(dir);
    };
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (true) {
            const auto colon = rest.find(':');
            // At the last entry colon is npos and substr takes all that remains. "/a::/b" gives
            // "/a", "" and "/b", of which add drops the empty one.
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        for (const char* sub : kHomeInstallFolders) {
            const std::string dir = (fs::path(home) / sub).string();
            if (dir.find(':') == std::string::npos) add(dir);
        }
    }
    return dirs;
}

// Call it straight after the failed system call, before another call can overwrite errno.
AppError errno_error(const fs::path& p) {
    return AppError::from_io(std::error_code(errno, std::generic_category()), p.string());
}

}  // namespace

const std::vector<std::string> kRemovedCliVariables = {
    "CLAUDECODE",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_MESSAGING_SOCKET",
    "CLAUDE_CODE_MESSAGING_TOKEN",
    "CLAUDE_CODE_HOST_SESSION_ID",
    "CLAUDE_CODE_SDK_HAS_HOST_AUTH_REFRESH",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES",
    "CLAUDE_CODE_ACCOUNT_UUID",
    "CLAUDE_CODE_ORGANIZATION_UUID",
    "CLAUDE_CODE_USER_EMAIL",
    "CLAUDE_CODE_SESSION_ATTENDED",
    "CLAUDE_AGENT_SDK_VERSION",
    "CLAUDE_PID",
};

std::optional<fs::path> find_cli_executable(std::string_view name,
                                            const std::optional<std::string>& configured) {
    if (configured) {
        const auto trimmed = util::trim(*configured);
        // A blank setting counts as none and falls through to the lookup by name.
        if (!trimmed.empty()) {
            fs::path p{std::string(trimmed)};
            // A wrong configured path ends the search here, so no other program of that name is
            // run in its place.
            if (!is_plain_file(p)) return std::nullopt;
            // The child starts in its own working folder: a relative path must not move.
            std::error_code ec;
            auto absolute = fs::absolute(p, ec);
            return ec ? p : absolute;
        }
    }
    if (name.empty()) return std::nullopt;
    // A name with a slash is a path, not something to look up in folders. With the current folder
    // /work, "bin/../tool" becomes "/work/tool".
    if (name.find('/') != std::string_view::npos) {
        fs::path p{std::string(name)};
        if (p.is_relative()) {
            std::error_code ec;
            fs::path base = fs::current_path(ec);
            p = ((ec ? fs::path(".") : base) / p).lexically_normal();
        }
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    for (const auto& dir : search_folders()) {
        fs::path candidate = fs::path(dir) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string cli_search_path() {
    std::string out;
    for (const auto& dir : search_folders()) {
        if (!out.empty()) out += ':';
        out += dir;
    }
    return out;
}

platform::ProcessSpec cli_command(const fs::path& program) {
    platform::ProcessSpec spec;
    spec.argv = {program.string()};
    spec.env_remove = kRemovedCliVariables;
    // Helpers that the child starts by name are then looked up in the same folders as the CLI
    // itself.
    spec.env_set.emplace_back("PATH", cli_search_path());
    spec.stdin_io = platform::Io::pipe;
    spec.stdout_io = platform::Io::pipe;
    spec.stderr_io = platform::Io::pipe;
    return spec;
}

void apply_cli_account_env(platform::ProcessSpec& spec, std::string_view cli,
                           const std::optional<fs::path>& home) {
    if (!home) return;
    if (cli == "claude") {
        spec.env_set.emplace_back("CLAUDE_CONFIG_DIR", home->string());
        // An inherited key could otherwise be used in place of the login kept in this home.
        spec.env_remove.push_back("ANTHROPIC_API_KEY");
        spec.env_remove.push_back("ANTHROPIC_AUTH_TOKEN");
    } else {
        spec.env_set.emplace_back("CODEX_HOME", home->string());
        spec.env_remove.push_back("OPENAI_API_KEY");
    }
}

Result<RunFiles> RunFiles::create(const fs::path& data_dir, const rt::CancelToken* quit) {
    RunFiles files;
    files.dir_ = data_dir / "run";
    std::error_code ec;
    // A folder that already exists is no error, and the chmod below then narrows its mode as well.
    fs::create_directories(files.dir_, ec);
    if (ec) return fail(AppError::from_io(ec, files.dir_.string()));
    // The files hold bearer tokens: only this user may enter the folder.
    if (::chmod(files.dir_.c_str(), 0700) != 0) return fail(errno_error(files.dir_));
    files.id_ = util::uuid_v4();
    // The callback holds the shared list and not `files`, which moves to the caller on return.
    if (quit)
        files.on_quit_ = quit->on_cancel([written = files.written_] { written->remove_all(); });
    return files;
}

void RunFiles::Written::remove_all() {
    std::lock_guard lock(mu);
    // Set under the lock that write() takes, so a write that was waiting for it creates no file
    // afterwards.
    removed = true;
    for (const auto& p : paths) {
        // Each path gets its own error code, so one failed removal does not keep the others in
        // place.
        std::error_code ec;
        fs::remove(p, ec);
    }
    paths.clear();
}

// The source is left with a null list, so its destructor removes nothing. write() must not be
// called on it, as it uses the list unchecked.
RunFiles::RunFiles(RunFiles&& o) noexcept
    : dir_(std::move(o.dir_)),
      id_(std::move(o.id_)),
      written_(std::exchange(o.written_, nullptr)),
      on_quit_(std::move(o.on_quit_)) {}

RunFiles::~RunFiles() {
    on_quit_ = rt::CancelRegistration();  // no removal from the quit callback after this
    if (written_) written_->remove_all();
}

Result<fs::path> RunFiles::write(std::string_view suffix, std::string_view content) {
    const fs::path path = dir_ / (id_ + "-" + std::string(suffix));
    // Held until the file is complete, so a quit that comes meanwhile waits and then removes it.
    std::lock_guard lock(written_->mu);
    if (written_->removed)
        return fail(AppError::make("CANCELLED", "The application is quitting", 499));
    // O_EXCL makes a second write with the same suffix fail instead of replacing the file.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_error(path));
    // Recorded before the first byte, so a file left half written by an error is removed too.
    written_->paths.push_back(path);
    while (!content.empty()) {
        const auto n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Built before close(), which may change errno.
            auto e = errno_error(path);
            ::close(fd);
            return fail(e);
        }
        // write() may take only a part: 4096 of 10000 bytes leaves 5904 for the next round.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(errno_error(path));
    return path;
}

std::vector<CliMcpServer> cli_mcp_servers(const std::optional<core::LocalMcpAccess>& local,
                                          const std::optional<CloudServicesSession>& cloud,
                                          const std::vector<core::McpServerConfig>& user_servers,
                                          const SecretLookup& secret) {
    std::vector<CliMcpServer> out;
    if (local) {
        CliMcpServer s;
        s.name = "agent";
        s.url = "http://127.0.0.1:" + std::to_string(local->port) + "/mcp";
        s.bearer = local->token;
        out.push_back(std::move(s));
    }
    if (cloud) {
        CliMcpServer s;
        s.name = "quorvane";
        s.url = cloud->mcp_url;
        s.bearer = cloud->access_token;
        out.push_back(std::move(s));
    }
    for (const auto& u : user_servers) {
        if (!u.enabled) continue;
        CliMcpServer s;
        s.name = u.name;
        // Every kind other than "http" is treated as a program to start. A missing url or command
        // becomes an empty string and the server stays in the list.
        s.http = u.kind == "http";
        if (s.http) {
            s.url = u.url.value_or("");
            if (secret) s.bearer = secret("mcp-token:" + u.name);
        } else {
            s.command = u.command.value_or("");
            s.args = u.args;
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace vantrel::cli
