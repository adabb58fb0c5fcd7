#include "Runtime/Scene/Input/KeyNames.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstdio>
#include <functional>
#include <map>

namespace
{
typedef std::map<int, EngineString, std::less<>, stl_allocator<std::pair<const int, EngineString>, kMemInput>>
    KeyCodeToNameMap;
typedef std::map<EngineString, int, std::less<>, stl_allocator<std::pair<const EngineString, int>, kMemInput>>
    KeyNameToCodeMap;

KeyCodeToNameMap* s_KeyCodeToName = nullptr;
KeyNameToCodeMap* s_KeyNameToCode = nullptr;
bool s_KeyNameMapsBuilt = false;

const EngineString& EmptyName()
{
    static const EngineString empty;
    return empty;
}

struct FixedKeyName
{
    int keyCode;
    const char* name;
};

// The names of the table that are not made by a rule (digits, letters, world
// keys, keypad digits, function keys, mouse and joystick buttons are).
const FixedKeyName kFixedKeyNames[] = {
    {8, "backspace"},      {9, "tab"},           {12, "clear"},         {13, "return"},       {19, "pause"},
    {27, "escape"},        {32, "space"},        {33, "!"},             {34, "\""},           {35, "#"},
    {36, "$"},             {38, "&"},            {39, "'"},             {40, "("},            {41, ")"},
    {42, "*"},             {43, "+"},            {44, ","},             {45, "-"},            {46, "."},
    {47, "/"},             {58, ":"},            {59, ";"},             {60, "<"},            {61, "="},
    {62, ">"},             {63, "?"},            {64, "@"},             {91, "["},            {92, "\\"},
    {93, "]"},             {94, "^"},            {95, "_"},             {96, "`"},            {127, "delete"},
    {266, "[.]"},          {267, "[/]"},         {268, "[*]"},          {269, "[-]"},         {270, "[+]"},
    {271, "enter"},        {272, "equals"},      {273, "up"},           {274, "down"},        {275, "right"},
    {276, "left"},         {277, "insert"},      {278, "home"},         {279, "end"},         {280, "page up"},
    {281, "page down"},    {300, "numlock"},     {301, "caps lock"},    {302, "scroll lock"}, {303, "right shift"},
    {304, "left shift"},   {305, "right ctrl"},  {306, "left ctrl"},    {307, "right alt"},   {308, "left alt"},
    {309, "right cmd"},    {310, "left cmd"},    {311, "left super"},   {312, "right super"}, {313, "alt gr"},
    {314, "compose"},      {315, "help"},        {316, "print screen"}, {317, "sys req"},     {318, "break"},
    {319, "menu"},         {320, "power"},       {321, "euro"},         {322, "undo"},
};

void AddName(int keyCode, const char* name)
{
    s_KeyCodeToName->emplace(keyCode, name);
}
} // namespace

void CreateKeyNameMaps()
{
    if (!s_KeyCodeToName)
        s_KeyCodeToName = ZARVO_NEW(KeyCodeToNameMap, kMemInput)();
    if (!s_KeyNameToCode)
        s_KeyNameToCode = ZARVO_NEW(KeyNameToCodeMap, kMemInput)();
    BuildKeyNameMaps();
}

void DestroyKeyNameMaps()
{
    ZARVO_DELETE(s_KeyCodeToName, kMemInput);
    ZARVO_DELETE(s_KeyNameToCode, kMemInput);
    s_KeyCodeToName = nullptr;
    s_KeyNameToCode = nullptr;
    s_KeyNameMapsBuilt = false;
}

void BuildKeyNameMaps()
{
    if (s_KeyNameMapsBuilt || !s_KeyCodeToName || !s_KeyNameToCode)
        return;
    s_KeyNameMapsBuilt = true;

    char name[48];
    for (const FixedKeyName& key : kFixedKeyNames)
        AddName(key.keyCode, key.name);
    for (int code = '0'; code <= '9'; ++code)
    {
        const char text[2] = {static_cast<char>(code), 0};
        AddName(code, text);
    }
    for (int code = 'a'; code <= 'z'; ++code)
    {
        const char text[2] = {static_cast<char>(code), 0};
        AddName(code, text);
    }
    for (int n = 0; n <= 95; ++n)
    {
        std::snprintf(name, sizeof(name), "world %d", n);
        AddName(160 + n, name);
    }
    for (int n = 0; n <= 9; ++n)
    {
        std::snprintf(name, sizeof(name), "[%d]", n);
        AddName(256 + n, name);
    }
    for (int n = 1; n <= 15; ++n)
    {
        std::snprintf(name, sizeof(name), "f%d", n);
        AddName(281 + n, name);
    }
    for (int n = 0; n < kMouseButtonCount; ++n)
    {
        std::snprintf(name, sizeof(name), "mouse %d", n);
        AddName(MouseButtonKeyCode(n), name);
    }
    for (int row = 0; row < kJoystickRowCount; ++row)
    {
        for (int button = 0; button < kJoystickButtonsPerRow; ++button)
        {
            if (row == 0)
                std::snprintf(name, sizeof(name), "joystick button %d", button);
            else
                std::snprintf(name, sizeof(name), "joystick %d button %d", row, button);
            AddName(JoystickButtonKeyCode(row, button), name);
        }
    }

    s_KeyNameToCode->clear();
    for (const auto& entry : *s_KeyCodeToName)
        s_KeyNameToCode->emplace(entry.second, entry.first);
}

int StringToKeyCode(std::string_view name)
{
    if (!s_KeyNameToCode)
        return kNoKeyCode;
    auto found = s_KeyNameToCode->find(name);
    return found == s_KeyNameToCode->end() ? kNoKeyCode : found->second;
}

const EngineString& KeyCodeToString(int keyCode)
{
    if (!s_KeyCodeToName || keyCode < 0 || keyCode >= kKeyCodeCount)
        return EmptyName();
    auto found = s_KeyCodeToName->find(keyCode);
    return found == s_KeyCodeToName->end() ? EmptyName() : found->second;
}
