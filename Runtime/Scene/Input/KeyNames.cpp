/*
 * Translates between key codes and the key names used in settings and by scripts.
 * CreateKeyNameMaps allocates one table and fills it, first with the fixed names and then with
 * those made by rule, and finally sorts the named codes by name. Code to name is then an array
 * access and name to code a binary search. Both lookups only read the table and, while it does not
 * exist, answer with an empty name or kNoKeyCode.
 */
#include "Runtime/Scene/Input/KeyNames.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace
{
// A name for each code (empty for a code without one) and the named codes in
// the order of their names, which the name lookup halves. Filled once at the
// start: one block, where maps took a node (and often a string) per name.
struct KeyNameTables
{
    EngineString names[kKeyCodeCount];
    // Just the first namedCount entries are meaningful; codes without a name are left out.
    int16_t codesByName[kKeyCodeCount] = {};
    int namedCount = 0;
};

// Null before CreateKeyNameMaps and after DestroyKeyNameMaps, which the two public lookups test
// for.
KeyNameTables* s_KeyNames = nullptr;
bool s_KeyNameMapsBuilt = false;

const EngineString& EmptyName()
{
    // Static because callers receive a reference, which has to outlive the call.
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

// The first name given to a code stays.
void AddName(int keyCode, std::string_view name)
{
    // No check of the table or the code is made here, so the caller must supply an existing table
    // and a code below kKeyCodeCount.
    EngineString& slot = s_KeyNames->names[keyCode];
    if (slot.empty())
        slot.assign(name.data(), name.size());
}

// A name made by a rule, from text and numbers.
class NameBuilder
{
public:
    NameBuilder& operator<<(std::string_view part)
    {
        // The copy has no bound of its own, so the parts must fit in m_Text. The longest rule-made
        // name, such as "joystick 11 button " with its number, needs 19 characters plus the
        // digits.
        m_Length = static_cast<size_t>(std::copy(part.begin(), part.end(), m_Text + m_Length) - m_Text);
        return *this;
    }
    NameBuilder& operator<<(int number)
    {
        m_Length = static_cast<size_t>(std::to_chars(m_Text + m_Length, m_Text + sizeof(m_Text), number).ptr - m_Text);
        return *this;
    }
    // The view points into the builder. Passing it straight to AddName works because the temporary
    // lives until the end of that full expression and AddName copies the text.
    std::string_view View() const { return std::string_view(m_Text, m_Length); }

private:
    char m_Text[48];
    size_t m_Length = 0;
};

std::string_view NameView(int keyCode)
{
    const EngineString& name = s_KeyNames->names[keyCode];
    return std::string_view(name.data(), name.size());
}
} // namespace

void CreateKeyNameMaps()
{
    // A second call keeps the existing table, and the built flag turns the rebuild into a no-op.
    if (!s_KeyNames)
        s_KeyNames = ZARVO_NEW(KeyNameTables, kMemInput)();
    BuildKeyNameMaps();
}

void DestroyKeyNameMaps()
{
    ZARVO_DELETE(s_KeyNames, kMemInput);
    s_KeyNames = nullptr;
    // Cleared together with the pointer; otherwise a later CreateKeyNameMaps would allocate a
    // table and leave it empty.
    s_KeyNameMapsBuilt = false;
}

void BuildKeyNameMaps()
{
    if (s_KeyNameMapsBuilt || !s_KeyNames)
        return;
    s_KeyNameMapsBuilt = true;

    for (const FixedKeyName& key : kFixedKeyNames)
        AddName(key.keyCode, key.name);
    // Digits and lower-case letters use their character codes, so "7" is code 55.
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
    // Covers codes 160 to 255, directly below the keypad digits.
    for (int n = 0; n <= 95; ++n)
        AddName(160 + n, (NameBuilder() << "world " << n).View());
    // "[7]" is code 263; the keypad's other signs come from the fixed list.
    for (int n = 0; n <= 9; ++n)
        AddName(256 + n, (NameBuilder() << "[" << n << "]").View());
    // Counts from 1, so "f1" is 282 and "f15" is 296.
    for (int n = 1; n <= 15; ++n)
        AddName(281 + n, (NameBuilder() << "f" << n).View());
    for (int n = 0; n < kMouseButtonCount; ++n)
        AddName(MouseButtonKeyCode(n), (NameBuilder() << "mouse " << n).View());
    for (int row = 0; row < kJoystickRowCount; ++row)
    {
        for (int button = 0; button < kJoystickButtonsPerRow; ++button)
        {
            // Row 0 stands for any joystick, so its names carry no joystick number.
            NameBuilder joystickName;
            if (row == 0)
                joystickName << "joystick button " << button;
            else
                joystickName << "joystick " << row << " button " << button;
            AddName(JoystickButtonKeyCode(row, button), joystickName.View());
        }
    }

    // A name given to two codes finds the lower, as the first one listed.
    KeyNameTables& tables = *s_KeyNames;
    tables.namedCount = 0;
    for (int code = 0; code < kKeyCodeCount; ++code)
        if (!tables.names[code].empty())
            tables.codesByName[tables.namedCount++] = static_cast<int16_t>(code);
    // The codes were collected in ascending order and a stable sort keeps that order among equal
    // names, so the search below meets the lowest code first.
    std::stable_sort(tables.codesByName, tables.codesByName + tables.namedCount,
                     [](int16_t a, int16_t b) { return NameView(a) < NameView(b); });
}

int StringToKeyCode(std::string_view name)
{
    // An empty name means no key, so unbound keys in settings come back as kNoKeyCode.
    if (!s_KeyNames || name.empty())
        return kNoKeyCode;
    const int16_t* first = s_KeyNames->codesByName;
    const int16_t* last = first + s_KeyNames->namedCount;
    const int16_t* found =
        std::lower_bound(first, last, name, [](int16_t code, std::string_view key) { return NameView(code) < key; });
    // The search gives the first name not less than the key, which need not be equal: "foo" lands
    // on "help" and is rejected here. The match is exact, including case.
    return found != last && NameView(*found) == name ? *found : kNoKeyCode;
}

const EngineString& KeyCodeToString(int keyCode)
{
    if (!s_KeyNames || keyCode < 0 || keyCode >= kKeyCodeCount)
        return EmptyName();
    // A reference into the table, valid until DestroyKeyNameMaps; a code without a name gives an
    // empty string.
    return s_KeyNames->names[keyCode];
}
