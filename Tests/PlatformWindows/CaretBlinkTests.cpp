// The caret blink time and the double-click time and distance from the desktop's GTK settings file.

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

TEST(DoubleClickSettings, TheDesktopsSettingsGiveTheTimeAndDistanceOrTheDefaults)
{
    const struct
    {
        const char* text;
        UINT time;
        int distance;
    } cases[] = {
        {"[Settings]\ngtk-double-click-time = 250\ngtk-double-click-distance=8\n", 250, 8},
        {"[Settings]\ngtk-double-click-distance=0\n", 400, 0},
        // Another section, a zero time, broken numbers, a distance beyond any screen: the defaults.
        {"[Other]\ngtk-double-click-time=900\n[Settings]\ngtk-double-click-time=0\n", 400, 5},
        {"[Settings]\ngtk-double-click-time=-5\ngtk-double-click-distance=5px\n", 400, 5},
        {"[Settings]\ngtk-double-click-distance=999999\n", 400, 5},
        {"", 400, 5},
    };
    for (const auto& each : cases)
    {
        const std::string text = each.text;
        const DoubleClickSettings settings = ParseDoubleClickSettings(text.data(), text.size());
        EXPECT_EQ(settings.time, each.time) << each.text;
        EXPECT_EQ(settings.distance, each.distance) << each.text;
    }
}
