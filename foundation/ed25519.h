// Ed25519 signature verification (RFC 8032, cofactorless); nothing here signs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ed25519 {

bool Verify(const uint8_t publicKey[32], const void* message, size_t length, const uint8_t signature[64]);

// "" when every check passes, else the line of the first failure ("ed25519: ...").
std::string SelfTest();

}  // namespace ed25519
