#pragma once
// The input's bytes as the arguments a target drives its calls with, read
// round and round (an empty input gives zeros).

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInputBytes
{
public:
    FuzzInputBytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint8_t Byte() { return m_Size == 0 ? 0 : m_Data[m_At++ % m_Size]; }
    // Any bit pattern: NaNs and infinities too.
    float Float()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = bits << 8 | Byte();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};
