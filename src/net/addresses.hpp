// Kinds of network addresses and the host of an address text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::net {

// False for loopback, private, link-local, documentation, multicast and reserved ranges;
// IPv4-mapped, NAT64 (64:ff9b::/96) and 6to4 (2002::/16) addresses are judged by the IPv4
// address they carry. A text that is no numeric address is not public.
bool is_public_ip(std::string_view address);

// The host of an absolute URL, lower-cased, an IPv6 literal without its brackets; none when
// the text is no absolute URL with a host.
std::optional<std::string> url_host(std::string_view url);

}  // namespace vantrel::net
