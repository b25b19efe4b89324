#include "foundation/x25519.h"

#include <windows.h>

#include <initializer_list>

#include "foundation/field25519.h"

namespace x25519 {

using field25519::Fe;

void ScalarMult(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]) {
    uint8_t k[32];
    for (int i = 0; i < 32; ++i) k[i] = scalar[i];
    k[0] &= 0xf8;
    k[31] = (k[31] & 0x7f) | 0x40;

    Fe x1;
    field25519::Unpack(x1, u);
    Fe x2 = field25519::FromInt(1);
    Fe z2;
    Fe x3 = x1;
    Fe z3 = field25519::FromInt(1);
    const Fe a24 = field25519::FromInt(121665);
    Fe a, aa, b, bb, e, c, d, da, cb, t;
    int64_t swap = 0;
    for (int bit = 254; bit >= 0; --bit) {
        int64_t kt = (k[bit / 8] >> (bit % 8)) & 1;
        swap ^= kt;
        field25519::Swap(x2, x3, swap);
        field25519::Swap(z2, z3, swap);
        swap = kt;

        field25519::Add(a, x2, z2);
        field25519::Mul(aa, a, a);
        field25519::Sub(b, x2, z2);
        field25519::Mul(bb, b, b);
        field25519::Sub(e, aa, bb);
        field25519::Add(c, x3, z3);
        field25519::Sub(d, x3, z3);
        field25519::Mul(da, d, a);
        field25519::Mul(cb, c, b);
        field25519::Add(t, da, cb);
        field25519::Mul(x3, t, t);
        field25519::Sub(t, da, cb);
        field25519::Mul(t, t, t);
        field25519::Mul(z3, x1, t);
        field25519::Mul(x2, aa, bb);
        field25519::Mul(t, a24, e);
        field25519::Add(t, aa, t);
        field25519::Mul(z2, e, t);
    }
    field25519::Swap(x2, x3, swap);
    field25519::Swap(z2, z3, swap);

    field25519::Invert(z2, z2);
    field25519::Mul(x2, x2, z2);
    field25519::Pack(out, x2);

    // Everything here is derived from the private scalar.
    SecureZeroMemory(k, sizeof k);
    for (Fe* f : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t})
        SecureZeroMemory(f->limb, sizeof f->limb);
}

void BaseMult(const uint8_t scalar[32], uint8_t out[32]) {
    static const uint8_t nine[32] = {9};
    ScalarMult(scalar, nine, out);
}

}  // namespace x25519
