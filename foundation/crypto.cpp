#include "foundation/crypto.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/crashlog.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "foundation/x25519.h"

// Names and pseudo-handles that mingw-w64's bcrypt.h does not (yet) carry.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE (reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041))
#endif
#ifndef BCRYPT_SHA512_ALG_HANDLE
#define BCRYPT_SHA512_ALG_HANDLE (reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000061))
#endif
#ifndef BCRYPT_HMAC_SHA256_ALG_HANDLE
#define BCRYPT_HMAC_SHA256_ALG_HANDLE (reinterpret_cast<BCRYPT_ALG_HANDLE>(0x000000b1))
#endif
#ifndef BCRYPT_ECDH_ALGORITHM
#define BCRYPT_ECDH_ALGORITHM L"ECDH"
#endif
#ifndef BCRYPT_ECC_CURVE_NAME
#define BCRYPT_ECC_CURVE_NAME L"ECCCurveName"
#endif
#ifndef BCRYPT_ECC_CURVE_25519
#define BCRYPT_ECC_CURVE_25519 L"curve25519"
#endif

namespace {

// Every bcrypt function this module calls, resolved once from System32 (foundation/syslib.h).
struct Bcrypt {
#define BCRYPT_FUNCTION(name) decltype(&::name) name = systemFunction<decltype(&::name)>(L"bcrypt.dll", #name)
    BCRYPT_FUNCTION(BCryptOpenAlgorithmProvider);
    BCRYPT_FUNCTION(BCryptSetProperty);
    BCRYPT_FUNCTION(BCryptHash);
    BCRYPT_FUNCTION(BCryptCreateHash);
    BCRYPT_FUNCTION(BCryptHashData);
    BCRYPT_FUNCTION(BCryptFinishHash);
    BCRYPT_FUNCTION(BCryptGenerateSymmetricKey);
    BCRYPT_FUNCTION(BCryptEncrypt);
    BCRYPT_FUNCTION(BCryptGenRandom);
    BCRYPT_FUNCTION(BCryptImportKeyPair);
    BCRYPT_FUNCTION(BCryptExportKey);
    BCRYPT_FUNCTION(BCryptSecretAgreement);
    BCRYPT_FUNCTION(BCryptDeriveKey);
#undef BCRYPT_FUNCTION

    bool complete() const {
        return BCryptOpenAlgorithmProvider && BCryptSetProperty && BCryptHash && BCryptCreateHash && BCryptHashData &&
               BCryptFinishHash && BCryptGenerateSymmetricKey && BCryptEncrypt && BCryptGenRandom &&
               BCryptImportKeyPair && BCryptExportKey && BCryptSecretAgreement && BCryptDeriveKey;
    }
};

// Null when bcrypt.dll or one of its functions is missing: every caller then fails as the provider
// would. Never destroyed, like the providers opened through it.
const Bcrypt* bcrypt() {
    static const Bcrypt* const api = [] {
        auto* loaded = new Bcrypt;
        return loaded->complete() ? loaded : nullptr;
    }();
    return api;
}

// X25519 is computed by the ECDH provider when it offers curve25519 (ecdh not null), else by the
// ladder of x25519.h.
struct Providers {
    BCRYPT_ALG_HANDLE ecdh = nullptr;
    BCRYPT_ALG_HANDLE aes = nullptr;
};

// The info label of the diagnostic container's key derivation; the HKDF self-test vector below
// was computed with it (python3 cryptography's HKDF, once).
const char kContainerInfo[] = "DoctorQuarno/qnd/v1";
const char kHkdfTestIkm[] = "input-key";
const char kHkdfTestSalt[] = "salt-bytes";
const char kHkdfTestOkm[] = "e33ec2050b18a6764f102f9441cbe7dfd9365b69a4db58e95eabc94192932c7c1813adf1";

bool ok(NTSTATUS status) { return status >= 0; }

BCRYPT_ALG_HANDLE openWithProperty(const wchar_t* algorithm, const wchar_t* property, const wchar_t* value) {
    const Bcrypt* api = bcrypt();
    if (!api) return nullptr;
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!ok(api->BCryptOpenAlgorithmProvider(&opened, algorithm, nullptr, 0))) return nullptr;
    BcryptAlg handle(opened);
    // The value is passed with its terminating NUL.
    ULONG size = static_cast<ULONG>((wcslen(value) + 1) * sizeof(wchar_t));
    if (!ok(api->BCryptSetProperty(handle.get(), property, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(value)), size,
                                   0)))
        return nullptr;
    return handle.release();
}

// Opened once per process, never closed; a provider that failed stays null and is not retried.
const Providers& openAlgorithms() {
    static Providers providers;
    static std::once_flag once;
    std::call_once(once, [] {
        providers.ecdh = openWithProperty(BCRYPT_ECDH_ALGORITHM, BCRYPT_ECC_CURVE_NAME, BCRYPT_ECC_CURVE_25519);
        providers.aes = openWithProperty(BCRYPT_AES_ALGORITHM, BCRYPT_CHAINING_MODE, BCRYPT_CHAIN_MODE_GCM);
    });
    return providers;
}

// A 32-byte curve25519 key blob: the header, X, Y and (private blobs only) d.
struct EccBlob {
    BCRYPT_ECCKEY_BLOB header;
    uint8_t x[32];
    uint8_t y[32];
    uint8_t d[32];
};
static_assert(sizeof(BCRYPT_ECCKEY_BLOB) == 8 && sizeof(EccBlob) == 104);
constexpr ULONG kPublicBlobSize = 72;
constexpr ULONG kPrivateBlobSize = 104;

BcryptKey importX25519Private(const uint8_t privateKey[32]) {
    const Providers& p = openAlgorithms();
    if (!p.ecdh) return BcryptKey();
    EccBlob blob{};
    blob.header.dwMagic = BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC;
    blob.header.cbKey = 32;
    std::memcpy(blob.d, privateKey, 32);
    blob.d[0] &= 0xf8;
    blob.d[31] = (blob.d[31] & 0x3f) | 0x40;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!ok(bcrypt()->BCryptImportKeyPair(p.ecdh, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key,
                                          reinterpret_cast<PUCHAR>(&blob), kPrivateBlobSize, 0)))
        key = nullptr;
    SecureZeroMemory(&blob, sizeof blob);
    return BcryptKey(key);
}

BcryptKey importX25519Public(const uint8_t publicKey[32]) {
    EccBlob blob{};
    blob.header.dwMagic = BCRYPT_ECDH_PUBLIC_GENERIC_MAGIC;
    blob.header.cbKey = 32;
    std::memcpy(blob.x, publicKey, 32);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!ok(bcrypt()->BCryptImportKeyPair(openAlgorithms().ecdh, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                          reinterpret_cast<PUCHAR>(&blob), kPublicBlobSize, 0)))
        key = nullptr;
    return BcryptKey(key);
}

bool providerPublic(const uint8_t privateKey[32], uint8_t publicKey[32]) {
    BcryptKey key = importX25519Private(privateKey);
    if (!key) return false;
    uint8_t blob[kPublicBlobSize] = {};
    ULONG size = 0;
    bool done = ok(bcrypt()->BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &size, 0)) &&
                size >= 40;
    if (done) std::memcpy(publicKey, blob + 8, 32);
    return done;
}

// The raw secret in RFC 7748 order.
bool providerShared(const uint8_t privateKey[32], const uint8_t peerPublicKey[32], uint8_t secret[32]) {
    BcryptKey mine = importX25519Private(privateKey);
    BcryptKey peer = mine ? importX25519Public(peerPublicKey) : BcryptKey();
    bool done = false;
    BCRYPT_SECRET_HANDLE agreedRaw = nullptr;
    if (mine && peer && ok(bcrypt()->BCryptSecretAgreement(mine.get(), peer.get(), &agreedRaw, 0))) {
        BcryptSecret agreed(agreedRaw);
        ULONG size = 0;
        done = ok(bcrypt()->BCryptDeriveKey(agreed.get(), BCRYPT_KDF_RAW_SECRET, nullptr, secret, 32, &size, 0)) &&
               size == 32;
    }
    // The provider gives the raw secret with its bytes in the reverse of RFC 7748 order.
    std::reverse(secret, secret + 32);
    return done;
}

bool allZero(const uint8_t* data, size_t length) {
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i) any |= data[i];
    return any == 0;
}

std::string hexOf(const std::vector<uint8_t>& bytes) { return hexEncode(bytes.data(), bytes.size()); }

// RFC 7748 section 6.1: Alice's private and public key, Bob's public key, their shared secret.
struct X25519Vectors {
    std::vector<uint8_t> alicePrivate, alicePublic, bobPublic, shared;
    X25519Vectors() {
        hexDecode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", alicePrivate);
        hexDecode("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", alicePublic);
        hexDecode("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", bobPublic);
        hexDecode("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742", shared);
    }
};

std::string x25519SelfTest() {
    const X25519Vectors v;
    std::vector<uint8_t> out(32);
    if (!x25519Public(v.alicePrivate.data(), out.data())) return "X25519 匯入私鑰失敗";
    if (out != v.alicePublic) return "X25519 公鑰不符 RFC 7748：" + hexOf(out);
    if (!x25519Shared(v.alicePrivate.data(), v.bobPublic.data(), out.data())) return "X25519 共享秘密失敗";
    if (out != v.shared) return "X25519 共享秘密不符 RFC 7748：" + hexOf(out);
    return "";
}

X25519Road ladderRoad() {
    return X25519Road{[](const uint8_t privateKey[32], uint8_t publicKey[32]) {
                          x25519::BaseMult(privateKey, publicKey);
                          return true;
                      },
                      [](const uint8_t privateKey[32], const uint8_t peerPublicKey[32], uint8_t secret[32]) {
                          x25519::ScalarMult(privateKey, peerPublicKey, secret);
                          return true;
                      }};
}

// The road of this process, chosen on first use; the choice is final.
const X25519Road& x25519Road() {
    static const X25519Road* const road = [] {
        X25519Road provider;
        if (openAlgorithms().ecdh) provider = X25519Road{providerPublic, providerShared};
        std::string note;
        auto* chosen = new X25519Road(chooseX25519Road(provider, note));
        if (!note.empty()) crashlog::Note(note);
        return chosen;
    }();
    return *road;
}

std::string aesGcmSelfTest() {
    // Test Cases 14 and 13 of McGrew and Viega's GCM test vectors: zero key and nonce, 16 zero bytes and nothing.
    std::vector<uint8_t> case14, case13;
    hexDecode("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919", case14);
    hexDecode("530f8afbc74536b9a963b4f1c4cb738b", case13);
    const uint8_t zeros[32] = {};
    BcryptKey key;
    std::vector<uint8_t> out;
    // When the key cannot be made the output stays empty.
    if (!aesGcmKey(key, zeros) || !aesGcmSeal(key.get(), zeros, nullptr, 0, zeros, 16, out) || out != case14)
        return "AES-256-GCM 不符：" + hexOf(out);
    if (!aesGcmSeal(key.get(), zeros, nullptr, 0, nullptr, 0, out) || out != case13)
        return "AES-256-GCM 空明文不符：" + hexOf(out);
    return "";
}

}  // namespace

bool sha256(const void* data, size_t length, uint8_t out[32]) {
    const Bcrypt* api = bcrypt();
    return api && ok(api->BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(data)),
                         static_cast<ULONG>(length), out, 32));
}

bool sha512(const void* data, size_t length, uint8_t out[64]) {
    const Bcrypt* api = bcrypt();
    return api && ok(api->BCryptHash(BCRYPT_SHA512_ALG_HANDLE, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(data)),
                         static_cast<ULONG>(length), out, 64));
}

void sha256Begin(BcryptHash& hash) {
    hash.reset();
    const Bcrypt* api = bcrypt();
    BCRYPT_HASH_HANDLE created = nullptr;
    if (api && ok(api->BCryptCreateHash(BCRYPT_SHA256_ALG_HANDLE, &created, nullptr, 0, nullptr, 0, 0)))
        hash.reset(created);
}

bool sha256Update(BCRYPT_HASH_HANDLE hash, const void* data, size_t length) {
    if (!hash) return false;
    return ok(bcrypt()->BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(length), 0));
}

bool sha256Finish(BCRYPT_HASH_HANDLE hash, uint8_t out[32]) {
    if (!hash) return false;
    return ok(bcrypt()->BCryptFinishHash(hash, out, 32, 0));
}

bool hmacSha256(const void* key, size_t keyLength, const void* data, size_t dataLength, uint8_t out[32]) {
    // An empty key still needs a valid pointer.
    static const uint8_t noKey[1] = {};
    PUCHAR secret = static_cast<PUCHAR>(const_cast<void*>(keyLength ? key : noKey));
    const Bcrypt* api = bcrypt();
    return api && ok(api->BCryptHash(BCRYPT_HMAC_SHA256_ALG_HANDLE, secret, static_cast<ULONG>(keyLength),
                         static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(dataLength), out, 32));
}

bool hkdfSha256(const uint8_t* ikm, size_t ikmLength, const uint8_t* salt, size_t saltLength, const std::string& info,
                size_t outLength, std::vector<uint8_t>& out) {
    if (outLength > 255 * 32) return false;
    uint8_t prk[32];
    if (!hmacSha256(salt, saltLength, ikm, ikmLength, prk)) return false;
    // Both buffers get their final size first: a reallocation would free a block holding key bytes.
    out.clear();
    out.reserve((outLength + 31) / 32 * 32);
    std::vector<uint8_t> block;  // T(i-1) || info || i
    block.reserve(32 + info.size() + 1);
    uint8_t t[32];
    size_t tLength = 0;
    bool done = true;
    for (unsigned counter = 1; out.size() < outLength; ++counter) {
        block.assign(t, t + tLength);
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(static_cast<uint8_t>(counter));
        if (!hmacSha256(prk, sizeof prk, block.data(), block.size(), t)) {
            done = false;
            break;
        }
        tLength = sizeof t;
        out.insert(out.end(), t, t + tLength);
    }
    SecureZeroMemory(prk, sizeof prk);
    SecureZeroMemory(t, sizeof t);
    if (!block.empty()) SecureZeroMemory(block.data(), block.size());
    if (!done) {
        if (!out.empty()) SecureZeroMemory(out.data(), out.size());
        out.clear();
        return false;
    }
    if (out.size() > outLength) {
        SecureZeroMemory(out.data() + outLength, out.size() - outLength);
        out.resize(outLength);
    }
    return true;
}

bool aesGcmKey(BcryptKey& key, const uint8_t material[32]) {
    key.reset();
    const Providers& p = openAlgorithms();
    if (!p.aes) return false;
    BCRYPT_KEY_HANDLE made = nullptr;
    if (!ok(bcrypt()->BCryptGenerateSymmetricKey(p.aes, &made, nullptr, 0, const_cast<PUCHAR>(material), 32, 0)))
        return false;
    key.reset(made);
    return true;
}

bool aesGcmSeal(BCRYPT_KEY_HANDLE key, const uint8_t nonce[12], const void* aad, size_t aadLength, const void* plaintext,
                size_t plaintextLength, std::vector<uint8_t>& out) {
    out.resize(plaintextLength + 16);
    if (!key) return false;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce);
    info.cbNonce = 12;
    if (aadLength) {
        info.pbAuthData = static_cast<PUCHAR>(const_cast<void*>(aad));
        info.cbAuthData = static_cast<ULONG>(aadLength);
    }
    info.pbTag = out.data() + plaintextLength;
    info.cbTag = 16;
    PUCHAR input = plaintextLength ? static_cast<PUCHAR>(const_cast<void*>(plaintext)) : nullptr;
    PUCHAR output = plaintextLength ? out.data() : nullptr;
    ULONG written = 0;
    NTSTATUS status = bcrypt()->BCryptEncrypt(key, input, static_cast<ULONG>(plaintextLength), &info, nullptr, 0, output,
                                    static_cast<ULONG>(plaintextLength), &written, 0);
    return ok(status) && written == plaintextLength;
}

bool randomBytes(void* buffer, size_t length) {
    const Bcrypt* api = bcrypt();
    return api && ok(api->BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool x25519Public(const uint8_t privateKey[32], uint8_t publicKey[32]) {
    return x25519Road().publicKey(privateKey, publicKey);
}

bool x25519Shared(const uint8_t privateKey[32], const uint8_t peerPublicKey[32], uint8_t secret[32]) {
    bool done = x25519Road().shared(privateKey, peerPublicKey, secret);
    // A peer key of small order gives the zero secret, which callers must not use.
    return done && !allZero(secret, 32);
}

// A provider's key blobs and the byte order of its raw secret cannot be checked on every Windows this
// runs on; one that disagrees would seal every file to a key nobody holds, so it must prove itself first.
X25519Road chooseX25519Road(const X25519Road& provider, std::string& note) {
    note.clear();
    if (!provider.publicKey || !provider.shared) return ladderRoad();
    const X25519Vectors v;
    uint8_t out[32] = {};
    const char* failure = nullptr;
    if (!provider.publicKey(v.alicePrivate.data(), out)) {
        failure = "failed to make the public key";
    } else if (!std::equal(out, out + 32, v.alicePublic.begin())) {
        failure = "gave a wrong public key";
    } else if (!provider.shared(v.alicePrivate.data(), v.bobPublic.data(), out)) {
        failure = "failed to agree on a secret";
    } else if (!std::equal(out, out + 32, v.shared.begin())) {
        failure = "gave a wrong shared secret";
    }
    SecureZeroMemory(out, sizeof out);
    if (!failure) return provider;
    note = std::string("X25519: the system provider ") + failure +
           " for the RFC 7748 vectors; the built-in ladder serves this process";
    return ladderRoad();
}

// The ladder always serves where the provider has no curve25519, so the provider's absence is no
// failure here and the check starts with the RFC 7748 vectors.
std::string cryptoSelfTest() {
    std::string failure = x25519SelfTest();
    if (!failure.empty()) return failure;

    std::vector<uint8_t> expected, okm;
    hexDecode(kHkdfTestOkm, expected);
    bool derived = hkdfSha256(reinterpret_cast<const uint8_t*>(kHkdfTestIkm), sizeof kHkdfTestIkm - 1,
                              reinterpret_cast<const uint8_t*>(kHkdfTestSalt), sizeof kHkdfTestSalt - 1,
                              kContainerInfo, 36, okm);
    if (!derived || okm != expected) return "HKDF 不符：" + hexOf(okm);

    return aesGcmSelfTest();
}
