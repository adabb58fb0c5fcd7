/*
 * Checks how startup messages are formatted, echoed to the console and collected for later
 * display. The console gets a line feed after each message, the collected text a CRLF between two.
 */
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(StartupMessages, AreJoinedByCRLFWithoutALeadingBreak)
{
    EXPECT_EQ(GetStartupMessageDetails(), "");
    ConsoleCapture capture;
    LogStartupMessage("first %d", 1);
    LogStartupMessage("%s", "second");
    LogStartupMessage("third");
    const std::string console = capture.Stop();
    EXPECT_EQ(GetStartupMessageDetails(), "first 1\r\nsecond\r\nthird");
    EXPECT_EQ(console, "first 1\nsecond\nthird\n");
}

TEST(StartupMessages, LongMessagesAreCutAt2047Characters)
{
    // Of the 3000 characters the last 953 are dropped, and nothing in the collected text marks the
    // cut.
    const std::string longText(3000, 'x');
    ConsoleCapture capture;
    LogStartupMessage("%s", longText.c_str());
    capture.Stop();
    EXPECT_EQ(GetStartupMessageDetails(), EngineString(2047, 'x'));
}
