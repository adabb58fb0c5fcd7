// Seeds: devices with one and two offered ranges, asked for 0 x 0, an exact
// and a near size, with frames of the right length, a short one and one from
// the device's own colours.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    struct Seed
    {
        const char* name;
        std::string device;
        int width, height;
        std::vector<int> lengths;  // 0xffff: a frame of the device's colours
    };
    const Seed seeds[] = {
        {"default-size", "name Cam\nsize 8 8 1 4 4 1\nframe 255 0 0\n", 0, 0, {8 * 4 * 4, 0xffff, 12}},
        {"two-ranges", "name Two\nrate 15\nsize 16 64 16 8 32 8 10 30\nsize 5 9 2 3 3 1\nframe 1 2 3 4 5 6\nstop 2\n",
         7, 3, {7 * 3 * 4, 0xffff, 0xffff}},
        {"near-size", "size 2 10 4 2 10 4\nframe 9 9 9\n", 5, 5, {6 * 6 * 4, 0, 3}},
    };
    for (const Seed& seed : seeds)
    {
        std::vector<uint8_t> input(seed.device.begin(), seed.device.end());
        input.push_back(0);
        for (int value : {seed.width, seed.height})
        {
            input.push_back(uint8_t(value & 0xff));
            input.push_back(uint8_t(value >> 8));
        }
        for (int length : seed.lengths)
        {
            input.push_back(uint8_t(length & 0xff));
            input.push_back(uint8_t(length >> 8));
            if (length != 0xffff)
                for (int i = 0; i < length; ++i)
                    input.push_back(uint8_t(i * 7));
        }
        if (!WriteSeed(folder, seed.name, input))
            return 1;
    }
    return 0;
}
