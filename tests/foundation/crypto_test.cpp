#include "foundation/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "support/paths.h"
#include "support/testjson.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testjson::hexBytes;

std::string hex(const Bytes& bytes) { return hexEncode(bytes.data(), bytes.size()); }
std::string hex(const uint8_t* data, size_t length) { return hexEncode(data, length); }

testjson::Value loadVectors(const std::string& relative) {
    testjson::Value root;
    EXPECT_TRUE(testjson::load(testpaths::testData("crypto/" + relative), root)) << relative;
    return root;
}

struct ShaVector {
    size_t bits = 0;
    std::string msg;
    std::string md;
};

// NIST CAVP response file: "Len = <bits>", "Msg = <hex>" ("00" for Len = 0), "MD = <hex>".
std::vector<ShaVector> loadShortMsg(const std::string& name) {
    std::string text;
    EXPECT_TRUE(testjson::readText(testpaths::testData("crypto/nist_cavp/" + name), text)) << name;
    std::vector<ShaVector> vectors;
    std::istringstream lines(text);
    std::string line;
    ShaVector current;
    while (std::getline(lines, line)) {
        line = trimBlank(line);
        if (line.rfind("Len = ", 0) == 0) current.bits = std::stoul(line.substr(6));
        if (line.rfind("Msg = ", 0) == 0) current.msg = current.bits ? line.substr(6) : "";
        if (line.rfind("MD = ", 0) == 0) {
            current.md = line.substr(5);
            vectors.push_back(current);
        }
    }
    return vectors;
}

}  // namespace

TEST(Sha, NistShortMessagesOneShotAndStreaming) {
    auto vectors256 = loadShortMsg("SHA256ShortMsg.rsp");
    ASSERT_EQ(vectors256.size(), 65u);
    for (const auto& v : vectors256) {
        Bytes msg = hexBytes(v.msg);
        uint8_t out[32];
        ASSERT_TRUE(sha256(msg.data(), msg.size(), out));
        EXPECT_EQ(hex(out, 32), v.md) << "Len " << v.bits;

        // Streaming, in two uneven pieces (the first possibly empty).
        BcryptHash hash;
        sha256Begin(hash);
        ASSERT_TRUE(hash);
        size_t cut = msg.size() / 3;
        EXPECT_TRUE(sha256Update(hash.get(), msg.data(), cut));
        EXPECT_TRUE(sha256Update(hash.get(), msg.data() + cut, msg.size() - cut));
        uint8_t streamed[32];
        EXPECT_TRUE(sha256Finish(hash.get(), streamed));
        EXPECT_EQ(hex(streamed, 32), v.md) << "streamed, Len " << v.bits;
    }
    auto vectors512 = loadShortMsg("SHA512ShortMsg.rsp");
    ASSERT_EQ(vectors512.size(), 129u);
    for (const auto& v : vectors512) {
        Bytes msg = hexBytes(v.msg);
        uint8_t out[64];
        ASSERT_TRUE(sha512(msg.data(), msg.size(), out));
        EXPECT_EQ(hex(out, 64), v.md) << "Len " << v.bits;
    }
}

TEST(Sha, StreamingOnANullHandleFails) {
    uint8_t out[32];
    EXPECT_FALSE(sha256Update(nullptr, "abc", 3));
    EXPECT_FALSE(sha256Finish(nullptr, out));
}

TEST(Hmac, Rfc4231TestCases) {
    auto root = loadVectors("rfc/rfc4231_sec4_hmac_sha256_sha512.json");
    ASSERT_EQ(root["tests"].items.size(), 7u);
    for (const auto& t : root["tests"].items) {
        Bytes key = t["key"].bytes(), data = t["data"].bytes();
        uint8_t out[32];
        ASSERT_TRUE(hmacSha256(key.data(), key.size(), data.data(), data.size(), out));
        std::string expected = t["hmac_sha256"].str();
        // Test Case 5 prints only the first 128 bits.
        EXPECT_EQ(hex(out, 32).substr(0, expected.size()), expected) << t["name"].str();
    }
}

TEST(Hmac, WycheproofSha256) {
    auto root = loadVectors("wycheproof/hmac_sha256_test.json");
    int checked = 0;
    for (const auto& group : root["testGroups"].items) {
        size_t tagBytes = group["tagSize"].integer() / 8;
        for (const auto& t : group["tests"].items) {
            Bytes key = t["key"].bytes(), msg = t["msg"].bytes();
            uint8_t out[32];
            ASSERT_TRUE(hmacSha256(key.data(), key.size(), msg.data(), msg.size(), out));
            bool matches = hex(out, tagBytes) == t["tag"].str();
            EXPECT_EQ(matches, t["result"].str() == "valid") << "tcId " << t["tcId"].integer();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 174);
}

TEST(Hmac, EmptyKeyEqualsThirtyTwoZeroBytes) {
    const uint8_t zeros[32] = {};
    uint8_t empty[32], zeroKey[32];
    ASSERT_TRUE(hmacSha256(nullptr, 0, "message", 7, empty));
    ASSERT_TRUE(hmacSha256(zeros, 32, "message", 7, zeroKey));
    EXPECT_EQ(hex(empty, 32), hex(zeroKey, 32));
}

TEST(Hkdf, Rfc5869AppendixA) {
    auto root = loadVectors("rfc/rfc5869_appA_hkdf_sha256.json");
    ASSERT_EQ(root["tests"].items.size(), 3u);
    for (const auto& t : root["tests"].items) {
        Bytes ikm = t["IKM"].bytes(), salt = t["salt"].bytes(), info = t["info"].bytes();
        Bytes okm;
        ASSERT_TRUE(hkdfSha256(ikm.data(), ikm.size(), salt.data(), salt.size(), std::string(info.begin(), info.end()),
                               t["L"].integer(), okm));
        EXPECT_EQ(hex(okm), t["OKM"].str()) << t["name"].str();
    }
}

TEST(Hkdf, WycheproofSha256IncludingOversizedOutputs) {
    auto root = loadVectors("wycheproof/hkdf_sha256_test.json");
    int checked = 0;
    for (const auto& group : root["testGroups"].items) {
        for (const auto& t : group["tests"].items) {
            Bytes ikm = t["ikm"].bytes(), salt = t["salt"].bytes(), info = t["info"].bytes();
            Bytes okm;
            bool done = hkdfSha256(ikm.data(), ikm.size(), salt.data(), salt.size(),
                                   std::string(info.begin(), info.end()), t["size"].integer(), okm);
            if (t["result"].str() == "valid") {
                EXPECT_TRUE(done) << "tcId " << t["tcId"].integer();
                EXPECT_EQ(hex(okm), t["okm"].str()) << "tcId " << t["tcId"].integer();
            } else {
                EXPECT_FALSE(done) << "tcId " << t["tcId"].integer();
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 86);
}

TEST(Hkdf, OutputLengthLimits) {
    const uint8_t ikm[4] = {1, 2, 3, 4};
    Bytes okm(5, 0xAA);
    EXPECT_TRUE(hkdfSha256(ikm, 4, nullptr, 0, "info", 0, okm));
    EXPECT_TRUE(okm.empty());
    EXPECT_TRUE(hkdfSha256(ikm, 4, nullptr, 0, "info", 8160, okm));
    EXPECT_EQ(okm.size(), 8160u);
    Bytes tooLong;
    EXPECT_FALSE(hkdfSha256(ikm, 4, nullptr, 0, "info", 8161, tooLong));
}

TEST(AesGcm, WycheproofWith256BitKeysAnd96BitNonces) {
    auto root = loadVectors("wycheproof/aes_gcm_test.json");
    int checked = 0;
    for (const auto& group : root["testGroups"].items) {
        if (group["keySize"].integer() != 256 || group["ivSize"].integer() != 96) continue;
        ASSERT_EQ(group["tagSize"].integer(), 128);
        for (const auto& t : group["tests"].items) {
            Bytes key = t["key"].bytes(), iv = t["iv"].bytes(), aad = t["aad"].bytes(),
                  msg = t["msg"].bytes();
            BcryptKey handle;
            ASSERT_TRUE(aesGcmKey(handle, key.data()));
            Bytes sealed;
            ASSERT_TRUE(aesGcmSeal(handle.get(), iv.data(), aad.data(), aad.size(), msg.data(), msg.size(), sealed));
            EXPECT_EQ(sealed.size(), msg.size() + 16);
            // Invalid cases carry a changed ciphertext or tag: sealing must not reproduce them.
            bool matches = hex(sealed) == t["ct"].str() + t["tag"].str();
            EXPECT_EQ(matches, t["result"].str() == "valid") << "tcId " << t["tcId"].integer();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 66);
}

TEST(AesGcm, EmptyPlaintextGivesOnlyTheTag) {
    const uint8_t zeros[32] = {};
    BcryptKey key;
    ASSERT_TRUE(aesGcmKey(key, zeros));
    Bytes sealed(99, 1);
    ASSERT_TRUE(aesGcmSeal(key.get(), zeros, nullptr, 0, nullptr, 0, sealed));
    EXPECT_EQ(hex(sealed), "530f8afbc74536b9a963b4f1c4cb738b");  // GCM Test Case 13
}

TEST(Random, FillsAndDiffers) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(randomBytes(a, sizeof a));
    ASSERT_TRUE(randomBytes(b, sizeof b));
    EXPECT_NE(hex(a, 32), hex(b, 32));
    EXPECT_NE(hex(a, 32), std::string(64, '0'));
    EXPECT_TRUE(randomBytes(a, 0));
}

TEST(X25519, Rfc7748DiffieHellman) {
    auto root = loadVectors("rfc/rfc7748_sec5.2_6.1_x25519.json");
    const auto& dh = root["section_6_1_diffie_hellman"];
    ASSERT_EQ(dh.kind, testjson::Value::Object);
    Bytes alicePrivate = dh["alice_private"].bytes(), bobPrivate = dh["bob_private"].bytes();
    uint8_t alicePublic[32], bobPublic[32], k1[32], k2[32];
    ASSERT_TRUE(x25519Public(alicePrivate.data(), alicePublic));
    ASSERT_TRUE(x25519Public(bobPrivate.data(), bobPublic));
    EXPECT_EQ(hex(alicePublic, 32), dh["alice_public"].str());
    EXPECT_EQ(hex(bobPublic, 32), dh["bob_public"].str());
    ASSERT_TRUE(x25519Shared(alicePrivate.data(), bobPublic, k1));
    ASSERT_TRUE(x25519Shared(bobPrivate.data(), alicePublic, k2));
    EXPECT_EQ(hex(k1, 32), dh["shared_secret"].str());
    EXPECT_EQ(hex(k2, 32), dh["shared_secret"].str());

    for (const auto& v : root["section_5_2_vectors"].items) {
        Bytes scalar = v["scalar"].bytes(), u = v["u_coordinate"].bytes();
        uint8_t out[32];
        ASSERT_TRUE(x25519Shared(scalar.data(), u.data(), out));
        EXPECT_EQ(hex(out, 32), v["output"].str()) << v["name"].str();
    }
}

TEST(X25519, Rfc7748IterationsOneAndThousand) {
    auto root = loadVectors("rfc/rfc7748_sec5.2_6.1_x25519.json");
    const auto& it = root["section_5_2_iterations"];
    Bytes k = it["initial_k_and_u"].bytes(), u = k;
    ASSERT_EQ(k.size(), 32u);
    for (int i = 1; i <= 1000; ++i) {
        uint8_t out[32];
        ASSERT_TRUE(x25519Shared(k.data(), u.data(), out));
        u = k;
        k.assign(out, out + 32);
        if (i == 1) {
            EXPECT_EQ(hex(k), it["after_1"].str());
        }
    }
    EXPECT_EQ(hex(k), it["after_1000"].str());
}

TEST(X25519, WycheproofWithZeroSecretsRefused) {
    auto root = loadVectors("wycheproof/x25519_test.json");
    int checked = 0, zero = 0;
    for (const auto& group : root["testGroups"].items) {
        ASSERT_EQ(group["curve"].str(), "curve25519");
        for (const auto& t : group["tests"].items) {
            ASSERT_NE(t["result"].str(), "invalid");
            Bytes priv = t["private"].bytes(), pub = t["public"].bytes();
            uint8_t out[32];
            bool agreed = x25519Shared(priv.data(), pub.data(), out);
            std::string expected = t["shared"].str();
            if (expected == std::string(64, '0')) {
                // A small-order peer key: the zero secret is refused.
                EXPECT_FALSE(agreed) << "tcId " << t["tcId"].integer();
                ++zero;
            } else {
                EXPECT_TRUE(agreed) << "tcId " << t["tcId"].integer();
            }
            EXPECT_EQ(hex(out, 32), expected) << "tcId " << t["tcId"].integer();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 518);
    EXPECT_GT(zero, 0);
}

TEST(X25519, ClampingAndZeroPeer) {
    Bytes key = hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    uint8_t clampedPublic[32], rawPublic[32];
    Bytes clamped = key;
    clamped[0] &= 0xf8;
    clamped[31] = (clamped[31] & 0x3f) | 0x40;
    Bytes broken = clamped;
    broken[0] |= 0x07;
    broken[31] = (broken[31] | 0x80) & ~0x40;
    ASSERT_TRUE(x25519Public(clamped.data(), clampedPublic));
    ASSERT_TRUE(x25519Public(broken.data(), rawPublic));
    EXPECT_EQ(hex(rawPublic, 32), hex(clampedPublic, 32));
    EXPECT_EQ(hex(rawPublic, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

    const uint8_t zeroPeer[32] = {};
    uint8_t secret[32];
    EXPECT_FALSE(x25519Shared(key.data(), zeroPeer, secret));
}

TEST(CryptoSelfTest, PassesWithTheCurveServed) { EXPECT_EQ(cryptoSelfTest(), ""); }

// The provider's road serves only after it gave RFC 7748's public key and shared secret; any other
// answer leaves the ladder, whose results are those of the tests above.
TEST(X25519Road, TheProviderServesOnlyWhenItGivesTheRfcVectors) {
    std::string none;
    const X25519Road ladder = chooseX25519Road(X25519Road{}, none);
    EXPECT_EQ(none, "");  // no provider: nothing to note
    struct Fake {
        int calls = 0;
        bool failPublic = false, failShared = false, reversePublic = false, reverseShared = false, wrong = false;
    };
    auto road = [&ladder](Fake& fake) {
        return X25519Road{[&fake, &ladder](const uint8_t* privateKey, uint8_t* publicKey) {
                              ++fake.calls;
                              if (fake.failPublic) return false;
                              ladder.publicKey(privateKey, publicKey);
                              if (fake.reversePublic) std::reverse(publicKey, publicKey + 32);
                              if (fake.wrong) std::fill(publicKey, publicKey + 32, uint8_t(0x42));
                              return true;
                          },
                          [&fake, &ladder](const uint8_t* privateKey, const uint8_t* peer, uint8_t* secret) {
                              ++fake.calls;
                              if (fake.failShared) return false;
                              ladder.shared(privateKey, peer, secret);
                              if (fake.reverseShared) std::reverse(secret, secret + 32);
                              return true;
                          }};
    };
    const struct {
        const char* name;
        Fake fake;
        bool providerServes;
        const char* note;  // a part of the note
    } cases[] = {
        {"right", {}, true, ""},
        {"byte-reversed secret", {0, false, false, false, true}, false, "wrong shared secret"},
        {"byte-reversed public key", {0, false, false, true}, false, "wrong public key"},
        {"wrong", {0, false, false, false, false, true}, false, "wrong public key"},
        {"public key fails", {0, true}, false, "failed to make the public key"},
        {"agreement fails", {0, false, true}, false, "failed to agree"},
    };
    Bytes alicePrivate = hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes bobPublic = hexBytes("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    for (const auto& c : cases) {
        Fake fake = c.fake;
        std::string note = "stale";
        X25519Road chosen = chooseX25519Road(road(fake), note);
        if (c.providerServes) {
            EXPECT_EQ(note, "") << c.name;
        } else {
            EXPECT_NE(note.find(c.note), std::string::npos) << c.name << ": " << note;
            EXPECT_NE(note.find("ladder"), std::string::npos) << c.name;
        }
        int before = fake.calls;
        EXPECT_GE(before, 1) << c.name;
        uint8_t out[32];
        ASSERT_TRUE(chosen.publicKey(alicePrivate.data(), out)) << c.name;
        EXPECT_EQ(hex(out, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a") << c.name;
        ASSERT_TRUE(chosen.shared(alicePrivate.data(), bobPublic.data(), out)) << c.name;
        EXPECT_EQ(hex(out, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742") << c.name;
        EXPECT_EQ(fake.calls - before, c.providerServes ? 2 : 0) << c.name;
    }
}
