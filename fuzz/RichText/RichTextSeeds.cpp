// Seeds: texts with nested tags, colours, sizes, materials, a quad, tabs and
// line feeds, behind the four option bytes the target reads.

#include "Runtime/TextAndUI/Text/UTF16String.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const char* const texts[] = {
        "x<b>bold</b> and <i>italic</i>",
        "<color=#ff000080>red</color> <color='lime'>green</color> <size=30>big</size>\nline",
        "AV\tTo<material=3>m</material> <quad material=1 size=20 x=0.5 y=0 width=0.5 height=1>",
        "a long line of words that wraps somewhere in the middle of it, and goes on",
    };
    bool ok = true;
    int n = 0;
    for (const char* text : texts)
    {
        const UTF16String units(text);
        std::vector<uint8_t> bytes = {40, 255, uint8_t(n), uint8_t(n % 2 ? 7 : 1)};
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(units.text);
        bytes.insert(bytes.end(), raw, raw + 2 * units.length);
        ok &= WriteSeed(folder, "text-" + std::to_string(n++), bytes);
    }
    return ok ? 0 : 1;
}
