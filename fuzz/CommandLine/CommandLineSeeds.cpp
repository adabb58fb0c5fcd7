// Seeds: command lines the player is started with, arguments separated by NUL.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    using namespace std::string_literals;
    // The s suffix takes the length from the literal, so the embedded NULs survive; a plain C
    // string would end after "-batchmode".
    bool ok = WriteSeed(folder, "batch", "-batchmode\0-nolog"s);
    // The literals are split because an octal escape takes up to three digits: "\01280" would be
    // read as \012 followed by "80".
    ok &= WriteSeed(folder, "screen", "-screen-width\0" "1280\0-screen-height\0" "720\0-screen-quality\0" "3"s);
    ok &= WriteSeed(folder, "monitor", "-monitor\0" "2\0-adapter\0" "1\0-popupwindow"s);
    ok &= WriteSeed(folder, "log", "-logfile\0/tmp/player.log\0-no-dialogs\0-silent-crashes"s);
    ok &= WriteSeed(folder, "values", "-force-gles30\0-screen-width\0 -12\0-monitor\0 7\0extra"s);
    return ok ? 0 : 1;
}
