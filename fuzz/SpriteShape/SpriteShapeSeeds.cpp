// Seeds: a disc, a ring with a large hole at automatic detail, a lone pixel
// widened by one, and a checkerboard at full detail.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
bool Write(const std::string& path, int width, int height, std::uint8_t extrude, std::uint8_t detail,
           bool (*inside)(int, int, int, int))
{
    // The target computes 1 + byte % 64, so sizes are stored less one: 64 becomes 63. Threshold is
    // 0 and the fifth byte's low bit turns hole detection on.
    std::vector<std::uint8_t> bytes = {std::uint8_t(width - 1), std::uint8_t(height - 1), 0, extrude, 1, detail};
    // Rows go out one after another, so pixel (x, y) is byte 6 + y * width + x, the order in which
    // the target reads alpha.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes.push_back(inside(x, y, width, height) ? 255 : 0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

float Distance(int x, int y, int width, int height)
{
    // Measured from the pixel's centre: in the 48 x 40 disc, pixel (24, 20) is about 0.71 from the
    // middle, not 0.
    return std::hypot(x + 0.5f - width / 2.0f, y + 0.5f - height / 2.0f);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = Write(folder + "/disc", 48, 40, 1, 0, [](int x, int y, int w, int h) { return Distance(x, y, w, h) < 15; });
    ok &= Write(folder + "/ring", 64, 64, 1, 0, [](int x, int y, int w, int h) {
        const float d = Distance(x, y, w, h);
        return d < 30 && d > 18;
    });
    // Detail 128 is read as 127 / 254 = 0.5; the checkerboard's 255 gives 1, and 0 means
    // automatic.
    ok &= Write(folder + "/speck", 9, 9, 1, 128, [](int x, int y, int, int) { return x == 4 && y == 4; });
    ok &= Write(folder + "/checker", 16, 16, 0, 255, [](int x, int y, int, int) { return ((x / 2 + y / 2) & 1) != 0; });
    return ok ? 0 : 1;
}
