// Seeds: settings files that set the blink time, turn blinking off, set the double clicks, or say nothing of them.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeed(folder, "time", std::string("[Settings]\ngtk-theme-name=Adwaita\ngtk-cursor-blink-time = 1000\n"));
    ok &= WriteSeed(folder, "off", std::string("# desktop\r\n[Settings]\r\ngtk-cursor-blink=false\r\n"));
    ok &= WriteSeed(folder, "other-section", std::string("[Other]\ngtk-cursor-blink-time=800\n[Settings]\n"));
    ok &= WriteSeed(folder, "double-click",
                    std::string("[Settings]\ngtk-double-click-time=250\ngtk-double-click-distance = 8\n"));
    return ok ? 0 : 1;
}
