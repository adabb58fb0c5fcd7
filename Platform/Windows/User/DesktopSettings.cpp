/*
 * Reads the caret blink time and the double-click time and distance from the user's GTK 3 settings
 * file and keeps each for the life of the process. A getter does its work once, in a
 * function-local static: the file is located, loaded, split into key and value pairs and given to
 * one of the two Parse functions. Those take plain text and touch no file, so they work on a
 * buffer from anywhere. An edit to the file after a getter's first call does not change that
 * getter's answer.
 */
#include "Platform/Windows/WinUser.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
constexpr UINT kDefaultCaretBlinkTime = 530;
// Larger settings files are not the desktop's: their contents are left alone.
constexpr std::streamsize kMaxSettingsSize = 1 << 20;

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A plain decimal count of milliseconds; false for anything else (signs, units, overflow).
bool ParseMilliseconds(std::string_view text, UINT& value)
{
    // Nine digits give 999999999 at most, which fits a 32-bit UINT, so the loop needs no overflow
    // check. Ten digits are refused even when they are leading zeros.
    if (text.empty() || text.size() > 9)
        return false;
    UINT result = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + UINT(c - '0');
    }
    value = result;
    return true;
}

std::string SettingsPath()
{
    // A relative or empty variable counts as unset and falls through to HOME. With neither usable,
    // the empty path tells ReadSettingsText that there is no file.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/gtk-3.0/settings.ini";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/gtk-3.0/settings.ini";
    return std::string();
}

// Calls visit with each key and value of the file's [Settings] group.
template <class Visit>
void ForEachSetting(const char* text, size_t size, Visit visit)
{
    bool inSettings = false;
    std::string_view rest(text, size);
    while (!rest.empty())
    {
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        // On a last line without a newline end is npos: the line takes all that is left and rest
        // becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[')
        {
            inSettings = line == "[Settings]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSettings || equals == std::string_view::npos)
            continue;
        visit(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
}

// The desktop's settings file, empty when there is none.
std::string ReadSettingsText()
{
    const std::string path = SettingsPath();
    if (path.empty())
        return std::string();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    std::string text(size_t(kMaxSettingsSize), '\0');
    file.read(text.data(), kMaxSettingsSize);
    // A file shorter than the buffer leaves the stream failed, but gcount still holds the bytes
    // that arrived.
    text.resize(size_t(file.gcount()));
    return text;
}

UINT ReadCaretBlinkTime()
{
    const std::string text = ReadSettingsText();
    const UINT parsed = ParseCaretBlinkSettings(text.data(), text.size());
    // Zero is the parser's answer for no setting. INFINITE is not zero, so a caret that does not
    // blink passes through.
    return parsed ? parsed : kDefaultCaretBlinkTime;
}
} // namespace

UINT ParseCaretBlinkSettings(const char* text, size_t size)
{
    bool blinkOff = false;
    UINT cycle = 0;
    ForEachSetting(text, size, [&](std::string_view key, std::string_view value) {
        if (key == "gtk-cursor-blink")
            blinkOff = value == "false" || value == "0";
        else if (key == "gtk-cursor-blink-time")
        {
            UINT milliseconds = 0;
            if (ParseMilliseconds(value, milliseconds) && milliseconds > 0)
                cycle = milliseconds;
        }
    });
    // Blinking turned off wins over a cycle time, whichever line came first. Otherwise a cycle of
    // 1200 gives 600, and 1 gives 1, since 0 would mean unset.
    if (blinkOff)
        return INFINITE;
    // The desktop counts the whole on-and-off cycle; the caret time is one half of it.
    return cycle ? (cycle >= 2 ? cycle / 2 : 1) : 0;
}

DoubleClickSettings ParseDoubleClickSettings(const char* text, size_t size)
{
    DoubleClickSettings settings;
    ForEachSetting(text, size, [&](std::string_view key, std::string_view value) {
        UINT number = 0;
        if (!ParseMilliseconds(value, number))
            return;
        // A distance beyond a screen is no setting anyone made.
        if (key == "gtk-double-click-time" && number > 0)
            settings.time = number;
        else if (key == "gtk-double-click-distance" && number <= 10000)
            settings.distance = int(number);
    });
    return settings;
}

UINT GetCaretBlinkTime()
{
    static const UINT time = ReadCaretBlinkTime();
    return time;
}

UINT GetDoubleClickTime()
{
    static const UINT time = [] {
        const std::string text = ReadSettingsText();
        return ParseDoubleClickSettings(text.data(), text.size()).time;
    }();
    return time;
}

int GetDoubleClickDistance()
{
    static const int distance = [] {
        const std::string text = ReadSettingsText();
        return ParseDoubleClickSettings(text.data(), text.size()).distance;
    }();
    return distance;
}
