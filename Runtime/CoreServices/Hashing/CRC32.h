#pragma once
// The standard CRC-32 (reflected polynomial 0x04C11DB7, initial value all
// ones, result inverted). Stored animation bindings and property-name hashes
// hold these values, and bundle downloads are checked against CRCs that
// scripts supply, so they must be the published ones. Safe on any thread.

#include <cstddef>
#include <cstdint>

// 0 for a null text, as for an empty one; the terminator is excluded.
std::uint32_t ComputeCRC32String(const char* text);

// A CRC over several runs: Crc32Finish(Crc32Update(...Crc32Update(Crc32Start(), a, n)..., z, m)).
// Bundle files arrive in blocks, so the value is carried between runs.
constexpr std::uint32_t Crc32Start() { return 0xFFFFFFFFu; }
std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, size_t length);
constexpr std::uint32_t Crc32Finish(std::uint32_t crc) { return ~crc; }
