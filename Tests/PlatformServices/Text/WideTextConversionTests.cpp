/*
 * Checks the text helpers of the Windows layer: path conversion with its change of separators,
 * conversion into fixed buffers and by explicit length, numbered message formatting and system
 * error texts. Outputs are often filled beforehand, so that an empty result shows the call cleared
 * them.
 */
#include "Runtime/PlatformServices/Text/FormatMessageString.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include "Platform/Windows/WinKernel.h"

#include <gtest/gtest.h>

TEST(WideTextConversion, PathsSwapTheirSeparators)
{
    WideString wide;
    ConvertToWindowsPath(EngineString("Mono/etc"), wide);
    EXPECT_EQ(wide, u"Mono\\etc");
    // The same string is reused, so empty input must replace the earlier path.
    ConvertToWindowsPath(EngineString(), wide);
    EXPECT_TRUE(wide.empty());

    EngineString path;
    ConvertWindowsPathToUTF8(WideString(u"C:\\Game\\\u00e9t\u00e9\\Data"), path);
    EXPECT_EQ(path, "C:/Game/\xC3\xA9t\xC3\xA9/Data");
    ConvertWidePathToUTF8(u"a\\b\\\U0001F600", path);
    EXPECT_EQ(path, "a/b/\xF0\x9F\x98\x80");

    EngineString text("x\\y\\z");
    ConvertBackslashesToSlashes(text);
    EXPECT_EQ(text, "x/y/z");

    // However long, a path is converted whole.
    const EngineString longPath(5000, 'a');
    EXPECT_EQ(ToWindowsPath(longPath).size(), 5000u);
}

TEST(WideTextConversion, BufferConversionGivesAnEmptyTextWhenItDoesNotFit)
{
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    // The size returned includes the terminator: "abc" takes 4 units and just fits, while "abcd"
    // would need 5.
    EXPECT_EQ(UTF8ToWideBuffer("abc", buffer, 4), 4);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(UTF8ToWideBuffer("abcd", buffer, 4), 0);
    EXPECT_EQ(buffer[0], u'\0');

    WideString wide;
    // The length rules, not the terminator: 0 converts nothing although text is there.
    ConvertUTF8toUTF16("abc", 0, wide);
    EXPECT_TRUE(wide.empty());
    ConvertUTF8toUTF16("a\xFF" "b", 3, wide);  // invalid bytes become U+FFFD
    EXPECT_EQ(wide, u"a\uFFFDb");

    EngineString text("left over");
    ConvertUTF16ToCodePage(u"abc", 0, text, kCodePageUTF8);
    EXPECT_TRUE(text.empty());
    ConvertUTF16ToCodePage(u"abc", 2, text, kCodePageUTF8);
    EXPECT_EQ(text, "ab");
    ConvertUTF16ToCodePage(u"abc", 3, text, 1252);  // no other code page exists here
    EXPECT_TRUE(text.empty());
}

TEST(FormatMessageString, FillsNumberedInsertsInAnyOrder)
{
    // Inserts go by number, not by position, and one without a format between exclamation marks is
    // taken as a string.
    EXPECT_EQ(FormatMessageString("%2 of %1!d! files", 10, "three"), "three of 10 files");
    // The same argument is used twice, 255 being 00ff in padded hex; then "%%" gives a percent
    // sign and "%n" a line break.
    EXPECT_EQ(FormatMessageString("%1!04x!-%1!u!%%%n", 255), "00ff-255%\r\n");
    EXPECT_EQ(FormatMessageString("%1!d!", -7), "-7");
    EXPECT_EQ(FormatMessageString("no inserts"), "no inserts");
    // An insert with no argument reads an empty slot rather than past the arguments.
    EXPECT_EQ(FormatMessageString("[%3]", "a"), "[(null)]");
    EXPECT_EQ(FormatMessageString("%1!f!", 1), "");  // floating point is not supported
}

TEST(SystemErrorText, GivesTheSystemTextOrAnUnknownErrorLine)
{
    EXPECT_EQ(GetSystemErrorText(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
    EXPECT_EQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    // Unlike the system texts, this fallback carries no line break.
    EXPECT_EQ(GetSystemErrorText(987654), "Unknown error [987654]");
}
