// Cryptography over the Windows provider (bcrypt): hashes, HMAC, HKDF, AES-256-GCM, random bytes
// and X25519 key agreement. Every function reports failure by its result and never throws; without
// bcrypt.dll every one that needs it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/handles.h"

bool sha256(const void* data, size_t length, uint8_t out[32]);
bool sha512(const void* data, size_t length, uint8_t out[64]);

// Streaming SHA-256; the hash is empty when creation failed.
void sha256Begin(BcryptHash& hash);
bool sha256Update(BCRYPT_HASH_HANDLE hash, const void* data, size_t length);
bool sha256Finish(BCRYPT_HASH_HANDLE hash, uint8_t out[32]);

// An empty key is allowed (the same as 32 zero bytes).
bool hmacSha256(const void* key, size_t keyLength, const void* data, size_t dataLength, uint8_t out[32]);

// RFC 5869 with SHA-256; at most 8160 output bytes.
bool hkdfSha256(const uint8_t* ikm, size_t ikmLength, const uint8_t* salt, size_t saltLength, const std::string& info,
                size_t outLength, std::vector<uint8_t>& out);

// AES-256-GCM: a key from 32 bytes of material, then sealing into ciphertext followed by the 16-byte tag.
bool aesGcmKey(BcryptKey& key, const uint8_t material[32]);
bool aesGcmSeal(BCRYPT_KEY_HANDLE key, const uint8_t nonce[12], const void* aad, size_t aadLength, const void* plaintext,
                size_t plaintextLength, std::vector<uint8_t>& out);

bool randomBytes(void* buffer, size_t length);

// X25519 (RFC 7748 byte order). x25519Shared is false for an all-zero secret (a small-order peer key).
bool x25519Public(const uint8_t privateKey[32], uint8_t publicKey[32]);
bool x25519Shared(const uint8_t privateKey[32], const uint8_t peerPublicKey[32], uint8_t secret[32]);

// One implementation of X25519: the public key of a private key, and the raw shared secret, both in
// RFC 7748 byte order; false when it failed.
struct X25519Road {
    std::function<bool(const uint8_t privateKey[32], uint8_t publicKey[32])> publicKey;
    std::function<bool(const uint8_t privateKey[32], const uint8_t peerPublicKey[32], uint8_t secret[32])> shared;
};
// The road the two functions above take for the whole process, chosen before the first key: the
// provider's (empty members where it has no curve25519) only when it gives RFC 7748 section 6.1's
// public key and shared secret, else the ladder of x25519.h. `note` is the reason a provider was
// passed over (one English line, for the run log), else empty.
X25519Road chooseX25519Road(const X25519Road& provider, std::string& note);

// "" when every check passes, else the line of the first failure.
std::string cryptoSelfTest();
