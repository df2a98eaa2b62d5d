/*
 * Checks the text encodings (base64, base64url, Z85, hex, percent escapes) together with the hash
 * and random helpers. Fixed pairs of bytes and text pin each alphabet, and malformed text must be
 * refused, except by percent decoding, which passes it through. The piecewise base64 encoder is
 * compared with OpenSSL's result. Random output has no fixed value, so its tests look at length,
 * character set and fixed positions.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "util/encoding.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"

using namespace vantrel::util;

namespace {
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
}  // namespace

TEST(Base64, RoundTripsAndRefusesLooseInput) {
    for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto enc = base64_encode(s);
        auto dec = base64_decode(enc);
        ASSERT_TRUE(dec) << s;
        EXPECT_EQ(str(*dec), s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // With one '=' the low two bits of the third character belong to no byte. '8' is 60 and ends
    // in 00, '9' is 61 and ends in 01, so "Zm9=" would be a second spelling of "fo" if it were
    // accepted.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"Zm8=", true},   {"Zm8", false},     // padding required
        {"Zm9=", false},                      // non-zero trailing bits
        {"Zm 8=", false}, {"Zm8=\n", false},  // white space
        {"Zm=8", false},  {"====", false},    // padding only at the end
        {"Zm-_", false},                      // url alphabet is not base64
        {"", true},
    };
    for (auto& c : cases) EXPECT_EQ(base64_decode(c.text).has_value(), c.ok) << c.text;
}

// Appended in pieces of whole triples after a text that is kept, the encoding is OpenSSL's of
// the whole, padding included, whatever the length of the last piece.
TEST(Base64, AppendsInPiecesWhatOpenSslEncodesWhole) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 191u, 3u * 65536u - 1u, 3u * 65536u,
                          3u * 65536u + 1u, 3u * 65536u * 2u + 2u}) {
        const Bytes data = random_bytes(n);
        // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 4 bytes of input
        // need 8 characters plus 1. Its return value leaves the NUL out, so the resize drops it.
        std::string whole(4 * ((n + 2) / 3) + 1, '\0');
        whole.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(whole.data()), data.data(), static_cast<int>(n))));
        std::string out = "\"data:image/png;base64,";
        const std::size_t kept = out.size();
        // Pieces grow as 3, 9, 21, 45 and so on, multiples of 3 throughout, so only the last one
        // can need padding. The test for at == 0 lets the empty input through once.
        for (std::size_t at = 0, piece = 3; at < n || at == 0; at += piece, piece = piece * 2 + 3) {
            const std::size_t len = std::min(piece, n - at);
            base64_append(out, {data.data() + at, len});
            if (n == 0) break;
        }
        EXPECT_EQ(out.substr(0, kept), "\"data:image/png;base64,");
        EXPECT_EQ(out.substr(kept), whole) << n;
    }
}

TEST(Base64Url, IsUnpadded) {
    Bytes b = {0xfb, 0xff};
    // The bits split into 62, 63 and 60. The first two are the symbols in which the URL alphabet
    // differs from plain base64, '-' and '_' for '+' and '/'.
    EXPECT_EQ(base64url_encode(b), "-_8");
    auto back = base64url_decode("-_8");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
    EXPECT_FALSE(base64url_decode("+/8"));
}

TEST(Z85, MatchesTheReferenceVector) {
    Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), hello);
    // Z85 turns 4 bytes into 5 characters, so 3 bytes or 4 characters make no whole group, and 16
    // bytes give 20 characters.
    EXPECT_FALSE(z85_encode(Bytes{1, 2, 3}));
    EXPECT_FALSE(z85_decode("Hell"));
    EXPECT_FALSE(z85_decode("%%%%%"));  // above 2^32
    auto key = z85_encode(random_bytes(16));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 20u);
}

TEST(Hex, RoundTrips) {
    EXPECT_EQ(hex_encode(bytes("\x01\xab")), "01ab");
    EXPECT_EQ(hex_decode("01AB"), bytes("\x01\xab"));
    EXPECT_FALSE(hex_decode("0g"));
    EXPECT_FALSE(hex_decode("012"));
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
    struct Case {
        const char* in;
        // A std::string, because the last expected text begins with a NUL that a plain C string
        // would end at.
        std::string out;
    } cases[] = {
        {"a%20b", "a b"},
        {"%41%42", "AB"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"100%", "100%"},
        {"%2F..", "/.."},
        {"%00x", std::string("\0x", 2)},
    };
    for (auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Hash, KnownDigestsAndStreaming) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_encode(sha512("abc")).substr(0, 16), "ddaf35a193617aba");
    Hasher h(HashKind::sha256);
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.finish(), sha256("abc"));
}

TEST(Random, TokensAndUuids) {
    auto a = random_token(), b = random_token();
    EXPECT_NE(a, b);
    // 43 is the length of 32 bytes in unpadded base64: 256 bits at 6 per character, rounded up.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
    auto u = uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    // Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are 10,
    // which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    for (int i : {8, 13, 18, 23}) EXPECT_EQ(u[i], '-');
}
