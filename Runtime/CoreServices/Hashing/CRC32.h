#pragma once
// The standard CRC-32 (reflected polynomial 0x04C11DB7, initial value all
// ones, result inverted) of a zero-terminated text, the terminator excluded.
// Stored animation bindings and property-name hashes hold these values, so
// they must be the published ones. Pure, safe on any thread.

#include <cstdint>

// 0 for a null text, as for an empty one.
std::uint32_t ComputeCRC32String(const char* text);
