/*
 * Turns the path text of a tool call into a normalised path and tells whether it falls outside the
 * working folder. resolve_tool_path normalises both the target and the folder before path_within
 * compares them, because that comparison takes ".." as an ordinary component. Being outside is
 * reported, not refused; the errors are a blank text and a relative path without a folder.
 */
#include "native/tool_paths.hpp"

#include "util/text.hpp"

namespace vantrel::native {

namespace fs = std::filesystem;

fs::path normalize_path(const fs::path& path) {
    fs::path out = path.root_path();
    for (const auto& part : path.relative_path()) {
        const auto& s = part.native();
        if (s.empty() || s == ".") continue;  // empty: a trailing separator
        if (s == "..") {
            // At the root nothing is left to remove, so "/../a" becomes "/a".
            if (out.has_relative_path()) out = out.parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

bool path_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        // Whole components are compared, so "/work2" is not within "/work".
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

std::expected<ResolvedPath, std::string> resolve_tool_path(const std::optional<fs::path>& workdir,
                                                           std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) return std::unexpected(std::string(kPathRequired));
    const fs::path given{std::string(trimmed)};
    ResolvedPath out;
    if (given.is_absolute()) {
        out.path = normalize_path(given);
    } else {
        if (!workdir) return std::unexpected(std::string(kNoWorkdirUseAbsolute));
        out.path = normalize_path(*workdir / given);
    }
    out.outside = !workdir || !path_within(out.path, normalize_path(*workdir));
    return out;
}

}  // namespace vantrel::native
