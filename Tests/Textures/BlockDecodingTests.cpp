// DXT and ETC2 blocks built by hand from the public block layouts, decoded to RGBA32.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/ETC2Decoding.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace
{
using Texel = std::array<int, 4>;

Texel At(const std::vector<std::uint8_t>& pixels, int pitch, int x, int y)
{
    const std::uint8_t* p = &pixels[(size_t(y) * pitch + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The four texels of row y of a 4-wide block.
std::vector<Texel> Row(const std::vector<std::uint8_t>& pixels, int y)
{
    return {At(pixels, 4, 0, y), At(pixels, 4, 1, y), At(pixels, 4, 2, y), At(pixels, 4, 3, y)};
}

// A DXT colour block: two 5:6:5 colours and the 2-bit index of each pixel, row by row.
std::vector<std::uint8_t> ColorBlock(std::uint16_t c0, std::uint16_t c1, const int (&indices)[16])
{
    std::vector<std::uint8_t> b = {std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8), 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        b[4 + i / 4] |= std::uint8_t(indices[i] << (2 * (i % 4)));
    return b;
}

std::vector<std::uint8_t> Decode(int format, const std::vector<std::uint8_t>& blocks, int width, int height, int pitch, int rows)
{
    std::vector<std::uint8_t> out(size_t(pitch) * rows * 4, 0xCD);
    EXPECT_TRUE(DecompressNativeTextureFormat(format, width, height, blocks.data(), blocks.size(), pitch, rows, out.data(), out.size()));
    return out;
}

// ETC2 blocks are big-endian 64-bit words whose fields are named by bit ranges.
struct Bits64
{
    std::uint64_t v = 0;
    Bits64& Set(int high, int low, std::uint64_t value)
    {
        v |= (value & ((1ull << (high - low + 1)) - 1)) << low;
        return *this;
    }
    // Index (msb << 1 | lsb) of texel (x, y).
    Bits64& Index(int x, int y, int index)
    {
        const int j = x * 4 + y;
        return Set(j + 16, j + 16, index >> 1).Set(j, j, index & 1);
    }
    void AppendTo(std::vector<std::uint8_t>& bytes) const
    {
        for (int i = 7; i >= 0; --i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
};

std::vector<std::uint8_t> DecodeETC(int format, const Bits64& colour, const Bits64* alpha = nullptr)
{
    std::vector<std::uint8_t> bytes;
    if (alpha)
        alpha->AppendTo(bytes);
    colour.AppendTo(bytes);
    return Decode(format, bytes, 4, 4, 4, 4);
}
} // namespace

TEST(DXTDecoding, ColourBlocksUseFourOrThreeColourMode)
{
    const int indices[16] = {0, 1, 2, 3};
    // Equal colours: three-colour mode, index 3 is transparent black.
    std::vector<std::uint8_t> out = Decode(kTexFormatDXT1, ColorBlock(0xF800, 0xF800, indices), 4, 4, 4, 4);
    EXPECT_EQ(At(out, 4, 0, 0), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(At(out, 4, 2, 0), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(At(out, 4, 3, 0), (Texel{0, 0, 0, 0}));
    // colour0 > colour1: thirds between white and black.
    out = Decode(kTexFormatDXT1, ColorBlock(0xFFFF, 0x0000, indices), 4, 4, 4, 4);
    EXPECT_EQ(At(out, 4, 1, 0), (Texel{0, 0, 0, 255}));
    EXPECT_EQ(At(out, 4, 2, 0), (Texel{170, 170, 170, 255}));
    EXPECT_EQ(At(out, 4, 3, 0), (Texel{85, 85, 85, 255}));
    EXPECT_EQ(At(out, 4, 0, 3), (Texel{255, 255, 255, 255}));
}

TEST(DXTDecoding, AlphaBlocksReplaceTheColourBlocksAlpha)
{
    const int indices[16] = {0, 1, 2, 3};
    // DXT3: 4-bit alphas, row 0 holds 0, 15, 1, 8; three-colour mode keeps its colours.
    std::vector<std::uint8_t> dxt3 = {0xF0, 0x81, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> colours = ColorBlock(0x001F, 0xF800, indices);
    dxt3.insert(dxt3.end(), colours.begin(), colours.end());
    std::vector<std::uint8_t> out = Decode(kTexFormatDXT3, dxt3, 4, 4, 4, 4);
    EXPECT_EQ(At(out, 4, 0, 0), (Texel{0, 0, 255, 0}));
    EXPECT_EQ(At(out, 4, 1, 0), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(At(out, 4, 2, 0), (Texel{127, 0, 127, 17}));
    EXPECT_EQ(At(out, 4, 3, 0), (Texel{0, 0, 0, 136}));

    // DXT5: eight alphas when alpha0 > alpha1, else six with 0 and 255.
    auto dxt5 = [&](std::uint8_t a0, std::uint8_t a1) {
        // Pixels 0..7 take indices 0..7 (3 bits each, from the lowest bit up).
        std::vector<std::uint8_t> b = {a0, a1, 0x88, 0xC6, 0xFA, 0, 0, 0};
        b.insert(b.end(), colours.begin(), colours.end());
        return Decode(kTexFormatDXT5, b, 4, 4, 4, 4);
    };
    out = dxt5(255, 0);
    const int eight[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(At(out, 4, i % 4, i / 4)[3], eight[i]) << i;
    out = dxt5(0, 255);
    const int six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(At(out, 4, i % 4, i / 4)[3], six[i]) << i;
    EXPECT_EQ(At(out, 4, 0, 3)[3], 0);
}

TEST(DXTDecoding, ImagesDecodeWholeBlocksAndRefuseWhatDoesNotFit)
{
    const int zero[16] = {};
    std::vector<std::uint8_t> blocks = ColorBlock(0xF800, 0, zero);
    const std::vector<std::uint8_t> green = ColorBlock(0x07E0, 0, zero);
    blocks.insert(blocks.end(), green.begin(), green.end());
    // 5x3: two blocks across, one down, every one of their pixels written.
    std::vector<std::uint8_t> out = Decode(kTexFormatDXT1, blocks, 5, 3, 8, 4);
    EXPECT_EQ(At(out, 8, 3, 3), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(At(out, 8, 7, 3), (Texel{0, 255, 0, 255}));

    StartLogCapture();
    std::vector<std::uint8_t> untouched(8 * 4 * 4, 0xCD);
    struct Case
    {
        int format, width, height;
        size_t sourceBytes;
        int pitch, rows;
        size_t destinationBytes;
    };
    const Case refused[] = {
        {kTexFormatRGBA32, 4, 4, 16, 4, 4, 64},     // not a block format
        {kTexFormatDXT1, 5, 3, 8, 8, 4, 128},       // one block short
        {kTexFormatDXT1, 5, 3, 16, 7, 4, 112},      // pitch below two blocks
        {kTexFormatDXT1, 5, 3, 16, 8, 3, 128},      // three rows for a block row
        {kTexFormatDXT1, 5, 3, 16, 8, 4, 100},      // destination bytes short
        {kTexFormatETC2_RGB, 6, 6, 18, 6, 6, 144},  // the stored size, not whole blocks
        {kTexFormatDXT1, 0, 3, 16, 8, 4, 128},
    };
    for (const Case& c : refused)
    {
        std::vector<std::uint8_t> source(64, 0);
        EXPECT_FALSE(DecompressNativeTextureFormat(c.format, c.width, c.height, source.data(), c.sourceBytes, c.pitch,
                                                   c.rows, untouched.data(), c.destinationBytes))
            << c.format << " " << c.width << "x" << c.height;
    }
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(8 * 4 * 4, 0xCD));
    EXPECT_TRUE(LogContains("smaller than its size needs"));
    EXPECT_TRUE(LogContains("Destination is too small"));
}

TEST(ETC2Decoding, IndividualAndDifferentialModes)
{
    // Individual: 4-bit colours per sub-block, side by side; tables 0 and 7.
    Bits64 individual;
    individual.Set(63, 60, 0xF).Set(59, 56, 0x0).Set(55, 52, 0x8).Set(51, 48, 0x4).Set(47, 44, 0x0).Set(43, 40, 0xF);
    individual.Set(39, 37, 0).Set(36, 34, 7).Index(1, 1, 3).Index(2, 0, 2);
    std::vector<std::uint8_t> out = DecodeETC(kTexFormatETC2_RGB, individual);
    EXPECT_EQ(At(out, 4, 0, 0), (Texel{255, 138, 2, 255}));
    EXPECT_EQ(At(out, 4, 1, 1), (Texel{247, 128, 0, 255}));
    EXPECT_EQ(At(out, 4, 3, 0), (Texel{47, 115, 255, 255}));
    EXPECT_EQ(At(out, 4, 2, 0), (Texel{0, 21, 208, 255}));

    // Differential: 5-bit base, 3-bit signed deltas, sub-blocks stacked (flip).
    Bits64 differential;
    differential.Set(63, 59, 16).Set(58, 56, 3).Set(55, 51, 0).Set(50, 48, 0).Set(47, 43, 31).Set(42, 40, 4);
    differential.Set(39, 37, 1).Set(36, 34, 0).Set(33, 33, 1).Set(32, 32, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            differential.Index(x, y, 1);
    out = DecodeETC(kTexFormatETC2_RGB, differential);
    EXPECT_EQ(At(out, 4, 3, 1), (Texel{149, 17, 255, 255}));
    EXPECT_EQ(At(out, 4, 0, 3), (Texel{164, 8, 230, 255}));
}

TEST(ETC2Decoding, TAndHAndPlanarModes)
{
    // T: red overflows the differential range (1 - 2); c1 = (6, A, 3), c2 = (8, 8, 8), distance 32.
    Bits64 t;
    t.Set(63, 61, 0).Set(60, 59, 1).Set(58, 58, 1).Set(57, 56, 2).Set(55, 52, 0xA).Set(51, 48, 0x3);
    t.Set(47, 44, 8).Set(43, 40, 8).Set(39, 36, 8).Set(35, 34, 2).Set(33, 33, 1).Set(32, 32, 1);
    t.Index(1, 0, 1).Index(2, 0, 2).Index(3, 0, 3);
    std::vector<std::uint8_t> out = DecodeETC(kTexFormatETC2_RGB, t);
    EXPECT_EQ(Row(out, 0), (std::vector<Texel>{{102, 170, 51, 255}, {168, 168, 168, 255}, {136, 136, 136, 255}, {104, 104, 104, 255}}));

    // H: green overflows (30 + 3); c1 = (5, 7, 6), c2 = (C, 2, 9); c1 < c2 so distance index 4 (23).
    Bits64 h;
    h.Set(62, 59, 5).Set(58, 56, 3).Set(55, 53, 7).Set(52, 52, 1).Set(51, 51, 0).Set(50, 50, 0).Set(49, 47, 6);
    h.Set(46, 43, 0xC).Set(42, 39, 0x2).Set(38, 35, 0x9).Set(34, 34, 1).Set(33, 33, 1).Set(32, 32, 0);
    h.Index(1, 0, 1).Index(2, 0, 2).Index(3, 0, 3);
    out = DecodeETC(kTexFormatETC2_RGB, h);
    EXPECT_EQ(Row(out, 0), (std::vector<Texel>{{108, 142, 125, 255}, {62, 96, 79, 255}, {227, 57, 176, 255}, {181, 11, 130, 255}}));

    // Planar: blue overflows (0 - 4); origin black, horizontal red, vertical green.
    Bits64 planar;
    planar.Set(42, 42, 1).Set(38, 34, 31).Set(33, 33, 1).Set(32, 32, 1).Set(12, 6, 127);
    out = DecodeETC(kTexFormatETC2_RGB, planar);
    EXPECT_EQ(At(out, 4, 0, 0), (Texel{0, 0, 0, 255}));
    EXPECT_EQ(At(out, 4, 3, 2), (Texel{191, 128, 0, 255}));
    EXPECT_EQ(At(out, 4, 1, 3), (Texel{64, 191, 0, 255}));
}

TEST(ETC2Decoding, PunchThroughAndEACAlpha)
{
    // Without the opaque bit: index 2 is transparent black and index 0 keeps the base colour.
    Bits64 block;
    block.Set(63, 59, 16).Set(58, 56, 3).Set(47, 43, 31).Set(42, 40, 4).Set(39, 37, 1).Set(32, 32, 1);
    block.Index(1, 0, 2).Index(2, 0, 1).Index(0, 3, 3);
    std::vector<std::uint8_t> out = DecodeETC(kTexFormatETC2_RGBA1, block);
    EXPECT_EQ(Row(out, 0), (std::vector<Texel>{{132, 0, 255, 255}, {0, 0, 0, 0}, {149, 17, 255, 255}, {132, 0, 255, 255}}));
    EXPECT_EQ(At(out, 4, 0, 3), (Texel{148, 0, 214, 255}));
    // With it the block is an ordinary differential block.
    block.Set(33, 33, 1);
    out = DecodeETC(kTexFormatETC2_RGBA1, block);
    EXPECT_EQ(At(out, 4, 1, 0), (Texel{127, 0, 250, 255}));

    // EAC alpha: base + multiplier x table entry, clamped.
    Bits64 alpha;
    alpha.Set(63, 56, 100).Set(55, 52, 3).Set(51, 48, 13);
    auto alphaIndex = [&](int x, int y, int index) {
        const int j = x * 4 + y;
        alpha.Set(47 - 3 * j, 45 - 3 * j, index);
    };
    alphaIndex(0, 0, 7);
    alphaIndex(1, 0, 3);
    alphaIndex(0, 1, 4);
    out = DecodeETC(kTexFormatETC2_RGBA8, block, &alpha);
    EXPECT_EQ(At(out, 4, 0, 0)[3], 127);
    EXPECT_EQ(At(out, 4, 1, 0)[3], 70);
    EXPECT_EQ(At(out, 4, 0, 1)[3], 100);
    EXPECT_EQ(At(out, 4, 3, 3)[3], 97);
    Bits64 bright;
    bright.Set(63, 56, 250).Set(55, 52, 15).Set(51, 48, 0).Set(47, 45, 7);
    out = DecodeETC(kTexFormatETC2_RGBA8, block, &bright);
    EXPECT_EQ(At(out, 4, 0, 0)[3], 255);
    EXPECT_EQ(At(out, 4, 0, 1)[3], 205);
}

TEST(ETC2Decoding, EdgeBlocksAreClippedToTheOutput)
{
    // A 6x6 image: four blocks, 36 opaque texels, nothing written past the 6x6 output.
    std::vector<std::uint8_t> blocks;
    for (int i = 0; i < 4; ++i)
    {
        Bits64 b;
        b.Set(63, 60, 4 * i).Set(59, 56, 4 * i).Set(55, 52, 0xF).Set(51, 48, 0xF);
        b.AppendTo(blocks);
    }
    std::vector<std::uint8_t> out(6 * 6 * 4 + 16, 0xCD);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGB, 6, 6, blocks.data(), blocks.size(), 6, 6, out.data(),
                                              6 * 6 * 4));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const int block = (y / 4) * 2 + x / 4;
            EXPECT_EQ(At(out, 6, x, y), (Texel{0x11 * 4 * block + 2, 255, 2, 255})) << x << "," << y;
        }
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 16, out.end()), std::vector<std::uint8_t>(16, 0xCD));
}
