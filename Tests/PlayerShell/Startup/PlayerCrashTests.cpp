/*
 * Checks what the player does with a crash and with a shutdown. The crash callback must put the
 * log file chosen at start-up into the report folder, the exception path must write a stack trace
 * and hand the exception to an installed handler, and shutdown must ask for the quit only once.
 * The callback takes no log path, so its tests first set the command line and call
 * SetupPlayerLogFile. The exception tests go through InChildProcess and plant a handler in the
 * shared player state, which they clear before that handler goes out of scope.
 */
#include "Runtime/PlayerShell/Startup/PlayerCrash.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandlerInterface.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include "Tests/TestSupport/InChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
// A crash handler as the crash-handler module provides one: installed or not,
// and what it answered for which exception.
class RecordingCrashHandler : public CrashHandlerInterface
{
public:
    void SetUserCallback(CrashHandlerCallback) override {}
    void SetNoDialog(bool) override {}
    bool Install() override { return installed = true; }
    // The assignment yields false, so the negation reports success while the flag is cleared.
    bool Uninstall() override { return !(installed = false); }
    bool IsInstalled() const override { return installed; }
    void AddFile(const char*, const char*) override {}
    LONG ProcessException(EXCEPTION_POINTERS* exception) override
    {
        seen = exception;
        // Differs from the 0 that ProcessInternalCrash returns when it passes nothing on, so a
        // test can tell that this answer came from the handler.
        return EXCEPTION_EXECUTE_HANDLER;
    }

    bool installed = false;
    // Stays null until ProcessException runs, so null proves that the handler was passed over.
    EXCEPTION_POINTERS* seen = nullptr;
};
} // namespace

TEST(PlayerCrashCallback, CopiesTheLogFileInUseIntoTheReport)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "Game_Data");
    std::filesystem::create_directories(folder / "Crash_2024-01-02_030405");
    WriteTextFile(folder / "Game_Data/output_log.txt", "a log from another run\n");
    WriteTextFile(folder / "Crash_2024-01-02_030405/output_log.txt", "to be replaced\n");

    // The log went elsewhere this run: the report must hold that one.
    const std::string custom = folder / "custom.log";
    // Static, so the argument pointers stay valid after the test has returned.
    static std::string s_Arguments[3];
    s_Arguments[0] = "Game";
    s_Arguments[1] = "-logfile";
    s_Arguments[2] = custom;
    static const char* s_Argv[3];
    // The pointers are taken only once all three strings hold their final text; a later assignment
    // could move a buffer and leave its pointer dangling.
    for (int i = 0; i < 3; ++i)
        s_Argv[i] = s_Arguments[i].c_str();
    SetupArgv(3, s_Argv);
    // Five bytes to begin with, so the size of 0 below shows that the set-up emptied the file.
    WriteTextFile(custom, "stale");
    EXPECT_EQ(SetupPlayerLogFile(folder.Engine("Game_Data")), EngineString(custom.c_str()));
    EXPECT_EQ(std::filesystem::file_size(custom), 0u);  // every run starts a fresh log
    WriteTextFile(custom, "this run's log\n");
    ReleaseLogFileClaim();

    ConsoleCapture capture;
    // The crash handler names its folder the Windows way.
    const std::string crashFolder = folder.Path() + "\\Crash_2024-01-02_030405\\";
    PlayerCrashCallback(crashFolder.c_str());
    EXPECT_EQ(capture.Stop(), "**** Crash! ****\n");
    // The log in Game_Data and the older copy in the report hold other text, so only custom.log
    // copied over the old one passes.
    EXPECT_EQ(ReadWholeFile(folder / "Crash_2024-01-02_030405/output_log.txt"), "this run's log\n");
}

TEST(PlayerCrashCallback, CopiesNothingWithoutALogFile)
{
    TempFolder folder;
    // A callback that fell back on a log in the data folder would find this one to copy.
    WriteTextFile(folder / "output_log.txt", "a log from another run\n");
    std::filesystem::create_directories(folder / "Crash");
    static const char* const argv[] = {"Game", "-nolog"};
    SetupArgv(2, argv);
    EXPECT_EQ(SetupPlayerLogFile(folder.Engine()), "");
    EXPECT_TRUE(std::filesystem::exists(folder / "output_log.txt"));

    ConsoleCapture capture;
    PlayerCrashCallback((folder / "Crash").c_str());
    capture.Stop();
    EXPECT_FALSE(std::filesystem::exists(folder / "Crash/output_log.txt"));
}

TEST(ProcessInternalCrash, PassesTheCrashOnOnceAndSurvivesReentry)
{
    // The first call changes what later calls do, so the test must not share its process with
    // other crash tests.
    InChildProcess([&] {
        RecordingCrashHandler handler;
        GetPlayerState().crashHandler = &handler;
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        CONTEXT context = {};
        EXCEPTION_POINTERS pointers = {&record, &context};

        // Not installed: the search goes on.
        ConsoleCapture capture;
        EXPECT_EQ(ProcessInternalCrash(&pointers, true), 0);
        std::string console = capture.Stop();
        // Without a signal's context the stack is the caller's own.
        EXPECT_EQ(console.rfind("Crash!!!\n\n========== OUTPUTING STACK TRACE ==================\n\n", 0), 0u) << console;
        EXPECT_NE(console.find("PlayerCrashTests.cpp"), std::string::npos) << console;
        EXPECT_NE(console.find("\n========== END OF STACKTRACE ===========\n\n"), std::string::npos) << console;
        EXPECT_EQ(handler.seen, nullptr);

        // A second entry (a crash inside the crash path) only says so; later ones stay silent.
        handler.Install();
        ConsoleCapture capture2;
        EXPECT_EQ(ProcessInternalCrash(&pointers, true), 0);
        EXPECT_EQ(ProcessInternalCrash(&pointers, true), 0);
        console = capture2.Stop();
        // The exact comparison covers both calls: one message from the first, nothing from the
        // second.
        EXPECT_EQ(console, "Crash in winutils::ProcessInternalCrash(PEXCEPTION_POINTERS pExInfo)");
        EXPECT_EQ(handler.seen, nullptr);
        GetPlayerState().crashHandler = nullptr;
    });
}

TEST(ProcessInternalCrash, HandsTheExceptionToTheInstalledHandler)
{
    InChildProcess([&] {
        RecordingCrashHandler handler;
        handler.Install();
        GetPlayerState().crashHandler = &handler;
        EXCEPTION_RECORD record = {};
        CONTEXT context = {};
        EXCEPTION_POINTERS pointers = {&record, &context};
        ConsoleCapture capture;
        EXPECT_EQ(PlayerUnhandledExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
        EXPECT_EQ(capture.Stop().rfind("Crash!!!\n", 0), 0u);
        EXPECT_EQ(handler.seen, &pointers);
        // The handler lives on this lambda's stack, so the shared pointer must not outlast it.
        GetPlayerState().crashHandler = nullptr;
    });
}

TEST(PlayerShutdown, NegotiatesTheQuitOnce)
{
    GetPlayerState().running = true;
    PlayerShutdown();
    EXPECT_TRUE(GetPlayerState().quitRequested);
    // A second shutdown finds the quit settled.
    GetPlayerState().quitRequested = false;
    // The flag was cleared by hand just before, so it stays false only if this call makes no new
    // request.
    PlayerShutdown();
    EXPECT_FALSE(GetPlayerState().quitRequested);
    EXPECT_TRUE(GetPlayerState().shutDown);
    EXPECT_FALSE(GetPlayerState().running);
}
