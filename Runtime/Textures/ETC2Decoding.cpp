/*
 * Unpacks 4 x 4 blocks into rows of four-byte pixels. The three entry points share DecodeImage,
 * which walks the blocks in order, decodes each into a small texel array and copies out the part
 * that lies inside the output. A colour block is read as one 64-bit number whose fields choose the
 * mode: a base colour plus difference outside 0 to 31 is no error but the sign of one of three
 * further modes. Colour decoding writes all four channels of all 16 texels, so the array needs no
 * clearing between blocks, and alpha decoding must run after it.
 */
#include "Runtime/Textures/ETC2Decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// Small and large step for each table number; DecodeSubBlocks adds the sign from the pixel index.
const int kModifierTable[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
const int kDistanceTable[8] = {3, 6, 11, 16, 23, 32, 41, 64};
const int kAlphaModifierTable[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// The first byte ends up in bits 56 to 63, so the bit numbers used below hold whatever the
// processor's byte order.
inline std::uint64_t ReadBigEndian64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Both ends are included: Bits(v, 39, 37) yields three bits, 0 to 7. The range must be narrower
// than 64 bits, or the shift that builds the mask is undefined.
inline int Bits(std::uint64_t v, int high, int low)
{
    return int((v >> low) & ((1ull << (high - low + 1)) - 1));
}

inline std::uint8_t Clamp255(int v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

// These widen a value to 8 bits by repeating its top bits below it, so that zero stays 0 and the
// maximum becomes 255, which a plain shift would miss: Extend5(31) is 248 | 7 = 255, and
// Extend5(16) is 132.
inline int Extend4(int v) { return (v << 4) | v; }
inline int Extend5(int v) { return (v << 3) | (v >> 2); }
inline int Extend6(int v) { return (v << 2) | (v >> 4); }
inline int Extend7(int v) { return (v << 1) | (v >> 6); }

// Texels of a block, indexed [y][x], as red, green, blue, alpha.
using Texels = std::uint8_t[4][4][4];

// Pixel index of texel (x, y): most significant bit in bits 16-31, least in 0-15, columns first.
inline int PixelIndex(std::uint64_t block, int x, int y)
{
    // Texel (1, 2) has j = 6, so its index comes from bits 22 and 6.
    const int j = x * 4 + y;
    return int(((block >> (j + 16)) & 1) << 1 | ((block >> j) & 1));
}

// Colours are clamped here, so callers may pass sums outside 0 to 255; alpha is stored as given.
void SetTexel(Texels& t, int x, int y, int r, int g, int b, int a)
{
    t[y][x][0] = Clamp255(r);
    t[y][x][1] = Clamp255(g);
    t[y][x][2] = Clamp255(b);
    t[y][x][3] = std::uint8_t(a);
}

// Individual and differential modes: two sub-blocks, each a base colour and a modifier table.
void DecodeSubBlocks(std::uint64_t block, const int base[2][3], bool punchThrough, bool opaque, Texels& t)
{
    const int table[2] = {Bits(block, 39, 37), Bits(block, 36, 34)};
    const bool flip = (block >> 32) & 1;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            // With the flip bit the halves lie one above the other, without it side by side.
            const int sub = flip ? (y >= 2) : (x >= 2);
            const int index = PixelIndex(block, x, y);
            if (punchThrough && !opaque && index == 2)
            {
                SetTexel(t, x, y, 0, 0, 0, 0);
                continue;
            }
            // The low index bit picks the step and the high one its sign: with table 0, indices 0
            // to 3 give +2, +8, -2 and -8.
            int modifier = kModifierTable[table[sub]][index & 1];
            if (index & 2)
                modifier = -modifier;
            // Without the opaque bit, index 0 keeps the base colour.
            if (punchThrough && !opaque && index == 0)
                modifier = 0;
            SetTexel(t, x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
        }
}

// The T and H modes share this: the index picks one of four finished colours, and in a block that
// is not opaque index 2 means transparent, whatever paint[2] holds.
void DecodePaintColors(std::uint64_t block, const int paint[4][3], bool punchThrough, bool opaque, Texels& t)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const int index = PixelIndex(block, x, y);
            if (punchThrough && !opaque && index == 2)
                SetTexel(t, x, y, 0, 0, 0, 0);
            else
                SetTexel(t, x, y, paint[index][0], paint[index][1], paint[index][2], 255);
        }
}

void DecodeTMode(std::uint64_t block, bool punchThrough, bool opaque, Texels& t)
{
    // Red is split around bit 58, because that bit and bits 61 to 63 serve to force the red sum
    // out of range. Red 14 is stored as 3 and 2: with the upper bits set the base is 31, and 31 +
    // 2 = 33 selects this mode.
    const int c1[3] = {Extend4((Bits(block, 60, 59) << 2) | Bits(block, 57, 56)), Extend4(Bits(block, 55, 52)),
                       Extend4(Bits(block, 51, 48))};
    const int c2[3] = {Extend4(Bits(block, 47, 44)), Extend4(Bits(block, 43, 40)), Extend4(Bits(block, 39, 36))};
    // Bit 33 is skipped, since it is the differential or opaque flag.
    const int d = kDistanceTable[(Bits(block, 35, 34) << 1) | Bits(block, 32, 32)];
    int paint[4][3];
    for (int i = 0; i < 3; ++i)
    {
        paint[0][i] = c1[i];
        paint[1][i] = std::clamp(c2[i] + d, 0, 255);
        paint[2][i] = c2[i];
        paint[3][i] = std::clamp(c2[i] - d, 0, 255);
    }
    DecodePaintColors(block, paint, punchThrough, opaque, t);
}

void DecodeHMode(std::uint64_t block, bool punchThrough, bool opaque, Texels& t)
{
    const int r1 = Bits(block, 62, 59), g1 = (Bits(block, 58, 56) << 1) | Bits(block, 52, 52);
    const int b1 = (Bits(block, 51, 51) << 3) | Bits(block, 49, 47);
    const int r2 = Bits(block, 46, 43), g2 = Bits(block, 42, 39), b2 = Bits(block, 38, 35);
    // The order of the two colours carries the lowest bit of the distance number, so it must be
    // compared on the 4-bit values as stored. With bit 34 set, bit 32 clear and the first colour
    // not smaller, the number is 5 and the distance 32.
    const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
    const int d = kDistanceTable[(Bits(block, 34, 34) << 2) | (Bits(block, 32, 32) << 1) | order];
    const int c1[3] = {Extend4(r1), Extend4(g1), Extend4(b1)}, c2[3] = {Extend4(r2), Extend4(g2), Extend4(b2)};
    int paint[4][3];
    for (int i = 0; i < 3; ++i)
    {
        paint[0][i] = std::clamp(c1[i] + d, 0, 255);
        paint[1][i] = std::clamp(c1[i] - d, 0, 255);
        paint[2][i] = std::clamp(c2[i] + d, 0, 255);
        paint[3][i] = std::clamp(c2[i] - d, 0, 255);
    }
    DecodePaintColors(block, paint, punchThrough, opaque, t);
}

// Blends three colours across the block, o at texel (0, 0), h four texels to the right and v four
// texels down. The low 32 bits hold colour here, not pixel indices, so no texel can be transparent
// even with punch-through.
void DecodePlanarMode(std::uint64_t block, Texels& t)
{
    const int o[3] = {Extend6(Bits(block, 62, 57)), Extend7((Bits(block, 56, 56) << 6) | Bits(block, 54, 49)),
                      Extend6((Bits(block, 48, 48) << 5) | (Bits(block, 44, 43) << 3) | Bits(block, 41, 39))};
    const int h[3] = {Extend6((Bits(block, 38, 34) << 1) | Bits(block, 32, 32)), Extend7(Bits(block, 31, 25)),
                      Extend6(Bits(block, 24, 19))};
    const int v[3] = {Extend6(Bits(block, 18, 13)), Extend7(Bits(block, 12, 6)), Extend6(Bits(block, 5, 0))};
    // Adding 2 before the shift rounds to nearest: o = 100, h = 140 and v = 100 give (40 + 400 +
    // 2) >> 2 = 110 at x = 1, y = 0. The far corner can pass 255 and relies on the clamp in
    // SetTexel.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            int c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = (x * (h[i] - o[i]) + y * (v[i] - o[i]) + 4 * o[i] + 2) >> 2;
            SetTexel(t, x, y, c[0], c[1], c[2], 255);
        }
}

void DecodeColorBlock(const std::uint8_t* bytes, bool punchThrough, Texels& t)
{
    const std::uint64_t block = ReadBigEndian64(bytes);
    // With punch-through alpha this bit marks an opaque block, and the individual mode does not exist.
    const bool diffOrOpaque = (block >> 33) & 1;
    // Here the two bases are independent 4-bit colours, so no sum can overflow and the further
    // modes cannot occur.
    if (!punchThrough && !diffOrOpaque)
    {
        int base[2][3];
        for (int i = 0; i < 3; ++i)
        {
            base[0][i] = Extend4(Bits(block, 63 - 8 * i, 60 - 8 * i));
            base[1][i] = Extend4(Bits(block, 59 - 8 * i, 56 - 8 * i));
        }
        DecodeSubBlocks(block, base, false, true, t);
        return;
    }
    int c1[3], c2[3];
    for (int i = 0; i < 3; ++i)
    {
        c1[i] = Bits(block, 63 - 8 * i, 59 - 8 * i);
        int delta = Bits(block, 58 - 8 * i, 56 - 8 * i);
        // The difference is a signed 3-bit number: 4 to 7 stand for -4 to -1.
        if (delta >= 4)
            delta -= 8;
        c2[i] = c1[i] + delta;
    }
    const bool opaque = !punchThrough || diffOrOpaque;
    // The tests must run in the order red, green, blue. A T block uses the green and blue bits,
    // and an H block the blue bits, for its own colours, so those sums may leave the range by
    // chance and mean nothing.
    if (c2[0] < 0 || c2[0] > 31)
        DecodeTMode(block, punchThrough, opaque, t);
    else if (c2[1] < 0 || c2[1] > 31)
        DecodeHMode(block, punchThrough, opaque, t);
    else if (c2[2] < 0 || c2[2] > 31)
        DecodePlanarMode(block, t);
    else
    {
        int base[2][3];
        for (int i = 0; i < 3; ++i)
        {
            base[0][i] = Extend5(c1[i]);
            base[1][i] = Extend5(c2[i]);
        }
        DecodeSubBlocks(block, base, punchThrough, opaque, t);
    }
}

// Replaces only the alpha channel. Each texel has a 3-bit index, column by column, from bits 47-45
// down to bits 2-0. Base 128, multiplier 2, table 0 and index 3 give 128 + 2 * -15 = 98; a
// multiplier of 0 makes the block flat.
void DecodeAlphaBlock(const std::uint8_t* bytes, Texels& t)
{
    const std::uint64_t block = ReadBigEndian64(bytes);
    const int base = Bits(block, 63, 56), multiplier = Bits(block, 55, 52);
    const int* table = kAlphaModifierTable[Bits(block, 51, 48)];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const int j = x * 4 + y;
            t[y][x][3] = Clamp255(base + multiplier * table[Bits(block, 47 - 3 * j, 45 - 3 * j)]);
        }
}

enum class Kind
{
    kRGB,
    kRGBA1,
    kRGBA8
};

void DecodeImage(Kind kind, void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight)
{
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0)
        return;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(blocks);
    std::uint8_t* out = static_cast<std::uint8_t*>(output);
    const int blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    Texels t;
    for (int by = 0; by < blocksDown; ++by)
        for (int bx = 0; bx < blocksAcross; ++bx)
        {
            if (kind == Kind::kRGBA8)
            {
                // The colour half comes second in the block but is decoded first, because it sets
                // alpha to 255 and would overwrite the decoded values.
                DecodeColorBlock(src + 8, false, t);
                DecodeAlphaBlock(src, t);
                src += 16;
            }
            else
            {
                DecodeColorBlock(src, kind == Kind::kRGBA1, t);
                src += 8;
            }
            // An output 6 pixels wide takes 2 columns of the second block. A block wholly outside
            // gives zero or less and copies nothing, yet src has already moved past it, so the
            // following blocks stay in step.
            const int w = std::min(4, outputWidth - bx * 4), h = std::min(4, outputHeight - by * 4);
            for (int y = 0; y < h; ++y)
                if (w > 0)
                    std::memcpy(out + ((size_t(by) * 4 + y) * outputWidth + size_t(bx) * 4) * 4, t[y], size_t(w) * 4);
        }
}
} // namespace

// For all three decoders the output needs outputWidth x outputHeight x 4 bytes; pixels beyond the
// area the blocks cover keep what they held.
void DecodeETC2RGB(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight)
{
    DecodeImage(Kind::kRGB, output, blocks, width, height, outputWidth, outputHeight);
}

void DecodeETC2RGBA1(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight)
{
    DecodeImage(Kind::kRGBA1, output, blocks, width, height, outputWidth, outputHeight);
}

void DecodeETC2RGBA8(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight)
{
    DecodeImage(Kind::kRGBA8, output, blocks, width, height, outputWidth, outputHeight);
}
