// Seeds: text in every length of UTF-8 sequence and its UTF-16 form.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Writes four seed files into the folder named by the only argument, exiting with 2 on a wrong
// argument count and 1 when a write fails.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::u16string wide = u"Zarvo \u00e9t\u00e9 \u4e2d\u6587 \U0001F600 C:\\Games\\Data";
    bool ok = WriteSeed(folder, "ascii", std::string("Assets/Levels/level0"));
    ok &= WriteSeed(folder, "utf8", std::string("Zarvo \xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"));
    // The size is in bytes: size() counts two-byte units, and the emoji takes two.
    ok &= WriteSeed(folder, "utf16", wide.data(), wide.size() * sizeof(char16_t));
    ok &= WriteSeed(folder, "path", std::string("C:\\Program Files\\Game/Data\\file.txt"));
    return ok ? 0 : 1;
}
