#pragma once
// Decoded video frames (8-bit Y'CbCr planes) to the ARGB32 image of a video
// texture, with integer tables built once per process. The chroma layout
// (4:2:0, 4:2:2 or 4:4:4) follows from the planes' sizes.
//
//   BuildYUVTables();
//   ConvertYUVToImage(frame, texture->GetImageBuffer(), texture->GetPaddedWidth(), width, height);

#include <cstdint>

struct YUVPlane
{
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next (negative when rows are stored bottom-up)
    const uint8_t* data = nullptr;
};

struct YUVFrame
{
    YUVPlane y, u, v;
    // The picture within the luma plane.
    int pictureX = 0;
    int pictureY = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
};

// Safe to call from any number of places: the tables are built once.
void BuildYUVTables();

// Writes the picture into image (rows of pitch texels, imageWidth x imageHeight
// of them usable), its first row at the image's last row; only the colour bytes
// (1 to 3) of each texel change. Nothing outside the image and nothing outside
// the planes is touched; a picture larger than the image is cut to it.
void ConvertYUVToImage(const YUVFrame& frame, uint32_t* image, int pitch, int imageWidth, int imageHeight);

// The colour of one sample, as the conversion computes it (for tests and tools).
void YUVToRGB(int y, int u, int v, uint8_t& r, uint8_t& g, uint8_t& b);
