/*
 * Checks AES-256-GCM encryption and decryption against a table of hex vectors. The first test runs
 * each entry both ways: it encrypts, compares ciphertext and tag, then feeds its own output back
 * to decryption. The other two reuse the third entry, one to show that altered input is refused
 * with a zeroed output buffer, the other to decrypt a buffer onto itself.
 */
#include "util/aead.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/encoding.hpp"

using namespace vantrel::util;

namespace {

Bytes hex(std::string_view s) { return hex_decode(s).value(); }

// AES-256 test vectors 13 to 16 published with GCM (NIST SP 800-38D).
struct GcmVector {
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};
constexpr const char* kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr GcmVector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {kKey15, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
     "49a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {kKey15, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
     "49a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

}  // namespace

TEST(Aead, NistVectorsEncryptAndDecrypt) {
    for (const auto& v : kVectors) {
        const Bytes key = hex(v.key), iv = hex(v.iv), plain = hex(v.plain), aad = hex(v.aad);
        // The spare byte keeps data() pointing at real storage when the plaintext is empty, as in
        // the first vector; an empty std::vector may return null there.
        Bytes cipher(plain.size() + 1), tag(aead::kTagSize);
        ASSERT_TRUE(aead::gcm_encrypt(key, iv, plain, aad, cipher.data(), tag.data()));
        cipher.resize(plain.size());
        EXPECT_EQ(hex_encode(cipher), v.cipher);
        EXPECT_EQ(hex_encode(tag), v.tag);

        Bytes back(cipher.size() + 1);
        ASSERT_TRUE(aead::gcm_decrypt(key, iv, cipher, aad, tag, back.data()));
        back.resize(cipher.size());
        EXPECT_EQ(back, plain);
    }
}

TEST(Aead, AnyChangedByteFailsAndLeavesNoPlaintext) {
    // This entry has no associated data, which is why an empty list can stand for it in the
    // decrypt call below.
    const auto& v = kVectors[2];
    const Bytes key = hex(v.key), iv = hex(v.iv), cipher = hex(v.cipher), tag = hex(v.tag);
    auto refused = [&](Bytes k, Bytes n, Bytes c, Bytes t) {
        // Filling with 0xAA makes the zero check mean something: a decrypt that fails without
        // touching the buffer is caught too, not only one that leaves plaintext.
        Bytes out(c.size() + 1, 0xAA);
        const bool ok = aead::gcm_decrypt(k, n, c, {}, t, out.data());
        for (std::size_t i = 0; i < c.size(); ++i)
            if (out[i] != 0) return false;  // unverified plaintext left behind
        return !ok;
    };
    Bytes c2 = cipher; c2[10] ^= 1;
    // The last tag byte goes from 0x6c to 0xec, so a comparison that stopped before byte 16 would
    // miss it.
    Bytes t2 = tag; t2[15] ^= 0x80;
    Bytes n2 = iv; n2[0] ^= 1;
    Bytes k2 = key; k2[31] ^= 1;
    EXPECT_TRUE(refused(key, iv, c2, tag));
    EXPECT_TRUE(refused(key, iv, cipher, t2));
    EXPECT_TRUE(refused(key, n2, cipher, tag));
    EXPECT_TRUE(refused(k2, iv, cipher, tag));
    EXPECT_TRUE(refused(key, iv, cipher, Bytes(15)));  // short tag
}

TEST(Aead, DecryptsInPlace) {
    const auto& v = kVectors[2];
    Bytes buf = hex(v.cipher);
    ASSERT_TRUE(aead::gcm_decrypt(hex(v.key), hex(v.iv), buf, {}, hex(v.tag), buf.data()));
    EXPECT_EQ(hex_encode(buf), v.plain);
}
