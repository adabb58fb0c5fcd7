// Decoded Y'CbCr frames into a video texture's ARGB32 image: the colours, the
// flip, the alpha byte, each chroma layout, and pictures that do not fit.

#include "Runtime/AudioVideo/Video/YUVConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct Planes
{
    std::vector<uint8_t> y, u, v;
    YUVFrame frame;

    // A luma plane of width x height and chroma planes subsampled by 2^xShift x 2^yShift.
    Planes(int width, int height, int xShift, int yShift)
    {
        const int chromaWidth = (width + (1 << xShift) - 1) >> xShift;
        const int chromaHeight = (height + (1 << yShift) - 1) >> yShift;
        y.assign(size_t(width * height), 16);
        u.assign(size_t(chromaWidth * chromaHeight), 128);
        v.assign(size_t(chromaWidth * chromaHeight), 128);
        frame.y = {width, height, width, y.data()};
        frame.u = {chromaWidth, chromaHeight, chromaWidth, u.data()};
        frame.v = {chromaWidth, chromaHeight, chromaWidth, v.data()};
        frame.pictureWidth = width;
        frame.pictureHeight = height;
    }
};

uint32_t Texel(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(a) | uint32_t(r) << 8 | uint32_t(g) << 16 | uint32_t(b) << 24;
}

uint32_t Colour(int y, int u, int v, uint8_t alpha)
{
    uint8_t r, g, b;
    YUVToRGB(y, u, v, r, g, b);
    return Texel(alpha, r, g, b);
}
} // namespace

TEST(YUVConversion, StudioRangeSamplesBecomeFullRangeColours)
{
    struct Case
    {
        int y, u, v;
        uint8_t r, g, b, tolerance;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0, 0},         // black
        {235, 128, 128, 254, 254, 254, 1},  // white
        {81, 90, 240, 255, 0, 0, 1},        // red
        {145, 54, 34, 0, 255, 0, 2},        // green
        {41, 240, 110, 0, 0, 255, 2},       // blue
        {0, 0, 255, 0, 0, 0, 255},          // out of range: clamped, never wrapped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.u << " " << c.v);
        uint8_t r, g, b;
        YUVToRGB(c.y, c.u, c.v, r, g, b);
        EXPECT_NEAR(r, c.r, c.tolerance);
        EXPECT_NEAR(g, c.g, c.tolerance);
        EXPECT_NEAR(b, c.b, c.tolerance);
    }
}

TEST(YUVConversion, EachChromaLayoutGivesEveryPixelItsOwnSampleAndRowsAreFlipped)
{
    struct Layout
    {
        const char* name;
        int xShift, yShift;
    };
    for (const Layout layout : {Layout{"4:2:0", 1, 1}, Layout{"4:2:2", 1, 0}, Layout{"4:4:4", 0, 0}})
    {
        SCOPED_TRACE(layout.name);
        Planes planes(4, 4, layout.xShift, layout.yShift);
        for (int i = 0; i < 16; ++i)
            planes.y[size_t(i)] = uint8_t(20 + 10 * i);
        for (size_t i = 0; i < planes.u.size(); ++i)
        {
            planes.u[i] = uint8_t(60 + 9 * i);
            planes.v[i] = uint8_t(200 - 7 * i);
        }
        std::vector<uint32_t> image(5 * 4, Texel(77, 1, 2, 3));  // pitch 5: a spare column
        ConvertYUVToImage(planes.frame, image.data(), 5, 4, 4);
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 4; ++x)
            {
                const size_t chroma = size_t((row >> layout.yShift) * planes.frame.u.width + (x >> layout.xShift));
                EXPECT_EQ(image[size_t((3 - row) * 5 + x)],
                          Colour(planes.y[size_t(row * 4 + x)], planes.u[chroma], planes.v[chroma], 77))
                    << x << ", " << row;
            }
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(image[size_t(row * 5 + 4)], Texel(77, 1, 2, 3)) << "the spare column is the upload's to fill";

        // The same planes stored bottom-up, as decoders hand them out: the first row last, a negative stride.
        YUVFrame upsideDown = planes.frame;
        std::vector<uint8_t> stored[3];
        YUVPlane* targets[3] = {&upsideDown.y, &upsideDown.u, &upsideDown.v};
        for (int p = 0; p < 3; ++p)
        {
            YUVPlane& plane = *targets[p];
            for (int row = plane.height - 1; row >= 0; --row)
                stored[p].insert(stored[p].end(), plane.data + row * plane.width, plane.data + (row + 1) * plane.width);
            plane.data = stored[p].data() + (plane.height - 1) * plane.width;
            plane.stride = -plane.width;
        }
        std::vector<uint32_t> again(image.size(), Texel(77, 1, 2, 3));
        ConvertYUVToImage(upsideDown, again.data(), 5, 4, 4);
        EXPECT_EQ(again, image);
    }
}

TEST(YUVConversion, PicturesThatDoNotFitWriteOnlyInsideTheImageAndReadOnlyInsideThePlanes)
{
    // An odd picture at an odd offset in a 4:2:0 frame.
    Planes planes(6, 6, 1, 1);
    planes.frame.pictureX = 1;
    planes.frame.pictureY = 1;
    planes.frame.pictureWidth = 3;
    planes.frame.pictureHeight = 3;
    planes.y.assign(planes.y.size(), 235);
    const uint32_t untouched = Texel(9, 9, 9, 9);
    std::vector<uint32_t> image(4 * 5, untouched);  // 3 x 3 picture, pitch 4, two rows beyond
    ConvertYUVToImage(planes.frame, image.data(), 4, 3, 3);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 4; ++x)
        {
            const bool inside = row < 3 && x < 3;
            EXPECT_EQ(image[size_t(row * 4 + x)], inside ? Colour(235, 128, 128, 9) : untouched) << x << ", " << row;
        }

    // A picture larger than the image is cut to it; one reaching past its planes, or with no planes, writes nothing.
    std::vector<uint32_t> small(2 * 2, untouched);
    ConvertYUVToImage(planes.frame, small.data(), 2, 2, 2);
    EXPECT_EQ(small[0], Colour(235, 128, 128, 9));
    planes.frame.pictureX = 0;
    planes.frame.pictureWidth = 6;
    planes.frame.u.height = 1;
    std::fill(image.begin(), image.end(), untouched);
    ConvertYUVToImage(planes.frame, image.data(), 4, 3, 3);
    EXPECT_EQ(image[0], untouched);
    YUVFrame empty;
    empty.pictureWidth = empty.pictureHeight = 2;
    ConvertYUVToImage(empty, image.data(), 4, 3, 3);
    EXPECT_EQ(image[0], untouched);
}
