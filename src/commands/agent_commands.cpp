/*
 * Serves the page's commands for agents, for their documents on disk and for CLI accounts. A
 * document passes from agent_docs_add through check_doc_name to copy_to_free_name, which fills a
 * partial copy, syncs it and only then links it under a free name. In the folder and document
 * commands an agent id is looked up in the store, or tested by is_folder_name, before files under
 * it are touched. Account changes are made in the callback of update_settings, on the config it
 * passes in, and the saved result is the answer.
 */
#include "commands/agent_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "commands/agent_input.hpp"
#include "commands/dispatch.hpp"
#include "core/cli_accounts.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "platform/fd.hpp"
#include "platform/opener.hpp"
#include "store/agents.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;

AppError agent_not_found() {
    return AppError::not_found("Agent not found");
}
AppError file_not_found() {
    return AppError::not_found("File not found");
}
AppError invalid_file_name() {
    return AppError::validation("Invalid file name");
}
// Reads errno at the moment of the call, so it has to follow the failed system call directly,
// before another one can change the value.
AppError errno_error() {
    return AppError::from_io(std::error_code(errno, std::generic_category()));
}

Answer answer_agents(const std::vector<store::Agent>& agents) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& a : agents) list.push_back(store::write_agent(a));
    // The replace handler turns invalid UTF-8 into the replacement character; with the default
    // handler one bad agent name would make the dump throw and the whole list fail.
    return answer_text_json(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// An agent id used as one folder name.
bool is_folder_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == id.npos &&
           id.find('\0') == id.npos;
}

// Maps the page's folder kind to a directory. The match is exact, and nullopt is what callers
// answer with "Unknown folder".
std::optional<fs::path> kind_dir(const fs::path& base, std::string_view id, std::string_view kind) {
    if (kind == "files") return store::agent_files_dir(base, id);
    if (kind == "knowledge") return store::agent_knowledge_dir(base, id);
    return std::nullopt;
}

// Writes all of `src` to `dst`; false with errno set on a failure.
bool copy_fd(int src, int dst) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(src, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // One write may take fewer bytes than asked: if 4096 of 65536 are taken, the loop goes on
        // at offset 4096. A signal that interrupts the read or the write only causes another try.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(dst, buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            off += w;
        }
    }
}

// Gives the n-th name to try for a document: "report.pdf" stays as it is for 1 and becomes "report
// (2).pdf" for 2. Only the last extension is split off, so "a.tar.gz" gives "a.tar (2).gz". A
// leading dot does not start an extension, so ".env" gives ".env (2)".
std::string candidate_name(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

// ---- agents ----

Answer agents_list(Call& call) {
    return answer_agents(VTRY(store::list_agents(*call.core)));
}

Answer agent_save(Call& call) {
    const auto id = call.args.opt_text("id");
    const auto& input = call.args.record<AgentInput>("input");
    auto db = VTRY(call.core->lock_db());
    auto agent = VTRY(check_agent_input(*db, call.core->workspace, id, input));
    return answer_text_json(
        store::write_agent(agent).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer agent_delete(Call& call) {
    const std::string& id = call.args.text("id");
    auto agents = VTRY(store::list_agents(*call.core));
    // Tested before the id is looked up, so with a single agent left even an unknown id gets this
    // answer.
    if (agents.size() < 2) return fail(AppError::validation("Keep at least one agent"));
    int deleted = 0;
    {
        // The lock ends with this block, before the store calls below, which take the core and not
        // this handle.
        auto db = VTRY(call.core->lock_db());
        VTRY_VOID(core::sql_call([&] {
            SQLite::Statement state(**db, "DELETE FROM agent_engine_state WHERE agent_id = ?1");
            state.bind(1, id);
            state.exec();
            SQLite::Statement agent(**db, "DELETE FROM agents WHERE id = ?1");
            agent.bind(1, id);
            // The number of deleted agent rows; 0 means that the id was unknown, which becomes
            // "Agent not found" below.
            deleted = agent.exec();
        }));
    }
    if (deleted == 0) return fail(agent_not_found());
    // The list is read again after the delete, so the agent that takes over the orphans cannot be
    // the deleted one. It is the first in the list's order.
    auto left = VTRY(store::list_agents(*call.core));
    if (!left.empty()) VTRY_VOID(store::adopt_orphans(*call.core, left.front().id));
    return answer_null();
}

// Stores each listed agent's position in ids as its sort value: for ids "b", "a", agent b gets 0
// and a gets 1. Agents missing from ids keep their old value, and ids that match no agent are
// passed over. The answer is read afresh, so the page gets the order as stored.
Answer agent_reorder(Call& call) {
    const auto& ids = call.args.texts("ids");
    auto agents = VTRY(store::list_agents(*call.core));
    for (auto& a : agents) {
        auto it = std::find(ids.begin(), ids.end(), a.id);
        if (it == ids.end()) continue;
        a.sort = it - ids.begin();
        VTRY_VOID(store::insert_agent(*call.core, a));
    }
    return answer_agents(VTRY(store::list_agents(*call.core)));
}

Answer agent_open_folder(Call& call) {
    const std::string& id = call.args.text("id");
    if (!VTRY(store::load_agent(*call.core, id))) return fail(agent_not_found());
    auto dir = kind_dir(call.core->workspace, id, call.args.text("kind"));
    if (!dir) return fail(AppError::validation("Unknown folder"));
    std::error_code ec;
    // The folder may not exist yet for an agent without files, and an existing one is no error
    // here.
    fs::create_directories(*dir, ec);
    if (ec) return fail(AppError::from_io(ec));
    auto opened = platform::current_opener()->open_path(*dir);
    if (!opened) return fail(AppError::make("OPEN_FAILED", opened.error().message, 500));
    return answer_null();
}

// ---- documents ----

Answer agent_docs(Call& call) {
    const std::string& id = call.args.text("id");
    if (!VTRY(store::load_agent(*call.core, id))) return fail(agent_not_found());
    auto docs = store::agent_documents(call.core->workspace, id);
    return answer_text_json(store::write_agent_docs(docs).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer agent_docs_add(Call& call) {
    const std::string& id = call.args.text("id");
    if (!VTRY(store::load_agent(*call.core, id))) return fail(agent_not_found());
    const fs::path dir = store::agent_knowledge_dir(call.core->workspace, id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::from_io(ec));
    // Copies that a crash cut short (where a copy needs a name before it is whole): the adds of
    // one agent run one at a time, so none of them is under way now.
    store::remove_partial_docs(dir);
    // Counted once, after the partial copies are gone, and then raised with each copy, so the
    // limit also holds within one call that brings many paths.
    std::size_t present = store::list_agent_docs(dir).size();
    std::int64_t added = 0;
    // Paths are handled in order, and the first refusal ends the call with its error; documents
    // copied before it stay in the folder. Skipped entries do not count in the answer, so a file
    // and a folder together give 1.
    for (const auto& p : call.args.texts("paths")) {
        const fs::path path(p);
        // Links are followed: a link to a file adds that file (under the link's name), a link
        // to a folder is a folder. Folders, and pipes or devices that a copy would wait on,
        // are skipped.
        auto st = fs::status(path, ec);
        if (ec || !fs::exists(st)) return fail(AppError::validation("Cannot read " + p));
        if (!fs::is_regular_file(st)) continue;
        auto size = fs::file_size(path, ec);
        if (ec) return fail(AppError::validation("Cannot read " + p));
        if (size > kMaxAgentDocBytes)
            return fail(AppError::validation("Each document can be up to 20 MB"));
        if (present >= kMaxAgentDocs) {
            return fail(AppError::validation("Up to " + std::to_string(kMaxAgentDocs) +
                                             " documents per agent"));
        }
        // File names on Linux are plain bytes, so the name is made valid UTF-8 first; the page can
        // then show it and send it back to agent_doc_remove.
        auto name = VTRY(check_doc_name(util::utf8_lossy(path.filename().string())));
        VTRY(copy_to_free_name(path, dir, name));
        ++present;
        ++added;
    }
    return answer_json(added);
}

Answer agent_doc_remove(Call& call) {
    VTRY_VOID(remove_agent_doc(call.core->workspace, call.args.text("id"), call.args.text("kind"),
                               call.args.text("name")));
    return answer_null();
}

// ---- CLI accounts ----

Result<std::string> cli_kind(std::string_view cli) {
    auto kind = core::parse_cli_kind(cli);
    if (!kind) return fail(AppError::validation("Unknown CLI"));
    return *kind;
}

using AccountIt = std::vector<core::CliAccount>::iterator;

// Matches on CLI and id together, so an id never selects another CLI's account. The iterator is
// good only until the list is next changed.
Result<AccountIt> find_account(std::vector<core::CliAccount>& list, const std::string& cli,
                               const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const core::CliAccount& a) { return a.cli == cli && a.id == id; });
    if (it == list.end()) return fail(AppError::not_found("Account not found"));
    return it;
}

// Keeps the first 12 of the UUID's 32 hex digits. In a version 4 UUID the version digit is the
// 13th, so the kept ones are all random: 48 bits.
std::string new_account_id() {
    std::string hex;
    for (char c : util::uuid_v4())
        if (c != '-') hex += c;
    return hex.substr(0, 12);
}

Answer cli_account_add(Call& call) {
    const auto cli = VTRY(cli_kind(call.args.text("cli")));
    if (cli == "opencode") return fail(AppError::validation("This CLI has no accounts"));
    const std::string& label = call.args.text("label");
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        // Counts only accounts of this CLI, on the config that is about to be changed, so the
        // limit is judged by the same list that gets the new entry.
        auto count = std::count_if(config.cli_accounts.begin(), config.cli_accounts.end(),
                                   [&](const core::CliAccount& a) { return a.cli == cli; });
        if (static_cast<std::size_t>(count) >= core::kCliAccountsPerCli) {
            return fail(AppError::make(
                "TOO_MANY_ACCOUNTS",
                "Up to " + std::to_string(core::kCliAccountsPerCli) + " accounts per CLI", 409));
        }
        config.cli_accounts.push_back({new_account_id(), cli, label, true});
        config = core::normalize_app_config(std::move(config));
        return {};
    });
    return respond_with_config(saved);
}

// Makes an account the first of its CLI and leaves the order of the others alone. With A1, B1, A2
// in the list, choosing A2 gives A2, A1, B1.
Answer cli_account_use(Call& call) {
    const auto cli = VTRY(cli_kind(call.args.text("cli")));
    const std::string& id = call.args.text("id");
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        auto& list = config.cli_accounts;
        auto it = VTRY(find_account(list, cli, id));
        // Moved out before the erase, which destroys the element and makes the iterator invalid.
        core::CliAccount chosen = std::move(*it);
        list.erase(it);
        chosen.enabled = true;
        // Old limit and sign-in failure marks go too, so the chosen account starts without them.
        core::clear_cli_limit_mark(cli, id);
        core::clear_cli_auth_failure(cli, id);
        // Searched after the erase. If this was the CLI's only account, the result is the end of
        // the list and the insert appends it.
        auto first = std::find_if(list.begin(), list.end(),
                                  [&](const core::CliAccount& a) { return a.cli == cli; });
        list.insert(first, std::move(chosen));
        config = core::normalize_app_config(std::move(config));
        return {};
    });
    return respond_with_config(saved);
}

Answer cli_account_remove(Call& call) {
    const auto cli = VTRY(cli_kind(call.args.text("cli")));
    const std::string& id = call.args.text("id");
    if (id == "default") return fail(AppError::validation("The default account cannot be removed"));
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        auto& list = config.cli_accounts;
        list.erase(VTRY(find_account(list, cli, id)));
        const fs::path home = core::cli_account_home(call.core->data_dir, cli, id);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link in place of the home is not a
        // directory here and nothing behind it is deleted. A missing home is fine as well.
        if (fs::is_directory(fs::symlink_status(home, ec))) {
            fs::remove_all(home, ec);
            // A home that cannot be removed fails the callback, so the user gets the error and not
            // a config without the account.
            if (ec) return fail(AppError::from_io(ec));
        }
        core::clear_cli_limit_mark(cli, id);
        config = core::normalize_app_config(std::move(config));
        return {};
    });
    return respond_with_config(saved);
}

Answer cli_account_reset(Call& call) {
    const auto cli = VTRY(cli_kind(call.args.text("cli")));
    const std::string& id = call.args.text("id");
    auto config = VTRY(core::load_settings(*call.core));
    // Looked up only to reject an unknown account; the settings are not changed, as the marks are
    // kept outside them.
    VTRY(find_account(config.cli_accounts, cli, id));
    core::clear_cli_limit_mark(cli, id);
    core::clear_cli_auth_failure(cli, id);
    return answer_null();
}

}  // namespace

// Returns the trimmed name if it can stand as a single entry of a folder. The length is measured
// in bytes after trimming, so accented letters count more than once. Both adding and removing go
// through here, so the same spelling reaches the same file.
Result<std::string> check_doc_name(std::string_view name) {
    const std::string_view t = util::trim(name);
    if (t.empty() || t.size() > kDocNameMaxBytes) return fail(invalid_file_name());
    // The length 4 is given explicitly because the set contains a NUL; built from the plain
    // literal, the view would stop before it.
    if (t.find_first_of(std::string_view("/\\:\0", 4)) != t.npos) return fail(invalid_file_name());
    if (t == "." || t == "..") return fail(invalid_file_name());
    return std::string(t);
}

namespace {

// The copy while it is not whole yet: an unnamed file of the folder, or, where the file system
// has none, a hidden name that listings skip and the next add removes.
struct PartialCopy {
    platform::Fd fd;
    fs::path named;  // empty for an unnamed file
    // Runs on success and failure alike. After a successful link the document lives on under its
    // final name, and only the hidden name goes; an unnamed file that was never linked vanishes
    // when fd closes.
    ~PartialCopy() {
        if (!named.empty()) ::unlink(named.c_str());
    }
};

// Opens the file that a copy is written to, inside the target folder itself, since a hard link
// cannot cross file systems. On success out.named tells name_partial which way of linking to use.
Status open_partial(const fs::path& dir, bool allow_unnamed, PartialCopy& out) {
    if (allow_unnamed) {
        out.fd = platform::Fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (out.fd) return {};
        // These codes can mean that the kernel or the file system has no unnamed files, so the
        // hidden name is tried next. Others, such as a full disk or missing rights, are reported
        // at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno_error());
    }
    for (;;) {
        const fs::path named =
            dir / (std::string(store::kPartialDocPrefix) + util::hex_encode(util::random_bytes(8)));
        // O_EXCL makes the open fail if the random name exists, so another file is never
        // overwritten; the loop then draws a new name.
        out.fd = platform::Fd(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.fd) {
            out.named = named;
            return {};
        }
        if (errno != EEXIST) return fail(errno_error());
    }
}

// Gives the whole copy the name `target`; false with errno EEXIST when that name is taken.
bool name_partial(const PartialCopy& copy, const fs::path& target) {
    if (copy.named.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(copy.fd.get());
        // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW the call
        // would try to link that entry itself.
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return ::link(copy.named.c_str(), target.c_str()) == 0;
}

}  // namespace

// Copies source into dir and returns the path it was given, which differs from name when that was
// taken. With allow_unnamed false the hidden-name way is used from the start.
Result<fs::path> copy_to_free_name(const fs::path& source, const fs::path& dir,
                                   const std::string& name, bool allow_unnamed) {
    const platform::Fd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src) return fail(errno_error());
    PartialCopy copy;
    VTRY_VOID(open_partial(dir, allow_unnamed, copy));
    // On disk before it is named: a crash or a power cut leaves the document whole or absent.
    if (!copy_fd(src.get(), copy.fd.get()) || ::fdatasync(copy.fd.get()) != 0)
        return fail(errno_error());
    // The name is claimed by the link itself, with no test beforehand, so two writers cannot both
    // get it. If "a.txt" and "a (2).txt" exist, the third try gives "a (3).txt".
    for (int n = 1;; ++n) {
        const fs::path target = dir / candidate_name(name, n);
        if (name_partial(copy, target)) return target;
        if (errno == EEXIST) continue;  // taken, perhaps meanwhile: the next number
        return fail(errno_error());
    }
}

Status remove_agent_doc(const fs::path& base, std::string_view id, std::string_view kind,
                        std::string_view name) {
    auto dir = kind_dir(base, id, kind);
    if (!dir) return fail(AppError::validation("Unknown folder"));
    const auto checked = VTRY(check_doc_name(name));
    // The id comes from the caller and is not looked up in the store here, so it must pass as a
    // single folder name before the unlink. A bad id gets the same answer as a missing file.
    if (!is_folder_name(id)) return fail(file_not_found());
    // unlink never removes a folder, even an empty one.
    if (::unlink((*dir / checked).c_str()) != 0) return fail(file_not_found());
    return {};
}

// Makes the commands callable by name. The input reader is registered along with them because
// agent_save takes its "input" argument as a ready AgentInput record.
void bind_agent_commands() {
    register_agent_input_reader();
    register_command("agents_list", agents_list);
    register_command("agent_save", agent_save);
    register_command("agent_delete", agent_delete);
    register_command("agent_reorder", agent_reorder);
    register_command("agent_open_folder", agent_open_folder);
    register_command("agent_docs", agent_docs);
    register_command("agent_docs_add", agent_docs_add);
    register_command("agent_doc_remove", agent_doc_remove);
    register_command("cli_account_add", cli_account_add);
    register_command("cli_account_use", cli_account_use);
    register_command("cli_account_remove", cli_account_remove);
    register_command("cli_account_reset", cli_account_reset);
}

}  // namespace vantrel::commands
