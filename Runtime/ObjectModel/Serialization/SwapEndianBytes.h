#pragma once
// Byte reversal of serialized scalars. A 2- or 4-byte value is reversed; an
// 8-byte value has its two words exchanged and each reversed, which is the
// same as reversing all eight bytes. 1-byte values are left alone.

#include <cstdint>
#include <cstring>

template <class T>
inline void SwapEndianBytes(T& value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "scalars only");
    if constexpr (sizeof(T) == 2)
    {
        uint16_t v;
        std::memcpy(&v, &value, 2);
        v = __builtin_bswap16(v);
        std::memcpy(&value, &v, 2);
    }
    else if constexpr (sizeof(T) == 4)
    {
        uint32_t v;
        std::memcpy(&v, &value, 4);
        v = __builtin_bswap32(v);
        std::memcpy(&value, &v, 4);
    }
    else if constexpr (sizeof(T) == 8)
    {
        uint64_t v;
        std::memcpy(&v, &value, 8);
        v = __builtin_bswap64(v);
        std::memcpy(&value, &v, 8);
    }
}
