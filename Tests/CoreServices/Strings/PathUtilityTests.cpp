/*
 * Checks the helpers that take paths apart, join them, match them against a folder prefix and
 * convert them to Windows form. Most cases sit in tables whose rows are mainly edge cases: empty
 * parts, a trailing dot, doubled slashes. Failure messages print the input, which identifies the
 * row.
 */
#include "Runtime/CoreServices/Strings/PathUtility.h"

#include <gtest/gtest.h>

#include <string>

TEST(PathUtility, ExtensionParentAndFileName)
{
    // Only a dot after the last slash starts an extension, so "a.b/c" has none, and only the last
    // dot counts: "y.tar.gz" yields "gz". "name." has an empty extension yet still loses its dot
    // when stripped. The parent of "/root" is empty, not "/".
    const struct
    {
        const char* path;
        const char* extension;
        const char* stripped;
        const char* parent;
        const char* fileName;
    } cases[] = {
        {"a/b.c", "c", "a/b", "a", "b.c"},
        {"a.b/c", "", "a.b/c", "a.b", "c"},
        {"abc", "", "abc", "", "abc"},
        {"dir.old/file", "", "dir.old/file", "dir.old", "file"},
        {"x/y.tar.gz", "gz", "x/y.tar", "x", "y.tar.gz"},
        {"name.", "", "name", "", "name."},
        {"/root", "", "/root", "", "root"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases)
    {
        const EngineString path(c.path);
        EXPECT_EQ(GetPathExtension(path), c.extension) << c.path;
        EXPECT_EQ(StripPathExtension(path), c.stripped) << c.path;
        EXPECT_EQ(GetParentPath(path), c.parent) << c.path;
        EXPECT_EQ(GetPathFileName(path), c.fileName) << c.path;
    }
}

TEST(PathUtility, JoinPutsExactlyOneSeparatorBetween)
{
    // An empty side adds no separator. Only the slashes at the joint merge, so "a//" with "/b"
    // keeps its extra slash and gives "a//b".
    const struct
    {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "b"},     {"a", "", "a"},
        {"a/", "b", "a/b"},  {"a", "/b", "a/b"}, {"/", "/", "/"},   {"a//", "/b", "a//b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(EngineString(c.a), EngineString(c.b)), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(JoinWindowsPath(EngineString("C:\\Games\\"), EngineString("\\Data")), "C:\\Games\\Data");
    EXPECT_EQ(JoinWindowsPath(EngineString("C:"), EngineString("Data")), "C:\\Data");
    EXPECT_EQ(AppendPathExtension(EngineString("level0"), EngineString("")), "level0");
    EXPECT_EQ(AppendPathExtension(EngineString("sharedassets0"), EngineString("assets")), "sharedassets0.assets");
}

TEST(PathUtility, StartsWithNoCaseSelectsWholeFolders)
{
    // A prefix must end at a folder boundary: "Assets/Foo" does not select "Assets/Foobar", but
    // "Assets/" does because it carries its own slash. '[' and '{' differ by 0x20, just as 'A' and
    // 'a' do, so folding by that bit alone would wrongly match them.
    const struct
    {
        const char* path;
        const char* prefix;
        bool startsWith;
    } cases[] = {
        {"Assets/Foo/Bar", "assets/foo", true}, {"Assets/Foobar", "Assets/Foo", false},
        {"Assets/Foo", "ASSETS/FOO", true},     {"Assets/Foobar", "Assets/", true},
        {"Assets", "", true},                   {"Ass", "Assets", false},
        {"[ssets/x", "{ssets", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathStartsWithNoCase(EngineString(c.path), EngineString(c.prefix)), c.startsWith)
            << c.path << " / " << c.prefix;
}

TEST(PathUtility, WindowsWidePathsUseBackslashes)
{
    EngineString path("Game_Data/output_log.txt");
    ConvertSlashesToBackslashes(path);
    EXPECT_EQ(path, "Game_Data\\output_log.txt");

    char16_t wide[64];
    ToWindowsWidePath("Spiel/Ä/😀.txt", wide, 64);
    // The emoji lies outside the 16-bit range and takes two char16_t units, a surrogate pair.
    EXPECT_EQ(std::u16string(wide), u"Spiel\\Ä\\😀.txt");

    // Too small for the text and its terminator: the empty text.
    wide[0] = u'x';
    ToWindowsWidePath("abcdef", wide, 6);
    EXPECT_EQ(wide[0], u'\0');
    ToWindowsWidePath("abcde", wide, 6);
    // Five characters and the terminator fill the six units exactly.
    EXPECT_EQ(std::u16string(wide), u"abcde");
    // Invalid UTF-8 (a lone continuation byte, an encoded surrogate) becomes U+FFFD.
    ToWindowsWidePath("a\x80/\xED\xA0\x80", wide, 64);
    // Each bad byte is replaced on its own: one for 80, three for ED A0 80.
    EXPECT_EQ(std::u16string(wide), u"a\uFFFD\\\uFFFD\uFFFD\uFFFD");
}
