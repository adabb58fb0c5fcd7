/*
 * Checks script stack trace parsing at two levels: taking locations of the form "(at path:line)"
 * one after another out of a trace, and choosing the single location to report for a whole trace.
 * The first level keeps its place in a position held by the caller. The second runs over a table
 * of traces, and its outcome also depends on the current folder.
 */
#include "Runtime/Mono/Scripting/StackTraceLocation.h"

#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <gtest/gtest.h>

TEST(StackTraceLocation, ParsesEachLocationInTurn)
{
    const EngineString trace = "Foo.Bar () (at Assets\\Scripts\\Foo.cs:12)\nBaz.Qux () (at C:/Work/Baz.cs:7)\n";
    size_t position = 0;
    int line = 0;
    EngineString file;
    ASSERT_TRUE(ParseStackTraceLocation(trace, position, line, file));
    EXPECT_EQ(file, "Assets/Scripts/Foo.cs");
    EXPECT_EQ(line, 12);
    ASSERT_TRUE(ParseStackTraceLocation(trace, position, line, file));
    // The colon after the drive letter is not taken for the one before the line number.
    EXPECT_EQ(file, "C:/Work/Baz.cs");
    EXPECT_EQ(line, 7);
    EXPECT_FALSE(ParseStackTraceLocation(trace, position, line, file));
    // The position still points into the previous trace, so it returns to 0 before another string
    // is parsed.
    position = 0;
    EXPECT_FALSE(ParseStackTraceLocation("no location here", position, line, file));
    position = 0;
    EXPECT_FALSE(ParseStackTraceLocation("Foo () (at nocolon)", position, line, file));
}

TEST(StackTraceLocation, ReportsTheScriptFrameOfATrace)
{
    SetCurrentFolder("/games/Demo_Data");
    // The first frame is absolute but lies under the folder set above, and the expected result is
    // nothing found, although /build/Engine.cs in the same place yields Assets/B.cs:9.
    const EngineString inData = "A () (at /games/Demo_Data/Engine.cs:3)\nB () (at Assets/B.cs:9)\n";

    struct Case
    {
        const char* name;
        EngineString trace;
        bool found;
        const char* file;
        int line;
    } cases[] = {
        {"relative only", "A () (at Assets/A.cs:5)\n", false, "", 0},
        {"drive letter, then relative", "A () (at C:/Build/Engine.cs:40)\nB () (at Assets/B.cs:9)\n", true,
         "Assets/B.cs", 9},
        {"absolute, then relative", "A () (at /build/Engine.cs:40)\nB () (at Assets/B.cs:9)\n", true, "Assets/B.cs",
         9},
        {"all absolute", "A () (at C:/Build/A.cs:1)\nB () (at D:/Other/B.cs:2)\n", true, "C:/Build/A.cs", 1},
        {"in the current folder", inData, false, "", 0},
        {"no location", "A () [0x00000] in <filename unknown>:0\n", false, "", 0},
    };
    for (const Case& c : cases)
    {
        int line = 0;
        EngineString file;
        EXPECT_EQ(FindStackTraceFileAndLine(c.trace, line, file), c.found) << c.name;
        if (c.found)
        {
            EXPECT_EQ(file, c.file) << c.name;
            EXPECT_EQ(line, c.line) << c.name;
        }
    }
}
