/*
 * Checks how shader text is scanned: which uniform names count as arrays, and where the scanner
 * stops after lines, white space and comments.
 */
#include "Runtime/PlatformServices/Text/ShaderTextScanning.h"

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ShaderTextScanning, ArrayUniformNames)
{
    struct Case
    {
        const char* name;
        int arraySize;
        bool endsWithIndex, isArray;
    };
    // A "[0]" suffix after a name makes an array even at size 0; without it the size must exceed
    // 1. A bare "[0]" and "a[1]" do not qualify.
    const Case cases[] = {
        {"lights[0]", 1, true, true}, {"lights", 4, false, true}, {"lights", 1, false, false},
        {"[0]", 1, false, false},     {"a[1]", 1, false, false},  {"x[0]", 0, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the answer, so the check fails if the call leaves it
        // unwritten.
        bool endsWithIndex = !c.endsWithIndex;
        EXPECT_EQ(IsArrayUniformName(c.name, strlen(c.name), c.arraySize, endsWithIndex), c.isArray);
        EXPECT_EQ(endsWithIndex, c.endsWithIndex);
    }
}

TEST(ShaderTextScanning, SkipsLinesWhiteSpaceAndComments)
{
    const EngineString text = "a = 1;\r\n\r\nb = 2; c";
    size_t position = 0;
    EXPECT_TRUE(SkipToNextLine(position, text));
    EXPECT_EQ(text[position], 'b');
    // A semicolon ends a line too, so this stops at the space before "c".
    EXPECT_TRUE(SkipToNextLine(position, text));
    EXPECT_EQ(text[position], ' ');
    EXPECT_FALSE(SkipToNextLine(position, text));
    EXPECT_EQ(position, text.size());

    // Inside a comment the semicolon ends nothing, or " still" would remain.
    const EngineString code = " \t# comment; still\r\n\v\f  # another\nvoid main";
    EXPECT_EQ(code.substr(SkipWhitespaceAndComments(0, code)), "void main");
    const EngineString onlyComment = "  # only a comment";
    EXPECT_EQ(SkipWhitespaceAndComments(0, onlyComment), onlyComment.size());
}
