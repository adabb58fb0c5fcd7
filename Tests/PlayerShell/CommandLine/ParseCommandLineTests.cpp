/*
 * Runs ParseCommandLine over hand-made argument lists and checks the process-wide state it leaves:
 * the settings struct, batch mode, dialog suppression, the single-instance guard and the cleaned
 * log file. The tests go through Parse, which puts the settings struct back to its defaults, has
 * Keep build an argument array and passes that on. Parse itself resets nothing but that struct, so
 * a guard made by one call is still there for the next check, and the order of calls within a test
 * matters.
 */
#include "Runtime/PlayerShell/CommandLine/ParseCommandLine.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Arguments that outlive the parse, as the process's own do.
const char* const* Keep(const std::vector<std::string>& arguments)
{
    // Static, so the strings and the pointers to them stay valid after the return. The next call
    // refills both, which ends the life of the array handed out before.
    static std::vector<std::string> storage;
    static std::vector<const char*> pointers;
    storage = arguments;
    // The program path takes slot 0, which is why Parse passes size() + 1 as the count.
    storage.insert(storage.begin(), "/opt/game/Game");
    pointers.clear();
    // Pointers are taken only once storage has its final contents: the insert above moves strings,
    // and a pointer taken earlier could dangle.
    for (const std::string& argument : storage)
        pointers.push_back(argument.c_str());
    return pointers.data();
}

bool Parse(const std::vector<std::string>& arguments)
{
    // Without this reset a value from an earlier parse would pass for one read now, and the -1
    // expectations below would depend on test order.
    GetPlayerCommandLineSettings() = PlayerCommandLineSettings();
    return ParseCommandLine(static_cast<int>(arguments.size() + 1), Keep(arguments));
}

} // namespace

TEST(ParseCommandLine, KeepsScreenValuesOnlyWithinTheirBounds)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int width, height, quality;
    };
    // An expected -1 is the default left in place because the value was refused or absent. The
    // first two rows straddle the lower bounds: 299, 199 and 0 are refused, while 300, 200 and 1
    // are taken.
    const Case cases[] = {
        {{"-screen-width", "299", "-screen-height", "199", "-screen-quality", "0"}, -1, -1, -1},
        {{"-screen-width", "300", "-screen-height", "200", "-screen-quality", "1"}, 300, 200, 1},
        {{"-screen-width", "1920px", "-screen-height", "abc"}, 1920, -1, -1},  // leading digits only
        {{"-screen-width", "-screen-height", "768"}, -1, 768, -1},            // a value never begins with "-"
        {{"-screen-width", "640", "-screen-width", "800"}, 640, -1, -1},      // the first occurrence counts
    };
    for (const Case& c : cases)
    {
        // Every row has at least two arguments, so both indexes exist.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        EXPECT_TRUE(Parse(c.arguments));
        const PlayerCommandLineSettings& settings = GetPlayerCommandLineSettings();
        EXPECT_EQ(settings.screenWidth, c.width);
        EXPECT_EQ(settings.screenHeight, c.height);
        EXPECT_EQ(settings.screenQuality, c.quality);
    }
}

TEST(ParseCommandLine, ReadsMonitorAdapterPopupAndDialogOptions)
{
    ASSERT_TRUE(Parse({"-monitor", "1", "-adapter", "2", "-popupwindow"}));
    PlayerCommandLineSettings settings = GetPlayerCommandLineSettings();
    // The option counts monitors from 1 and the setting from 0, so "1" is stored as 0. The adapter
    // number is stored unchanged, in both adapter fields.
    EXPECT_EQ(settings.monitorIndex, 0);
    EXPECT_EQ(settings.d3d9Adapter, 2);
    EXPECT_EQ(settings.d3d11Adapter, 2);
    EXPECT_TRUE(settings.popupWindow);
    EXPECT_FALSE(AreDialogsSuppressed());
    EXPECT_FALSE(GetPlayerState().batchMode);

    // Without a value the monitor is 0 - 1, the same as no option.
    ASSERT_TRUE(Parse({"-monitor", "-silent-crashes", "-batchmode"}));
    // settings is a copy, so it has to be fetched again after the second parse.
    settings = GetPlayerCommandLineSettings();
    EXPECT_EQ(settings.monitorIndex, -1);
    EXPECT_EQ(settings.d3d9Adapter, 0);
    EXPECT_FALSE(settings.popupWindow);
    EXPECT_TRUE(AreDialogsSuppressed());
    EXPECT_TRUE(GetPlayerState().batchMode);
}

TEST(ParseCommandLine, MonitorValuesBelowOneNameNoMonitor)
{
    // A value may begin with a blank, and then with a sign; the smallest int
    // once had one subtracted from it.
    for (const char* value : {" -9999999999", " -3", "0", "abc"})
    {
        ASSERT_TRUE(Parse({"-monitor", value}));
        EXPECT_EQ(GetPlayerCommandLineSettings().monitorIndex, -1) << value;
    }
    // Too large for an int, the value is held at 2147483647 before one is subtracted, giving
    // 2147483646.
    ASSERT_TRUE(Parse({"-monitor", "99999999999"}));
    EXPECT_EQ(GetPlayerCommandLineSettings().monitorIndex, 2147483646);
}

TEST(ParseCommandLine, SingleInstanceOptionTakesTheInstanceLock)
{
    // A lock folder of this test's own: nobody else holds this name's lock, and the player goes on.
    TempFolder runtime;
    // Set before the parse, because the lock is taken while the option is being handled.
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // Option names are matched by case: this spelling parses without error but makes no guard. It
    // has to come first, as the guard made by the right spelling would remain and hide the
    // difference.
    EXPECT_TRUE(Parse({"-Single-Instance"}));
    EXPECT_EQ(GetSingleInstanceGuard(), nullptr);
    EXPECT_TRUE(Parse({"-single-instance"}));
    ASSERT_NE(GetSingleInstanceGuard(), nullptr);
    EXPECT_EQ(GetSingleInstanceGuard()->GetName(), GetSingleInstanceName(GetExecutablePath()));
}

TEST(ParseCommandLine, CleanedLogFileReceivesEveryLogEntry)
{
    TempFolder folder;
    ASSERT_TRUE(Parse({"-cleanedLogFile", folder / "clean.txt"}));
    ErrorString("first entry");
    LogString("second entry");
    // Read while the process is still logging, so entries have to reach the file as they are
    // written and not at exit.
    const std::string text = ReadWholeFile(folder / "clean.txt");
    EXPECT_NE(text.find("first entry"), std::string::npos) << text;
    EXPECT_NE(text.find("second entry"), std::string::npos) << text;
    // No file and no crash when it cannot be opened.
    EXPECT_TRUE(Parse({"-cleanedLogFile", folder / "missing/clean.txt"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing/clean.txt"));
}
