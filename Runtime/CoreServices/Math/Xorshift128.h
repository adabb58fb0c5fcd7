#pragma once
// Xorshift128: the engine's small random generator (four 32-bit words, one
// xorshift step per draw). Seeding from one word fills the other three with
// w = previous * 1812433253 + 1, so equal seeds give equal sequences:
//
//   Xorshift128 random;
//   random.SetSeed(particleSeed + 0x13371337u);
//   float u = random.GetFloat();   // 0..1, both ends reachable
//
// The scripts' generator is one process-wide instance, seeded from the clock
// while static initialisers run; it is separate from every other random
// source and is drawn from on the main thread only.

#include <cstdint>

class Xorshift128
{
public:
    // The state of seed 0: 0, 1, 0x6C078966, 0x714ACB3F.
    Xorshift128() { SetSeed(0); }
    explicit Xorshift128(uint32_t seed) { SetSeed(seed); }

    void SetSeed(uint32_t seed)
    {
        x = seed;
        y = x * 1812433253u + 1u;
        z = y * 1812433253u + 1u;
        w = z * 1812433253u + 1u;
    }

    // One step; the draw is the new fourth word.
    uint32_t Get()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
    // One step: the low 23 bits times the float nearest 1/8388607, in [0, 1].
    float GetFloat() { return static_cast<float>(Get() & 0x7FFFFFu) * kUnitScale; }
    // One step: bits 15 to 22.
    uint8_t GetByte() { return static_cast<uint8_t>((Get() >> 15) & 0xFFu); }

    uint32_t x, y, z, w;

private:
    static constexpr float kUnitScale = 1.0f / 8388607.0f;
};

// The generator behind the scripts' Random class.
Xorshift128& GetScriptRandomGenerator();
