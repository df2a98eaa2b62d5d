/*
 * Judges whether an address text is public and takes the host out of a URL. is_public_ip turns the
 * text into network-order bytes and compares prefixes, handing IPv4 addresses carried inside IPv6
 * ones to public_v4. url_host strips the brackets of an IPv6 literal, which leaves the form
 * inet_pton accepts.
 */
#include "net/addresses.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <boost/url.hpp>

#include "util/text.hpp"

namespace vantrel::net {
namespace {

bool public_v4(const unsigned char* a) {
    const unsigned b0 = a[0], b1 = a[1], b2 = a[2];
    if (b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224) return false;
    if (b0 == 100 && (b1 & 0xC0) == 64) return false;  // 100.64.0.0/10
    if (b0 == 169 && b1 == 254) return false;
    // The mask keeps the second byte's top four bits: 172.31 gives 16 and is refused, 172.32 gives
    // 32 and passes.
    if (b0 == 172 && (b1 & 0xF0) == 16) return false;
    if (b0 == 192 && b1 == 168) return false;
    if (b0 == 192 && b1 == 0 && b2 == 2) return false;
    if (b0 == 198 && b1 == 51 && b2 == 100) return false;
    if (b0 == 203 && b1 == 0 && b2 == 113) return false;
    return true;
}

}  // namespace

bool is_public_ip(std::string_view address) {
    const std::string a(address);
    unsigned char buf[16];
    if (inet_pton(AF_INET, a.c_str(), buf) == 1) return public_v4(buf);
    if (inet_pton(AF_INET6, a.c_str(), buf) != 1) return false;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(buf, kMapped, 12) == 0 || std::memcmp(buf, kNat64, 12) == 0)
        return public_v4(buf + 12);
    // The IPv4 address follows the two prefix bytes, so 2002:a00:1:: is judged as 10.0.0.1.
    if (buf[0] == 0x20 && buf[1] == 0x02) return public_v4(buf + 2);  // 6to4
    static const unsigned char kZero[16] = {};
    // Matches :: and ::1, the unspecified and the loopback address.
    if (std::memcmp(buf, kZero, 15) == 0 && (buf[15] == 0 || buf[15] == 1)) return false;
    if ((buf[0] & 0xFE) == 0xFC) return false;                    // fc00::/7
    if (buf[0] == 0xFE && (buf[1] & 0xC0) == 0x80) return false;  // fe80::/10
    if (buf[0] == 0xFF) return false;                             // ff00::/8
    return true;
}

std::optional<std::string> url_host(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    std::string host = util::ascii_lower(parsed->encoded_host_address());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace vantrel::net
