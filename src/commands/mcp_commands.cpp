/*
 * Keeps the user's MCP servers in two places: the records in the settings, and each server's token
 * in the credential store under a key made from the server name. Because the name is the link, a
 * rename has to move the token and a delete has to drop it, both after the settings were saved.
 * The test command runs against the stored record, not against values from the caller. The
 * argument splitter stands apart and touches no stored state.
 */
#include "commands/mcp_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "mcp/user_servers.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

// Save, delete and has-token all build the key here; a change of the prefix would orphan tokens
// already stored.
std::string token_secret(std::string_view name) {
    return "mcp-token:" + std::string(name);
}

Answer mcp_server_save(Call& call) {
    auto checked = core::validate_mcp_server(call.args.record<core::McpServerConfig>("server"));
    if (!checked) return std::unexpected(Rejection(AppError::validation(checked.error())));
    const core::McpServerConfig entry = std::move(*checked);
    // Without "original" the entry counts as its own previous name, so this is no rename and a
    // record of the same name is overwritten.
    const std::string previous = call.args.opt_text("original").value_or(entry.name);
    const auto token = call.args.opt_text("token");
    const bool rename = entry.name != previous;

    // The name and limit checks against a list; the entry's place in it, or its end.
    auto place = [&](std::vector<core::McpServerConfig>& list)
        -> Result<std::vector<core::McpServerConfig>::iterator> {
        auto named = [&](const std::string& n) {
            return std::find_if(list.begin(), list.end(),
                                [&](const core::McpServerConfig& s) { return s.name == n; });
        };
        // Only a rename can collide: saving "a" over "a" is an edit, while renaming "a" to an
        // existing "b" is refused.
        if (rename && named(entry.name) != list.end())
            return fail(AppError::validation(kMcpDuplicateName));
        auto at = named(previous);
        // The limit applies only when the entry would be appended; a full list can still be edited
        // or have an entry renamed.
        if (at == list.end() && list.size() >= core::kMaxMcpServers)
            return fail(AppError::validation(kMcpTooMany));
        return at;
    };
    // Checked first on the stored list, then the token goes to the credential store with no
    // lock held: a keyring that waits on an unlock prompt holds up this save only.
    {
        auto stored = core::load_settings(*call.core);
        if (!stored) return respond_with_config(stored);
        // Only the failure matters here. The iterator points into this temporary copy and must not
        // be used for the later change.
        VTRY(place(stored->mcp_servers));
    }
    if (token) {
        std::string t(util::trim(*token));
        // An absent token leaves the stored one as it is, while a blank one deletes it. A
        // non-blank token for a kind other than "http" is not stored.
        if (t.empty()) {
            core::delete_secret(token_secret(entry.name));
        } else if (entry.kind == "http") {
            // The limit counts bytes after trimming: 4096 pass, 4097 do not.
            if (t.size() > kMcpTokenMax) return fail(core::keychain_unavailable());
            if (auto st = core::store_secret(token_secret(entry.name), t); !st)
                return fail(st.error());
        }
    }
    // Checked again and changed under the settings lock, so two saves cannot both pass the
    // limit.
    bool move_token = false;
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        auto at = VTRY(place(config.mcp_servers));
        if (at != config.mcp_servers.end())
            *at = entry;
        else
            config.mcp_servers.push_back(entry);
        config = core::normalize_app_config(std::move(config));
        // Set only once the callback has got past its checks, so a refused save moves no token.
        move_token = rename;
        return {};
    });
    // The token moves only once the renamed record is saved; a new token given with the
    // rename was stored under the new name already and is kept.
    if (saved && move_token) {
        // Take "a" renamed to "b". A new http token is already under "b", and a blank one means no
        // token, so in both cases the old one is not copied. Without a token, or with a non-blank
        // one for another kind, the token of "a" is carried over.
        const bool replaced =
            token && (entry.kind == "http" || util::trim(*token).empty());
        if (auto old = core::get_secret(token_secret(previous)); old && !replaced)
            (void)core::set_secret(token_secret(entry.name), *old);
        core::delete_secret(token_secret(previous));
    }
    return respond_with_config(saved);
}

Answer mcp_server_delete(Call& call) {
    const std::string& name = call.args.text("name");
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        std::erase_if(config.mcp_servers,
                      [&](const core::McpServerConfig& s) { return s.name == name; });
        return {};
    });
    // The secret is dropped only after the record is gone from the saved settings, and only for a
    // valid server name.
    if (saved && core::is_valid_mcp_server_name(name)) core::delete_secret(token_secret(name));
    return respond_with_config(saved);
}

Answer mcp_server_has_token(Call& call) {
    const std::string& name = call.args.text("name");
    return answer_json(core::is_valid_mcp_server_name(name) && core::has_secret(token_secret(name)));
}

Answer mcp_server_test(Call& call) {
    const std::string& name = call.args.text("name");
    auto settings = core::load_settings(*call.core);
    if (!settings) return std::unexpected(Rejection(settings.error()));
    // Points into settings->mcp_servers, so settings must stay alive and unchanged until the test
    // has returned.
    const core::McpServerConfig* found = nullptr;
    for (const auto& s : settings->mcp_servers)
        if (s.name == name) {
            found = &s;
            break;
        }
    if (!found) return std::unexpected(Rejection(AppError::make("NOT_FOUND", kMcpServerNotFound, 404)));
    auto names = mcp::test_user_mcp_server(*found);
    if (!names) return std::unexpected(Rejection(AppError::make("MCP_SERVER_FAILED", names.error(), 502)));
    return answer_json(*names);
}

Answer mcp_split_args_body(Call& call) {
    return answer_json(mcp_split_args(call.args.text("line")));
}

}  // namespace

// A quote switches grouping on or off without ending the argument, so a"b c"d gives the single
// argument ab cd. The line x "" y gives x, an empty argument and y.
std::vector<std::string> mcp_split_args(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    bool in_quotes = false;
    bool quote_seen = false;
    // Decoding works on this repaired copy; s is a view of it, so it must outlive the loop.
    const std::string valid = util::utf8_lossy(line);
    std::string_view s = valid;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = util::utf8_next(s, i);
        if (cp == U'"') {
            in_quotes = !in_quotes;
            quote_seen = true;
        } else if (!in_quotes && util::is_white_space(cp)) {
            // Runs of white space add nothing, since current is empty and no quote was seen;
            // quote_seen is what lets "" through.
            if (quote_seen || !current.empty()) {
                out.push_back(std::move(current));
                current.clear();
                quote_seen = false;
            }
        } else {
            // Copies the bytes from start to i, the whole code point just decoded, so multi-byte
            // characters stay intact.
            current.append(s.substr(start, i - start));
        }
    }
    // The last argument has no white space after it. An unclosed quote is accepted and groups to
    // the end: "a b without its closing quote gives a b.
    if (quote_seen || !current.empty()) out.push_back(std::move(current));
    return out;
}

void bind_mcp_commands() {
    register_command("mcp_server_save", mcp_server_save);
    register_command("mcp_server_delete", mcp_server_delete);
    register_command("mcp_server_has_token", mcp_server_has_token);
    register_command("mcp_server_test", mcp_server_test);
    register_command("mcp_split_args", mcp_split_args_body);
}

}  // namespace vantrel::commands
