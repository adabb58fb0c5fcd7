/*
 * Checks how locale names map to the engine's language numbers, and which environment variable
 * supplies the name. Names are matched by their language part in any letter case, and whatever is
 * not recognised gives 40, the unknown language.
 */
#include "Runtime/PlatformServices/SystemInfo/SystemLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(SystemLanguage, LocaleNamesGiveTheLanguageBeforeTerritoryCodeSetAndModifier)
{
    struct Case
    {
        const char* locale;
        int language;
    };
    // Several codes share a number: Croatian and Bosnian go with Serbian as 31, both Norwegian
    // forms are 26, and the old code "iw" equals "he". "sq_AL" is a valid locale without a number
    // of its own.
    const Case cases[] = {
        {"af_ZA", 0},          {"en_US.UTF-8", 10},  {"EN", 10},       {"fr", 14},         {"pt_BR.utf8", 28},
        {"sr_RS@latin", 31},   {"hr_HR", 31},        {"bs_BA", 31},    {"nb_NO.UTF-8", 26}, {"nn_NO", 26},
        {"he_IL", 17},         {"iw_IL", 17},        {"zh-Hant", 6},   {"vi_VN", 39},       {"sq_AL", 40},
        {"C", 40},             {"POSIX", 40},        {"", 40},         {"english", 40},     {nullptr, 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemLanguageFromLocaleName(c.locale), c.language) << (c.locale ? c.locale : "null");
}

TEST(SystemLanguage, TheMessagesLocaleIsReadAsTheCLibraryReadsIt)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    setenv("LC_ALL", "", 1);  // set but empty: passed over
    // LC_MESSAGES outranks LANG, so Japanese wins over French; a non-empty LC_ALL then outranks
    // both.
    EXPECT_EQ(GetSystemLanguage(), 22);
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(GetSystemLanguage(), 30);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(GetSystemLanguage(), 14);
    unsetenv("LANG");
    EXPECT_EQ(GetSystemLanguage(), kSystemLanguageUnknown);
}
