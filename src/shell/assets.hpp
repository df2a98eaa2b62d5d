// The embedded front end: a constant table of brotli streams made at build time, its
// lookups and the serving rules of a page request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct AssetEntry {
    std::string_view path;               // "/index.html", exactly as the page requests it
    const std::uint8_t* data = nullptr;  // one complete brotli stream
    std::size_t size = 0;
};

enum class HashKind { script, style };

struct CspHash {
    HashKind kind = HashKind::script;
    std::string_view value;  // 'sha256-<base64>'
};

struct PageHashes {
    std::string_view path;
    std::span<const CspHash> hashes;
};

// Entries and pages are sorted by path (byte order).
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const CspHash> global_hashes;
    std::span<const PageHashes> pages;
};

// The file's unpacked bytes; nothing for an unknown path or a damaged stream.
std::optional<std::string> get_asset(const AssetTable& table, std::string_view path);
// The page's own hashes followed by the global ones.
std::vector<CspHash> page_csp_hashes(const AssetTable& table, std::string_view page);
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
    std::string path;  // the table path that answered
    std::string body;
    std::string content_type;
    std::optional<std::string> csp;  // only for HTML
};

// Answers a page request: the query is dropped, then the path, path + ".html",
// path + "/index.html" and "/index.html" are tried. `policy` is the base CSP text; the
// page's script hashes and `extra_script_sources` are added to its script-src.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy,
                                       std::span<const std::string> extra_script_sources = {});

// Inserts `extra` into script-src of a policy text (adds the directive when missing).
std::string add_script_sources(std::string_view policy, std::span<const std::string> extra);

}  // namespace vantrel::shell
