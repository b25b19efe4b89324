// X25519 (RFC 7748) computed here, for a provider that has no curve25519 (Wine's bcrypt has no
// ECDH at all). It handles secret keys, so it runs in constant time: the Montgomery ladder swaps by
// mask and never branches on or indexes by a secret.
#pragma once
#include <cstdint>

namespace x25519 {

// X25519(scalar, u) in RFC 7748 byte order: the scalar is clamped, bit 255 of u is ignored and a
// u of p or more is used modulo p. The result may be all zero (a u of small order).
void ScalarMult(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]);

// X25519(scalar, 9): the public key of a private key.
void BaseMult(const uint8_t scalar[32], uint8_t out[32]);

}  // namespace x25519
