// The caret blink time from the desktop's GTK settings file.

#include "Platform/Windows/WinUser.h"

#include <gtest/gtest.h>

#include <string>

TEST(CaretBlink, TheDesktopsSettingsGiveHalfTheCycleOrNoBlinking)
{
    const struct
    {
        const char* text;
        UINT time;
    } cases[] = {
        {"[Settings]\ngtk-cursor-blink-time = 1000\n", 500},
        {"[Settings]\r\ngtk-cursor-blink-time=1200\r\n", 600},
        {"[Settings]\ngtk-cursor-blink-time=1000\ngtk-cursor-blink = false\n", INFINITE},
        // Another section's key, a broken number, nothing at all: the desktop said nothing.
        {"[Other]\ngtk-cursor-blink-time=800\n[Settings]\n", 0},
        {"[Settings]\ngtk-cursor-blink-time=-5\ngtk-cursor-blink-time=12ms\n", 0},
        {"[Settings]\ngtk-cursor-blink-time=99999999999999\n", 0},
        {"", 0},
    };
    for (const auto& each : cases)
    {
        const std::string text = each.text;
        EXPECT_EQ(ParseCaretBlinkSettings(text.data(), text.size()), each.time) << each.text;
    }
}
