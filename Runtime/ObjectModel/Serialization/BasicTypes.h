#pragma once
// The fixed-width scalar names of serialized data. Type trees name scalars by
// these words ("SInt16", "UInt64" ...), so transfer code uses them too.

#include <cstdint>

typedef int8_t SInt8;
typedef uint8_t UInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
