#include "Runtime/PlatformServices/SystemInfo/SystemLanguage.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
struct LanguageCode
{
    const char* code;  // ISO 639 code, as locales name languages
    int language;
};

// Several codes share a number where one system language covers them:
// Norwegian's written forms, and Croatian, Serbian and Bosnian as one group.
// "iw" and "in" are the old codes of Hebrew and Indonesian that some systems keep.
const LanguageCode kLanguageCodes[] = {
    {"af", 0},  {"ar", 1},  {"eu", 2},  {"be", 3},  {"bg", 4},  {"ca", 5},  {"zh", 6},  {"cs", 7},
    {"da", 8},  {"nl", 9},  {"en", 10}, {"et", 11}, {"fo", 12}, {"fi", 13}, {"fr", 14}, {"de", 15},
    {"el", 16}, {"he", 17}, {"iw", 17}, {"hu", 18}, {"is", 19}, {"id", 20}, {"in", 20}, {"it", 21},
    {"ja", 22}, {"ko", 23}, {"lv", 24}, {"lt", 25}, {"no", 26}, {"nb", 26}, {"nn", 26}, {"pl", 27},
    {"pt", 28}, {"ro", 29}, {"ru", 30}, {"hr", 31}, {"sr", 31}, {"bs", 31}, {"sk", 32}, {"sl", 33},
    {"es", 34}, {"sv", 35}, {"th", 36}, {"tr", 37}, {"uk", 38}, {"vi", 39},
};

const char* UserLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return nullptr;
}
} // namespace

int SystemLanguageFromLocaleName(const char* locale)
{
    if (!locale)
        return kSystemLanguageUnknown;
    // The language is what comes before the territory, code set or modifier.
    std::string language;
    for (const char* c = locale; *c && *c != '_' && *c != '-' && *c != '.' && *c != '@'; ++c)
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const LanguageCode& entry : kLanguageCodes)
        if (language == entry.code)
            return entry.language;
    return kSystemLanguageUnknown;
}

int GetSystemLanguage()
{
    return SystemLanguageFromLocaleName(UserLocaleName());
}
