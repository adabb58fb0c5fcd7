// The real player started on folders laid out here: finding the data folder,
// the fatal start-up path, the command line and the choice of the log file.

#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tests/TestSupport/GtkLeakSuppressions.h"
#include "Tests/TestSupport/XvfbDisplay.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace
{
// Holds a Windows line break, as standard output repeats it. The dialog's copy on standard error
// has a plain newline instead, so the dialog test spells that text out separately.
const char* const kNoDataFolderText = "There should be 'Game_Data'\r\nfolder next to the executable";

// Without the main data file the folder exists but must not be accepted as a data folder. The file
// may be empty: its presence is enough for the search.
void MakeFolder(const std::string& path, bool withMainData)
{
    std::filesystem::create_directories(path);
    if (withMainData)
        WriteTextFile(path + "/mainData", "");
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A main data file with only the settings the start cannot do without.
::testing::AssertionResult WriteSmallestMainData(const std::string& path)
{
    databuilder::DataBuilder builder;
    builder.AddFile("mainData");
    // The class name serves as the object's name too, and the empty JSON object sets no field
    // explicitly.
    for (const char* manager : {"PlayerSettings", "InputManager", "BuildSettings", "GraphicsSettings", "QualitySettings"})
        builder.AddObject("mainData", manager, manager, nlohmann::json::object());
    // Returning an AssertionResult lets the caller's ASSERT_TRUE print the builder's own error
    // text.
    if (!builder.WriteFile("mainData", path))
        return ::testing::AssertionFailure() << builder.GetErrorText();
    return ::testing::AssertionSuccess();
}
} // namespace

// All of these runs end with exit code 1, since no layout holds a scripting runtime. The layouts
// are told apart by how far start-up came: a found folder leads on to the runtime error, a missing
// one stops the start earlier.
TEST(PlayerStartup, FindsTheDataFolderBesideTheExecutable)
{
    struct Case
    {
        const char* name;
        // Two pairs: whether the folder is made, and whether it gets a mainData file. The second
        // flag of a pair has no effect when the first is false.
        bool gameData, gameDataMain, data, dataMain;
        const char* expected;  // null: none
    };
    const Case cases[] = {
        {"named folder", true, true, false, false, "Game_Data"},
        {"plain Data folder", false, false, true, true, "Data"},
        {"named folder wins", true, true, true, true, "Game_Data"},
        {"named folder without mainData", true, false, true, true, "Data"},
        {"Data without mainData", false, false, true, false, nullptr},
        {"neither", false, false, false, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a data folder made for one layout cannot be found by the
        // next.
        TempFolder folder;
        const std::string game = PlacePlayer(folder, "Game");
        if (c.gameData)
            MakeFolder(folder / "Game_Data", c.gameDataMain);
        if (c.data)
            MakeFolder(folder / "Data", c.dataMain);

        const PlayerRun run = RunPlayer(game, {"-no-dialogs"});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 1);
        if (c.expected)
        {
            // The newline ends the path, so a folder whose name merely begins with the expected
            // one does not pass.
            EXPECT_TRUE(Contains(run.out, "Data folder: " + (folder / c.expected) + "\n")) << run.out;
            // The next step needs the scripting runtime, which this folder lacks.
            EXPECT_TRUE(Contains(run.out, "Error: Failed to load mono")) << run.out;
            EXPECT_FALSE(Contains(run.out, "Data folder not found")) << run.out;
        }
        else
        {
            EXPECT_TRUE(Contains(run.out, std::string(kNoDataFolderText) + "\n")) << run.out;
            EXPECT_TRUE(Contains(run.out, "Error: Data folder not found")) << run.out;
            // The colon matters: "Data folder not found" is expected in this output, and only the
            // line that reports a found folder is ruled out.
            EXPECT_FALSE(Contains(run.out, "Data folder: ")) << run.out;
        }
    }
}

// Start-up fails in the same way in each case, with nothing beside the executable; only the way
// the failure is shown may differ.
TEST(PlayerStartup, MissingDataFolderShowsTheDialogUnlessDialogsAreOff)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool dialog;
    };
    // The last row differs from a real option only in its capitals. Options match by exact case,
    // so it switches nothing off and the dialog still appears.
    const Case cases[] = {
        {{}, true},
        {{"-no-dialogs"}, false},
        {{"-silent-crashes"}, false},
        {{"-batchmode"}, false},
        {{"-No-Dialogs"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.empty() ? std::string("no options") : c.arguments[0]);
        TempFolder folder;
        const PlayerRun run = RunPlayer(PlacePlayer(folder, "Game"), c.arguments);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 1);
        // The log has the box's text either way.
        EXPECT_TRUE(Contains(run.out, std::string("Error: Data folder not found\nDetails:\n") + kNoDataFolderText))
            << run.out;
        // The match stops after the title because the heading can go on, for instance with "(shown
        // on the display)".
        const bool dialogShown = Contains(run.err, "==== Dialog \"Error\"");
        EXPECT_EQ(dialogShown, c.dialog) << run.err;
        // Turning the dialog off must not hide the reason: standard error then carries the plain
        // error line in place of the box's text.
        if (c.dialog)
            EXPECT_TRUE(Contains(run.err, std::string("Data folder not found\nDetails:\n") +
                                              "There should be 'Game_Data'\nfolder next to the executable\n"))
                << run.err;
        else
            EXPECT_TRUE(Contains(run.err, "Error: Data folder not found")) << run.err;
    }
}

// The extension ".x86_64" is dropped and the space is kept, so "My Game.x86_64" looks for "My
// Game_Data". The first run finds no folder and shows the name in its message; the second finds
// the folder by that same name.
TEST(PlayerStartup, NamesTheDataFolderAfterTheExecutableWithoutItsExtension)
{
    TempFolder folder;
    const PlayerRun run = RunPlayer(PlacePlayer(folder, "My Game.x86_64"), {"-no-dialogs"});
    EXPECT_TRUE(Contains(run.out, "There should be 'My Game_Data'\r\nfolder")) << run.out;

    MakeFolder(folder / "My Game_Data", true);
    // Uses the executable placed for the first run; only the data folder is new.
    const PlayerRun found = RunPlayer(folder / "My Game.x86_64", {"-no-dialogs"});
    EXPECT_TRUE(Contains(found.out, "Data folder: " + (folder / "My Game_Data"))) << found.out;
}

// There is no data folder, so each run fails, but the summary of the command line is logged all
// the same and shows how the options were read.
TEST(PlayerStartup, ReadsItsOwnOptionsCaseSensitively)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* summary;
    };
    // The rows probe both sides of the limits: width 299 falls back to the default and 300 is
    // kept, height 199 falls back and 200 is kept, quality 0 falls back and 1 is kept. An option
    // that falls back leaves the others in force, as the second row shows with width 300 beside
    // height 199.
    const Case cases[] = {
        {{"-screen-width", "299"},
         "batch mode off, screen width default, screen height default, screen quality default, monitor default"},
        {{"-screen-width", "300", "-screen-height", "199"},
         "batch mode off, screen width 300, screen height default, screen quality default, monitor default"},
        {{"-screen-height", "200", "-screen-quality", "0"},
         "batch mode off, screen width default, screen height 200, screen quality default, monitor default"},
        {{"-screen-quality", "1", "-monitor", "2"},
         "batch mode off, screen width default, screen height default, screen quality 1, monitor 2"},
        {{"-BatchMode"}, "batch mode off,"},
        {{"-batchmode"}, "batch mode on,"},
        // A value never begins with "-".
        {{"-screen-width", "-300"}, "batch mode off, screen width default,"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[0]);
        TempFolder folder;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("-no-dialogs");
        const PlayerRun run = RunPlayer(PlacePlayer(folder, "Game"), arguments);
        EXPECT_EQ(run.exitCode, 1);
        // Rows whose text ends in a comma check only the start of the summary; the rest spell it
        // out in full.
        EXPECT_TRUE(Contains(run.out, std::string("Command line: ") + c.summary)) << run.out;
    }

    TempFolder folder;
    // A rejected value must also be named in the log together with its limit, so that falling back
    // to the default does not go unnoticed.
    const PlayerRun ignored = RunPlayer(PlacePlayer(folder, "Game"), {"-screen-width", "299", "-no-dialogs"});
    EXPECT_TRUE(Contains(ignored.out, "Ignoring -screen-width 299: the value must be 300 or more.")) << ignored.out;
}

// Three old logs lie ready before each run, and the one that loses its old text is the one the
// player chose. The runs fail later for want of a scripting runtime, by which time the log has
// been chosen.
TEST(PlayerStartup, ChoosesTheLogFileAndStartsItAfresh)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;  // "$custom" stands for the custom log's path
        bool environment;                    // ZARVO_LOG_FILE names env.txt
        const char* emptied;                 // the one old log started afresh (null: all stay)
        const char* error;                   // what standard error says of the log, or null
    };
    // Together the rows fix the precedence: -nolog beats the environment variable, that beats
    // -logfile, and the default in the data folder comes last. In "logfile then nolog" the second
    // word is read as an option of its own and not as the log's path.
    const Case cases[] = {
        {"default", {}, false, "Game_Data/output_log.txt", nullptr},
        {"logfile", {"-logfile", "$custom"}, false, "custom.txt", nullptr},
        {"logfile without a value", {"-logfile"}, false, "Game_Data/output_log.txt", nullptr},
        {"logfile then nolog", {"-logfile", "-nolog"}, false, nullptr, nullptr},
        {"nolog", {"-nolog"}, false, nullptr, nullptr},
        {"environment", {}, true, "env.txt", nullptr},
        {"environment over logfile", {"-logfile", "$custom"}, true, "env.txt", nullptr},
        {"nolog despite environment", {"-nolog"}, true, nullptr, nullptr},
        {"options are case-sensitive", {"-NoLog"}, false, "Game_Data/output_log.txt", nullptr},
        {"logfile in a missing folder", {"-logfile", "$missing"}, false, nullptr,
         "missing/log.txt' cannot be created: its folder does not exist; the log goes to standard output."},
    };
    const char* const oldLogs[] = {"Game_Data/output_log.txt", "custom.txt", "env.txt"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string game = PlacePlayer(folder, "Game");
        MakeFolder(folder / "Game_Data", true);
        for (const char* log : oldLogs)
            WriteTextFile(folder / log, "old run\n");

        std::vector<std::string> arguments;
        // The placeholders are replaced here because each case has its own temporary folder, whose
        // path is not known when the table is written. "$missing" becomes a path in a folder that
        // is not created, which provokes the error text of the last row.
        for (const std::string& argument : c.arguments)
            arguments.push_back(argument == "$custom" ? folder / "custom.txt"
                                                      : (argument == "$missing" ? folder / "missing/log.txt" : argument));
        // Comes last, so a bare -logfile is followed by another option. A value does not begin
        // with "-", so the player does not take this word for a path and uses the default log.
        arguments.push_back("-no-dialogs");
        EnvironmentList environment;
        if (c.environment)
            environment.push_back({"ZARVO_LOG_FILE", folder / "env.txt"});

        const PlayerRun run = RunPlayer(game, arguments, environment);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (const char* log : oldLogs)
        {
            // The null test must come first, since building a std::string from a null pointer is
            // undefined. With null no log counts as fresh, so all three must keep their old text.
            const bool fresh = c.emptied && std::string(c.emptied) == log;
            EXPECT_EQ(Contains(ReadWholeFile(folder / log), "old run"), !fresh) << log;
        }
        // The second check looks for the bare letters "log", which the word "Dialog" contains as
        // well. It therefore relies on -no-dialogs, which keeps the dialog's heading out of
        // standard error.
        if (c.error)
            EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
        else
            EXPECT_FALSE(Contains(run.err, "log")) << run.err;
    }
}

// Works on one folder in two stages. With an empty main data file and no scripting runtime the
// start must fail; once the runtime and a readable main data file are added, the same executable
// must come up and keep running.
TEST(PlayerStartup, LoadsTheScriptingRuntimeAndTheManagersAndRunsWindowedOnTheOpenGLDevice)
{
    TempFolder folder;
    const std::string game = PlacePlayer(folder, "Game");
    MakeFolder(folder / "Game_Data", true);

    // With dialogs or without, a fatal error's reason reaches standard error as
    // well as the log (here: the folder has no scripting runtime yet).
    for (const char* dialogs : {"-no-dialogs", "-dialogs-shown"})
    {
        SCOPED_TRACE(dialogs);
        const PlayerRun run = RunPlayer(game, {dialogs});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, "Failed to load mono\nDetails:\nUnable to load mono library")) << run.err;
    }

    std::string error;
    ASSERT_TRUE(BuildMonoFolder(folder / "Game_Data", &error)) << error;
    // Replaces the empty file from above, which was enough for finding the folder but holds none
    // of the settings that engine initialisation reads.
    ASSERT_TRUE(WriteSmallestMainData(folder / "Game_Data/mainData"));
    // The runtime never frees some of its own blocks before the process ends.
    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");

    // Engine initialisation reads the main data and makes every other global
    // manager from code; with no display the OpenGL device draws the
    // (headless) window into an off-screen surface. The empty game never
    // quits: the run ends once all of that was logged.
    const char* const expected[] = {"Loading manager failed, creating from code 11\n", "Begin MonoManager ReloadAssembly",
                                    "made OpenGL (kind 0)\n", "drawing into an off-screen surface\n"};
    const std::string logPath = folder / "Game_Data/output_log.txt";
    const PlayerRun run = RunPlayerUntil(
        game, {"-no-dialogs"}, {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}}, [&](const PlayerRun& sofar) {
            // The expected lines may stand on standard output or in the log file, so both are
            // searched as one text.
            const std::string log = sofar.out + ReadWholeFile(logPath);
            // All four lines must be there before the run may end; their order is not checked.
            for (const char* line : expected)
                if (!Contains(log, line))
                    return false;
            return true;
        });
    // The game does not quit by itself, so success means that the helper stopped it and not that
    // it exited.
    EXPECT_TRUE(run.stopped) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out, "Failed to load mono")) << run.out;
    // Read again after the end, so the checks for unwanted lines also cover what was logged after
    // the condition was met.
    const std::string log = run.out + ReadWholeFile(logPath);
    for (const char* line : expected)
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(Contains(log, "Failed to initialize OpenGL")) << log;
    // Nothing failed that the log says failed: no Direct3D device was tried,
    // and the off-screen surface took the size asked for without a switch.
    for (const char* line : {"D3D", "Direct3D", "desktop: 0x0", "Switching to resolution"})
        EXPECT_FALSE(Contains(log, line)) << line << "\n" << log;
}

TEST(PlayerStartup, AFailedStartShowsTheErrorBoxOnTheDisplayAndExitsAfterOK)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.Running());
    TempFolder folder;
    const std::string game = PlacePlayer(folder, "Game");
    MakeFolder(folder / "Game_Data", true);  // no scripting runtime: start-up fails
    // The box is drawn by GTK, so its suppressions are needed here and not those for the scripting
    // runtime, which this run does not load.
    WriteTextFile(folder / "lsan.supp", kGtkLeakSuppressions);

    // The user reads the box, then presses Return on its OK button.
    int answered = -1;
    // RunPlayer returns only when the player has ended, and the player waits for the box to be
    // answered, so the key press has to come from a second thread.
    std::thread user([&] {
        // The search waits for a visible window titled exactly "Error" and gives it the focus. The
        // "&&" sends the key only if that worked; if no box appears, timeout ends the wait and the
        // command returns a non-zero status, which the check on the answer reports.
        const std::string command = "DISPLAY=" + display.Name() + " timeout " +
                                    std::to_string(kPlayerRunLimitSeconds) +
                                    " xdotool search --sync --onlyvisible --name '^Error$' "
                                    "windowfocus --sync >/dev/null 2>&1 && DISPLAY=" + display.Name() +
                                    " xdotool key Return";
        answered = system(command.c_str());
    });
    const PlayerRun run = RunPlayer(game, {}, {{"DISPLAY", display.Name()},
                                               {"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}});
    // The join must come before the answer is read, and before any ASSERT: a failed one returns
    // from the test, and destroying a thread that is still joinable terminates the process.
    user.join();
    EXPECT_EQ(answered, 0);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The words "(shown on the display)" tell a box that really appeared from one that was only
    // written out as text.
    EXPECT_TRUE(Contains(run.err, "==== Dialog \"Error\" (shown on the display) ====\n"
                                  "Failed to load mono\nDetails:\n")) << run.err;
}
