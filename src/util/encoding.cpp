/*
 * Converts bytes to and from base64, base64url, Z85 and hex text, and undoes percent escapes. Both
 * base64 forms share append64() and decode64() and differ in alphabet and padding; their public
 * decoders strip the padding first. The base64 and Z85 decoders use reverse tables built on first
 * use and constant from then on. These decoders and the hex one refuse the whole input at a bad
 * symbol, while percent_decode() copies what it cannot decode.
 */
#include "util/encoding.hpp"

#include <array>

namespace vantrel::util {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Maps each byte value to its position in the alphabet, or -1 when it is not a symbol. The cast
// matters where char is signed: a byte above 127 would otherwise index below the array.
std::array<int, 256> reverse_table(const char* alphabet, int n) {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < n; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

// Writes the symbols of `data` after what `out` holds, in place.
void append64(std::string& out, std::span<const std::uint8_t> data, const char* alphabet,
              bool pad) {
    // For 5 bytes, whole is 1 and rest is 2, so the text takes 8 symbols padded or 7 unpadded. The
    // callback below must fill exactly this many.
    const std::size_t whole = data.size() / 3, rest = data.size() % 3;
    const std::size_t tail = rest == 0 ? 0 : pad ? 4 : rest + 1;
    const std::size_t at = out.size(), size = at + whole * 4 + tail;
    // The size is ours to give back: the library of g++ 12 hands the grown capacity as the
    // count when it had to grow.
    out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
        char* o = buf + at;
        const std::uint8_t* d = data.data();
        for (std::size_t i = 0; i < whole; ++i, d += 3, o += 4) {
            const std::uint32_t v = (d[0] << 16) | (d[1] << 8) | d[2];
            o[0] = alphabet[(v >> 18) & 63];
            o[1] = alphabet[(v >> 12) & 63];
            o[2] = alphabet[(v >> 6) & 63];
            o[3] = alphabet[v & 63];
        }
        if (rest != 0) {
            // Missing bytes count as zero bits: the single byte 0x4D gives symbols 19 and 16,
            // "TQ", or "TQ==" with padding.
            const std::uint32_t v = (d[0] << 16) | (rest == 2 ? d[1] << 8 : 0);
            *o++ = alphabet[(v >> 18) & 63];
            *o++ = alphabet[(v >> 12) & 63];
            if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
            if (pad) *o++ = '=';
            if (pad && rest == 1) *o++ = '=';
        }
        return size;
    });
}

std::string encode64(std::span<const std::uint8_t> data, const char* alphabet, bool pad) {
    std::string out;
    append64(out, data, alphabet, pad);
    return out;
}

// Decodes unpadded symbols; refuses non-zero trailing bits and a lone final symbol.
std::optional<Bytes> decode64(std::string_view text, const std::array<int, 256>& table) {
    // One leftover symbol carries 6 bits, too few for a byte; two or three leftover symbols give
    // one or two bytes.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Used bits are not cleared. They shift off the top of the unsigned word, and at most the
        // low 12 bits are still wanted.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // "TQ" leaves four zero bits and decodes to 0x4D; "TR" would give the same byte but leaves
    // 0001, so it is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

void base64_append(std::string& out, std::span<const std::uint8_t> data) {
    append64(out, data, kB64, true);
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    return encode64(data, kB64, true);
}

std::optional<Bytes> base64_decode(std::string_view text) {
    static const auto table = reverse_table(kB64, 64);
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' are removed. Any other stays in the text and fails the table lookup, so
    // "A===" is refused.
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    return decode64(text.substr(0, text.size() - pad), table);
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
    return encode64(data, kB64Url, false);
}

std::optional<Bytes> base64url_decode(std::string_view text) {
    static const auto table = reverse_table(kB64Url, 64);
    // Padding is only looked for when the length is a multiple of 4, so "TQ==" is accepted and
    // "TQ=" is refused. The test for empty text protects back().
    if (text.size() % 4 == 0 && !text.empty()) {
        size_t pad = 0;
        if (text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
        text = text.substr(0, text.size() - pad);
    }
    return decode64(text, table);
}

// Reads each 4 bytes as a big-endian number and writes it as five base-85 digits, which suffice
// because 85^5 exceeds 2^32. Digits are filled from the last to the first: 00 00 00 55 in hex is
// 85 and becomes "00010".
std::optional<std::string> z85_encode(std::span<const std::uint8_t> data) {
    if (data.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 5);
    for (size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t v = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                          (std::uint32_t(data[i + 2]) << 8) | data[i + 3];
        char chunk[5];
        for (int k = 4; k >= 0; --k) {
            chunk[k] = kZ85[v % 85];
            v /= 85;
        }
        out.append(chunk, 5);
    }
    return out;
}

std::optional<Bytes> z85_decode(std::string_view text) {
    static const auto table = reverse_table(kZ85, 85);
    if (text.size() % 5 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        // Five digits can reach 4437053124, more than 32 bits hold, so the sum is kept in 64 bits
        // and a too large group is refused instead of wrapping.
        std::uint64_t v = 0;
        for (int k = 0; k < 5; ++k) {
            int d = table[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return std::nullopt;
            v = v * 85 + static_cast<std::uint64_t>(d);
        }
        if (v > 0xFFFFFFFFull) return std::nullopt;
        for (int k = 3; k >= 0; --k)
            out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
    }
    return out;
}

std::string hex_encode(std::span<const std::uint8_t> data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Either letter case is accepted, though hex_encode() writes lower case. Empty text gives empty
// bytes, not a failure.
std::optional<Bytes> hex_decode(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. Decoded
        // output is not scanned again: "%2541" becomes "%41", not "A". A '+' is left alone.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_digit(s[i + 1]);
            int lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace vantrel::util
