/*
 * Feeds messages through the logging functions and compares what comes out at both ends: the
 * console text taken by ConsoleCapture and the entries the listeners collect in CapturedLog. Later
 * tests follow the output into a log file, whose use depends on a path, an environment variable
 * and the preference returned by a callback. The path, hook, preference query and environment
 * variable are process-wide, so tests set or reset the ones they depend on.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// Binary mode keeps the line breaks exactly as written, so results can be compared byte for byte.
// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const char* name)
{
    // An unset or empty TMPDIR falls back to /tmp. The process id keeps parallel runs apart:
    // process 42 asking for "cleaned.txt" gets /tmp/zarvo_log_42_cleaned.txt.
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zarvo_log_" + std::to_string(getpid()) + "_" + name;
}

// Read each time the query is called, so a test changes the answer by assigning here, without
// installing the query again. The redirect test needs this starting value for its first print and
// does not set it, so it has to run before the tests that assign another one.
PlayerLogPreference s_Preference = kPlayerSettingsNotLoaded;
PlayerLogPreference CurrentPreference()
{
    return s_Preference;
}

struct HookCall
{
    // Strings rather than the hook's raw pointers, so the checks can still read the text after the
    // logging call has returned.
    std::string message;
    std::string stack;
    LogType type;
};
std::vector<HookCall> s_HookCalls;
void RecordingHook(const char* message, const char* stack, LogType type)
{
    // Recorded before the nested call below, so a hook that was entered again would add further
    // entries and break the exact count in the test.
    s_HookCalls.push_back({message, stack, type});
    // Logging from inside the hook must be dropped, not recursed.
    LogMessage("logged by the hook", 0, "", 0, kLogModeError, 0, 0);
}
} // namespace

TEST(LogMessage, PrintsTheEntryWithFileAndLineAndTellsTheListeners)
{
    StartLogCapture();
    ConsoleCapture capture;
    LogMessage("abc", 0, "f", 7, 0x1, 0, 0);
    // The file and line go only to the console. The listener's copy is the message followed by two
    // line breaks.
    EXPECT_EQ(capture.Stop(), "abc\n \n(Filename: f Line: 7)\n\n");
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
    EXPECT_EQ(CapturedLog()[0].text, "abc\n\n");

    // Emptied so that the size check below counts the second call alone.
    CapturedLog().clear();
    ConsoleCapture capture2;
    // A nonzero error number shows up in both outputs: inside the parentheses on the console, and
    // as a suffix of the listener's text.
    LogMessageString(EngineString("abc"), 5, "f", 7, 0x1, 0, 0);
    EXPECT_EQ(capture2.Stop(), "abc\n \n(Error: 5 Filename: f Line: 7)\n\n");
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text, "abc (Error: 5)\n\n");
}

TEST(LogMessage, InnerFormPrintsOneLineUnlessTheTextHasALineBreak)
{
    StartLogCapture();
    // A line break in the printed text selects the layout with the location on its own line.
    // Appended text brings in such a break itself: "msg" with "at Foo.Bar()" becomes two lines and
    // so takes the long form.
    const struct
    {
        const char* message;
        const char* append;
        int errorNum;
        const char* printed;
    } cases[] = {
        {"msg", nullptr, 0, "msg (Filename: f Line: 3)\n"},
        {"msg", nullptr, 9, "msg (Error: 9 Filename: f Line: 3)\n"},
        {"a\nb", nullptr, 0, "a\nb \n(Filename: f Line: 3)\n\n"},
        {"a\nb", nullptr, 9, "a\nb \n(Error: 9 Filename: f Line: 3)\n\n"},
        {"msg", "at Foo.Bar()", 0, "msg\nat Foo.Bar() \n(Filename: f Line: 3)\n\n"},
    };
    for (const auto& c : cases)
    {
        CapturedLog().clear();
        ConsoleCapture capture;
        LogMessageInternal(c.message, "stack", c.append, c.errorNum, "f", 3, kLogModeError, 0, 0);
        EXPECT_EQ(capture.Stop(), c.printed);
        // Listeners get the bare message, never the appended text.
        ASSERT_EQ(CapturedLog().size(), 1u);
        EXPECT_EQ(CapturedLog()[0].text.find("Foo"), std::string::npos);
    }
}

TEST(LogMessage, ModeBitsMapToListenerAndConsoleTypes)
{
    // The two mappings differ once bits are combined. 0x4 is a plain log for both, but 0x804 is an
    // error for listeners and still a log for the console. 0x3 shows the precedence: listeners
    // take the error bit, the console the assert bit.
    const struct
    {
        int mode;
        LogType listener;
        LogType console;
    } cases[] = {
        {0x1, LogType_Error, LogType_Error},        {0x2, LogType_Assert, LogType_Assert},
        {0x4, LogType_Log, LogType_Log},            {0x200, LogType_Warning, LogType_Warning},
        {0x11, LogType_Error, LogType_Error},       {0x8011, LogType_Error, LogType_Error},
        {0x40001, LogType_Error, LogType_Error},    {0x804, LogType_Error, LogType_Log},
        {0x44, LogType_Error, LogType_Log},         {0x20104, LogType_Exception, LogType_Log},
        {0x80, LogType_Warning, LogType_Warning},   {0x1000, LogType_Warning, LogType_Error},
        {0x100000, LogType_Error, LogType_Error},   {0x0, LogType_Log, LogType_Error},
        {0x3, LogType_Error, LogType_Assert},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(LogTypeFromMode(c.mode), c.listener) << std::hex << c.mode;
        EXPECT_EQ(ConsoleTypeFromMode(c.mode), c.console) << std::hex << c.mode;
    }

    StartLogCapture();
    ConsoleCapture capture;
    // Checks that LogMessage hands listeners the listener mapping: 0x20104 must arrive as an
    // exception, although its console type is a plain log.
    LogMessage("w", 0, "", 0, 0x200, 0, 0);
    LogMessage("x", 0, "", 0, 0x20104, 0, 0);
    capture.Stop();
    ASSERT_EQ(CapturedLog().size(), 2u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Warning);
    EXPECT_EQ(CapturedLog()[1].type, LogType_Exception);
}

TEST(LogMessage, ScriptHookRunsOnTheMainThreadUnlessThreadedAndCannotLogItself)
{
    StartLogCapture();
    SetScriptLogHook(RecordingHook, false);
    ConsoleCapture capture;
    LogMessageInternal("boom", "at Game.Update()", "", 0, "", 0, kLogModeScriptException, 0, 0);
    // With the flag false this message skips the hook but still reaches the listeners. Joining at
    // once fixes the order of entries and keeps two threads from touching s_HookCalls together.
    std::thread([] { LogMessage("from a worker", 0, "", 0, kLogModeError, 0, 0); }).join();
    SetScriptLogHook(RecordingHook, true);
    std::thread([] { LogMessage("threaded", 0, "", 0, kLogModeWarning, 0, 0); }).join();
    // Removes the hook, so "after" is logged without being recorded and the count stays at two.
    SetScriptLogHook(nullptr, false);
    LogMessage("after", 0, "", 0, kLogModeError, 0, 0);
    const std::string printed = capture.Stop();

    ASSERT_EQ(s_HookCalls.size(), 2u);
    EXPECT_EQ(s_HookCalls[0].message, "boom");
    EXPECT_EQ(s_HookCalls[0].stack, "at Game.Update()");
    EXPECT_EQ(s_HookCalls[0].type, LogType_Exception);
    EXPECT_EQ(s_HookCalls[1].message, "threaded");
    EXPECT_EQ(s_HookCalls[1].type, LogType_Warning);
    EXPECT_EQ(printed.find("logged by the hook"), std::string::npos);
    EXPECT_FALSE(LogContains("logged by the hook"));
    EXPECT_TRUE(LogContains("from a worker"));
    EXPECT_TRUE(LogContains("after"));
}

TEST(LogMessage, ErrorMacrosPassTheSourceFileAndLine)
{
    ConsoleCapture capture;
    // The macro call must stay on the very next line, because the expected number is this line
    // plus one. Anything inserted between them breaks the check.
    const int line = __LINE__ + 1;
    ErrorString(EngineString("macro"));
    const std::string printed = capture.Stop();
    EXPECT_NE(printed.find("macro\n \n(Filename: " __FILE__ " Line: " + std::to_string(line) + ")\n\n"),
              std::string::npos)
        << printed;
}

TEST(PrintConsoleLines, CutsLongLinesAndSkipsRunsOfLineBreaks)
{
    const std::string longLine(2000, 'x');
    // A limit of -1 cuts at 1023 characters, so 2000 become 1023 and 977. A line exactly as long
    // as the limit, such as "abc" with 3, gains no extra empty line, and empty text prints
    // nothing.
    const struct
    {
        std::string text;
        int limit;
        std::string printed;
    } cases[] = {
        {longLine, -1, std::string(1023, 'x') + "\n" + std::string(977, 'x') + "\n"},
        {"\r\n\nfirst\r\n\r\nsecond\n", -1, "first\nsecond\n"},
        {"abcdefg\nhi", 3, "abc\ndef\ng\nhi\n"},
        {"abc\ndef", 3, "abc\ndef\n"},
        {"", -1, ""},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture capture;
        PrintConsoleLines(c.text.c_str(), c.limit);
        EXPECT_EQ(capture.Stop(), c.printed);
    }
}

TEST(LogFile, EnvironmentVariableReplacesOnlyANonEmptyPath)
{
    setenv("ZARVO_LOG_FILE", "/var/log/from_env.txt", 1);
    // An empty argument keeps the path empty even while the variable is set.
    EXPECT_EQ(SetLogFilePath(""), "");
    EXPECT_EQ(GetLogFilePath(), "");
    EXPECT_EQ(SetLogFilePath("Game_Data/output_log.txt"), "/var/log/from_env.txt");
    EXPECT_EQ(GetLogFilePath(), "/var/log/from_env.txt");
    // A variable that is set but empty counts as absent, so the argument is used.
    setenv("ZARVO_LOG_FILE", "", 1);
    EXPECT_EQ(SetLogFilePath("Game_Data/output_log.txt"), "Game_Data/output_log.txt");
    unsetenv("ZARVO_LOG_FILE");
    CloseLogFile();
    EXPECT_EQ(GetLogFilePath(), "");
}

TEST(LogFile, FirstPrintAfterThePlayerSettingsRedirectsBothStreamsIntoTheFile)
{
    const std::string path = TempPath("redirect.txt");
    {
        // Text already in the file must survive, which shows that the log appends. The inner scope
        // closes this stream, so the text is on disk before the log opens the file.
        std::ofstream old(path);
        old << "earlier run\n";
    }
    // A leftover value would replace the temporary path set below.
    unsetenv("ZARVO_LOG_FILE");
    SetLogFilePath(EngineString(path.c_str()));
    SetPlayerLogPreferenceQuery(CurrentPreference);

    // Before the settings exist nothing is decided: this print goes to standard output.
    ConsoleCapture capture;
    PrintConsole("before settings\n");
    EXPECT_EQ(capture.Stop(), "before settings\n");

    // The installed query now answers differently, so the next print is the one that opens the
    // file.
    s_Preference = kPlayerLogEnabled;
    PrintConsole("into the log %d\n", 1);
    LogMessage("an error", 0, "f.cpp", 12, kLogModeError, 0, 0);
    // Written past the logging functions, straight to the stream, to show that stderr itself was
    // redirected and keeps its place after the earlier entries.
    fprintf(stderr, "from stderr\n");
    CloseLogFile();
    EXPECT_EQ(GetLogFilePath(), "");

    const std::string text = ReadFile(path);
    EXPECT_EQ(text, "earlier run\ninto the log 1\nan error\n \n(Filename: f.cpp Line: 12)\n\nfrom stderr\n");

    // After closing, output is back on the console and decided again.
    s_Preference = kPlayerLogDisabled;
    ConsoleCapture capture2;
    PrintConsole("console again\n");
    EXPECT_EQ(capture2.Stop(), "console again\n");
    EXPECT_EQ(ReadFile(path), text);
    std::remove(path.c_str());
}

TEST(LogFile, UnopenableLogFileLeavesOutputOnStandardOutput)
{
    unsetenv("ZARVO_LOG_FILE");
    // Opening a file does not create missing folders, so the attempt made by the first print
    // fails. The path is then cleared and output stays where it was.
    SetLogFilePath("/nonexistent-folder-for-zarvo/output_log.txt");
    s_Preference = kPlayerLogEnabled;
    SetPlayerLogPreferenceQuery(CurrentPreference);
    ConsoleCapture capture;
    PrintConsole("still here\n");
    EXPECT_EQ(capture.Stop(), "still here\n");
    EXPECT_EQ(GetLogFilePath(), "");
}

TEST(LogFile, PlayerLogDisabledKeepsStandardOutputWithoutTouchingTheFile)
{
    const std::string path = TempPath("unused.txt");
    unsetenv("ZARVO_LOG_FILE");
    SetLogFilePath(EngineString(path.c_str()));
    s_Preference = kPlayerLogDisabled;
    SetPlayerLogPreferenceQuery(CurrentPreference);
    ConsoleCapture capture;
    PrintConsole("on the console\n");
    EXPECT_EQ(capture.Stop(), "on the console\n");
    // A nonzero result from access means the file does not exist, so the print did not even create
    // it.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(LogFile, CleanedLogGetsEveryEntryWithoutFileAndLine)
{
    const std::string path = TempPath("cleaned.txt");
    AddCleanedLogFile(nullptr);  // the shell could not open it: nothing is added
    FILE* cleaned = fopen(path.c_str(), "w");
    ASSERT_NE(cleaned, nullptr);
    AddCleanedLogFile(cleaned);
    ConsoleCapture capture;
    LogMessage("first", 0, "f.cpp", 1, kLogModeError, 0, 0);
    LogMessage("second", 4, "f.cpp", 2, kLogModeWarning, 0, 0);
    capture.Stop();
    // Read while the FILE is still open, so this passes only if the entries have already been
    // flushed. The error number is kept, while file and line are left out.
    EXPECT_EQ(ReadFile(path), "first\n\nsecond (Error: 4)\n\n");
    fclose(cleaned);
    std::remove(path.c_str());
}
