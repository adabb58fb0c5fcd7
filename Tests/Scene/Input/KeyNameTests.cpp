/*
 * Checks the two-way mapping between key names and integer key codes, on which the stored input
 * settings rely. Fixed pairs are tested in each direction first, then the whole code range is
 * walked and each name is turned back into its code. A failed lookup gives 0 or the empty string.
 * Both directions read maps that must be created before use and can be destroyed and created
 * again.
 */
#include "Runtime/Scene/Input/KeyNames.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <set>
#include <string>

class KeyNameTest : public SceneTest
{
};

TEST_F(KeyNameTest, NamesGiveTheirCodes)
{
    const struct
    {
        const char* name;
        int code;
    } cases[] = {
        {"return", 13},         {"enter", 271},       {"[+]", 270},         {"world 95", 255},
        {"mouse 6", 329},       {"joystick button 19", 349},                {"joystick 11 button 19", 569},
        {"joystick 1 button 0", 350},                 {"\\", 92},           {"\"", 34},
        {"`", 96},              {"f15", 296},         {"undo", 322},        {"page down", 281},
        {"a", 97},              {"0", 48},            {"[9]", 265},         {"space", 32},
        // Not keys: case and spaces count, no percent key, no joystick 12.
        {"Return", 0},          {"return ", 0},       {"%", 0},             {"", 0},
        {"joystick 12 button 0", 0},                  {"A", 0},             {"f16", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToKeyCode(c.name), c.code) << '"' << c.name << '"';
}

TEST_F(KeyNameTest, CodesGiveTheirNamesAndEveryNameComesBack)
{
    EXPECT_EQ(KeyCodeToString(65), "");
    EXPECT_EQ(KeyCodeToString(92), "\\");
    // 37 is the character code of the percent sign, which has no key name, just as "%" gives no
    // code.
    EXPECT_EQ(KeyCodeToString(37), "");
    EXPECT_EQ(KeyCodeToString(329), "mouse 6");
    EXPECT_EQ(KeyCodeToString(JoystickButtonKeyCode(3, 7)), "joystick 3 button 7");
    EXPECT_EQ(KeyCodeToString(-1), "");
    EXPECT_EQ(KeyCodeToString(kKeyCodeCount), "");

    std::set<std::string> names;
    for (int code = 0; code < kKeyCodeCount; ++code)
    {
        const EngineString& name = KeyCodeToString(code);
        if (name.empty())
            continue;
        names.insert(name.c_str());
        EXPECT_EQ(StringToKeyCode(name), code) << name.c_str();
    }
    // Every name belongs to exactly one code.
    EXPECT_EQ(names.size(), 478u);
}

TEST_F(KeyNameTest, MapsCanBeRebuiltAfterShutdown)
{
    // Without the maps, lookups answer as they do for unknown keys, with 0 and the empty string.
    DestroyKeyNameMaps();
    EXPECT_EQ(StringToKeyCode("enter"), 0);
    EXPECT_EQ(KeyCodeToString(271), "");
    CreateKeyNameMaps();
    // The second call finds the maps already there and must leave them usable.
    CreateKeyNameMaps();
    EXPECT_EQ(StringToKeyCode("enter"), 271);
}
