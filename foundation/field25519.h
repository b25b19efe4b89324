// Arithmetic modulo p = 2^255 - 19, shared by X25519 and Ed25519. Every operation here runs in
// time independent of the values it works on, so X25519 may feed it secret keys.
#pragma once
#include <cstdint>

namespace field25519 {

// 16 signed limbs, limb i weighing 2^(16*i); a limb holds 16 bits after Carry and more between
// operations. Add and Sub do not carry; Mul carries its result.
struct Fe {
    int64_t limb[16] = {};
};

Fe FromInt(int64_t value);
void Add(Fe& out, const Fe& a, const Fe& b);
void Sub(Fe& out, const Fe& a, const Fe& b);
void Mul(Fe& out, const Fe& a, const Fe& b);
// Moves each limb's bits above the low 16 into the next limb; limb 15's go to limb 0 times 38,
// since 2^256 = 38 (mod p).
void Carry(Fe& a);
// a raised to a public 32-byte little-endian exponent; inversion is the power p - 2.
void Pow(Fe& out, const Fe& a, const uint8_t exponent[32]);
void Invert(Fe& out, const Fe& a);
// Exchanges a and b when bit is 1, leaves them when it is 0, by mask rather than by branch.
void Swap(Fe& a, Fe& b, int64_t bit);
// 32 bytes little-endian with bit 255 ignored; values of p or more are used as they are (mod p).
void Unpack(Fe& out, const uint8_t in[32]);
// The canonical form: the value modulo p as 32 bytes little-endian.
void Pack(uint8_t out[32], const Fe& a);

// The exponent p - 2.
extern const uint8_t kPMinus2[32];

}  // namespace field25519
