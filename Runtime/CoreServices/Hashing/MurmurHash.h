#pragma once
// Fixed-seed fingerprints of byte runs. Both functions give the published
// reference values bit for bit on every platform, so a hash stored or compared
// anywhere means the same thing everywhere; a hash is only comparable with one
// made with the same seed. Pure functions, safe on any thread.

#include <cstddef>
#include <cstdint>

std::uint32_t MurmurHash2A(const void* bytes, std::size_t length, std::uint32_t seed);
std::uint64_t MurmurHash64A(const void* bytes, std::size_t length, std::uint64_t seed);
