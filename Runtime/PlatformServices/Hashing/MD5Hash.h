#pragma once
// MD5 digests (through the system's cryptographic provider), for check values
// such as the hardware-statistics report's; not for security.

#include <cstddef>
#include <cstdint>

constexpr size_t kMD5HashSize = 16;

// Writes the 16-byte digest of count bytes into out; false with out zeroed on failure.
bool ComputeMD5Hash(const void* data, size_t count, uint8_t out[kMD5HashSize]);
