/*
 * Checks that a document sealed under a bundle key opens again only with that key and only
 * unchanged, and that a key survives its hex form. A sealed bundle starts with a five-byte marker,
 * which is judged first: bytes without it are refused as foreign, whatever the key. Past the
 * marker, a wrong key and altered bytes give the same error. Opening returns the text as it was
 * sealed; whether it is a valid document is decided afterwards by read_bundle.
 */
#include "cloud/sealed_bundle.hpp"

#include <gtest/gtest.h>

#include "cloud/bundle.hpp"

using namespace vantrel::cloud;

TEST(SealedBundle, LayoutAndRoundTrip) {
    const BundleKey key = new_bundle_key();
    const std::string doc = R"({"version":1})";
    const std::string a = seal_bundle(key, doc).value();
    const std::string b = seal_bundle(key, doc).value();
    EXPECT_EQ(a.size(), doc.size() + 33);
    EXPECT_EQ(a.substr(0, 5), "ZQVB1");
    EXPECT_NE(a, b);  // fresh nonce
    EXPECT_EQ(open_bundle(key, a).value(), doc);
    EXPECT_EQ(open_bundle(key, b).value(), doc);

    const std::string empty = seal_bundle(key, "").value();
    EXPECT_EQ(empty.size(), 33u);
    EXPECT_EQ(open_bundle(key, empty).value(), "");
    // An empty document seals and opens without error; it is refused only here, because empty text
    // is not JSON.
    auto read = read_bundle(open_bundle(key, empty).value());
    EXPECT_EQ(read.error().message,
              "Bundle is damaged: EOF while parsing a value at line 1 column 0");

    const BundleKey other = new_bundle_key();
    EXPECT_NE(other, key);
    EXPECT_EQ(open_bundle(other, a).error().message, "The bundle key does not match");
}

TEST(SealedBundle, RefusesForeignAndChangedBytes) {
    const BundleKey key = new_bundle_key();
    const std::string sealed = seal_bundle(key, "some document text").value();
    auto message = [&](std::string s) {
        auto r = open_bundle(key, s);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(r.error().status, 400);
        return r ? std::string() : r.error().message;
    };
    // One byte less than the 33 of an empty sealed document.
    EXPECT_EQ(message(std::string(32, 'Z')), "Not a Vantrel bundle");
    // Plain JSON of 49 bytes is long enough to be a bundle, so it is the missing marker that
    // refuses it.
    EXPECT_EQ(message("{\"version\":1,\"createdAt\":0,\"x\":\"padding padding\"}"),
              "Not a Vantrel bundle");
    for (std::size_t at : {std::size_t{3}, std::size_t{4}}) {
        std::string s = sealed;
        s[at] = at == 4 ? '2' : 'X';
        EXPECT_EQ(message(s), "Not a Vantrel bundle");
    }
    // Flips one bit in each byte after the marker in turn, so no part of the bundle can change
    // unnoticed.
    for (std::size_t at = 5; at < sealed.size(); ++at) {
        std::string s = sealed;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        EXPECT_EQ(message(s), "The bundle key does not match") << at;
    }
}

TEST(SealedBundle, KeyHexForms) {
    const BundleKey key = new_bundle_key();
    const std::string hex = bundle_key_to_hex(key);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(bundle_key_from_hex(hex).value(), key);
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bundle_key_from_hex(" \n" + upper + "\t ").value(), key);
    EXPECT_EQ(bundle_key_from_hex("\xE2\x80\x83" + hex).value(), key);  // em space
    // Apart from the first two and the empty one, these keep the length at 64, so each character
    // must be checked as well as the count. White space is accepted around the key but not inside
    // it, and a prefix or sign is no digit.
    for (const std::string& bad :
         {hex.substr(1), hex + "0", "g" + hex.substr(1), "0x" + hex.substr(2), std::string(),
          hex.substr(0, 30) + " " + hex.substr(31), "+" + hex.substr(1)}) {
        auto r = bundle_key_from_hex(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "Bad key");
        EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
    }
}
