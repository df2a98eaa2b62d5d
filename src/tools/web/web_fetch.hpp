// The web_fetch tool: one public page as readable text, every hop resolved once, vetted
// and pinned to the vetted addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tool_port.hpp"
#include "net/addresses.hpp"
#include "net/http_client.hpp"
#include "rt/cancel.hpp"

namespace vantrel::tools::web {

inline constexpr const char* kWebUserAgent = "QuorvaneAgent/1.0.15";

using net::is_public_ip;

model::ToolOutput web_fetch(const std::string& url, const rt::CancelToken& cancel);

// The address as typed, made ready for the absolute-URL parse: blanks around it trimmed, the
// fragment ("#..."), which names a place in the page and is never sent, left out, an
// international host name turned into its ASCII form (IDNA), and every character that may not
// stand in a URL as it is (non-ASCII text, blanks, "|", "<", ...) percent-encoded in the
// user, path and query; escapes already there stay. None when the host name has no ASCII
// form.
std::optional<std::string> prepare_url_text(std::string_view text);
// The same for a reference that may be relative (a redirect's Location): an absolute one as
// above, a relative one with its path and query encoded ("//host/..." with the host too).
std::optional<std::string> prepare_url_reference(std::string_view text);

// Test driver seams: a lookup used in place of the system's, and addresses to treat as
// public (a loopback page server standing in for a public site).
struct FetchHooks {
    net::Resolver resolve;
    std::vector<std::string> public_addresses;
};
void set_fetch_hooks(FetchHooks hooks);

// Registers web_fetch and web_search.
void register_web_tools();

}  // namespace vantrel::tools::web
