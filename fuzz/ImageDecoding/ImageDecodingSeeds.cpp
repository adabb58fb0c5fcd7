// Seeds: small PNG files of each colour type and colour and greyscale JPEG
// files, encoded here with libpng and libjpeg.

#include "Tests/TestSupport/ImageFileWriters.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// Computes pixel bytes, encodes them as four PNG and two JPEG images, and writes these into the
// folder named by the single argument. The bytes depend only on width, height and channel count,
// so each run feeds the encoders the same pixels.
std::vector<uint8_t> Pattern(int width, int height, int channels)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels));
    // The value wraps at 256, and the row number adds a further 13 per row. In the 3x2 RGB image a
    // row has 9 bytes, so byte 9 is 63 + 13 = 76.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / size_t(width * channels) * 13);
    return pixels;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const bool ok = WriteSeed(folder, "rgb-3x2.png", WritePNGFile(3, 2, PNG_COLOR_TYPE_RGB, Pattern(3, 2, 3))) &&
                    WriteSeed(folder, "rgba-5x4.png", WritePNGFile(5, 4, PNG_COLOR_TYPE_RGBA, Pattern(5, 4, 4))) &&
                    WriteSeed(folder, "gray-4x4.png", WritePNGFile(4, 4, PNG_COLOR_TYPE_GRAY, Pattern(4, 4, 1))) &&
                    WriteSeed(folder, "rgb-interlaced-9x9.png", WritePNGFile(9, 9, PNG_COLOR_TYPE_RGB, Pattern(9, 9, 3), PNG_INTERLACE_ADAM7)) &&
                    WriteSeed(folder, "rgb-12x10.jpg", WriteJPEGFile(12, 10, 3, Pattern(12, 10, 3), 75)) &&
                    WriteSeed(folder, "gray-8x8.jpg", WriteJPEGFile(8, 8, 1, Pattern(8, 8, 1), 75));
    return ok ? 0 : 1;
}
