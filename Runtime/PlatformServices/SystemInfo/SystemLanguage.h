#pragma once
// The language of the user's system as the engine numbers languages (the
// scripts' SystemLanguage): 0 Afrikaans ... 10 English ... 39 Vietnamese, and
// kSystemLanguageUnknown for any language without a number.
//
//   int language = GetSystemLanguage();   // LANG=de_DE.UTF-8 gives 15
//
// The user's language is the locale that names the messages' language: the
// first set of LC_ALL, LC_MESSAGES and LANG, the order the C library reads them.

constexpr int kSystemLanguageUnknown = 40;

int GetSystemLanguage();
// The number of a locale name ("pt_BR.UTF-8", "sr@latin", "fr"); unknown for
// null, "C", "POSIX" and languages without a number.
int SystemLanguageFromLocaleName(const char* locale);
