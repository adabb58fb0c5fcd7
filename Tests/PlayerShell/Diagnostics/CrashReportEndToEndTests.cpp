// The player on a built game whose script makes the process fault through a
// native call: the crash report folder appears beside the game's executable.

#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// Logs first and faults on the second Update, so the log line is there to be found after the
// crash. Signal 11 is SIGSEGV on Linux, and the call passes through Fault and the imported raise,
// which puts managed frames on the stack.
constexpr const char* kCrasherSource = R"(using System.Runtime.InteropServices;
using ZarvoEngine;

public class Crasher : MonoBehaviour
{
    [DllImport("libc.so.6")]
    static extern int raise(int signal);

    int frames;

    void Update()
    {
        if (++frames == 2)
        {
            Debug.Log("Crasher raises SIGSEGV");
            Fault();
        }
    }

    void Fault()
    {
        raise(11);
    }
}
)";

// Builds a complete game in a temporary folder before each test: changed scripts and description,
// the player, then the data made by the builder. Run starts that player, and CrashFolders looks
// for the reports it leaves in the same folder.
class CrashReportEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        // The demo game, with the ship's mover swapped for a script that faults.
        const fs::path demo = fs::path(ZARVO_DEMO_DESCRIPTION).parent_path();
        fs::copy(demo / "Scripts", m_Folder / "Scripts");
        fs::copy(demo / "Textures", m_Folder / "Textures");
        WriteTextFile(m_Folder / "Scripts/Crasher.cs", kCrasherSource);
        nlohmann::json game = nlohmann::json::parse(ReadWholeFile(ZARVO_DEMO_DESCRIPTION));
        nlohmann::json& scripts = game["scripts"];
        scripts["assemblies"][0]["sources"].push_back("Scripts/Crasher.cs");
        // Starts from an existing class entry so that the fields not replaced below keep values
        // the builder accepts.
        nlohmann::json crasher = scripts["classes"][0];
        crasher["name"] = "crasherScript";
        crasher["class"] = "Crasher";
        crasher["executionOrder"] = 0;
        scripts["classes"].push_back(crasher);
        // The object refers to its script by the entry's name with "@" in front, so this text must
        // match the name given to the new class entry.
        for (nlohmann::json& object : game["files"][0]["objects"])
            if (object["name"] == "shipMover")
                object["fields"]["m_Script"] = "@crasherScript";
        WriteTextFile(m_Folder / "game.json", game.dump(2));

        // The player's name and the data folder's name belong together: "Crashing" goes with
        // "Crashing_Data", which the builder fills below.
        m_Player = PlacePlayer(m_Folder, "Crashing");
        const std::string builderLog = m_Folder / "builder.txt";
        const pid_t builder = fork();
        if (builder == 0)
        {
            // Both output streams of the builder go to one file, which the assertion below prints
            // if the build fails.
            freopen(builderLog.c_str(), "w", stdout);
            dup2(1, 2);
            execl(ZARVO_DATA_BUILDER, ZARVO_DATA_BUILDER, "build", (m_Folder / "game.json").c_str(),
                  (m_Folder / "Crashing_Data").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl could not start the builder. _exit leaves without running the
            // test process's exit handlers or flushing its copied buffers, and 127 makes the
            // status check fail.
            _exit(127);
        }
        int status = 0;
        // The data must be finished before a test starts the player on it.
        waitpid(builder, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(builderLog);
        // Run names this file in LSAN_OPTIONS, so leaks reported from the Mono library do not
        // count against the player.
        WriteTextFile(m_Folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    }

    PlayerRun Run(const std::vector<std::string>& arguments)
    {
        return RunPlayer(m_Player, arguments,
                         {{"ZARVO_DEMO_QUIT_FRAME", "0"},
                          {"ASAN_OPTIONS", kFaultingChildSanitizerOptions},
                          {"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")}});
    }

    std::vector<fs::path> CrashFolders() const
    {
        // Looks at direct children only and keeps directories whose name begins with "Crash_".
        // Their order is unspecified, so the tests first require exactly one.
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(m_Folder.Path()))
            if (entry.is_directory() && entry.path().filename().string().rfind("Crash_", 0) == 0)
                folders.push_back(entry.path());
        return folders;
    }

    TempFolder m_Folder;
    std::string m_Player;
};
} // namespace

TEST_F(CrashReportEndToEnd, AScriptFaultingThroughANativeCallLeavesTheReport)
{
    const PlayerRun run = Run({"-batchmode"});
    const std::string log = ReadWholeFile(m_Folder / "Crashing_Data/output_log.txt");
    const std::vector<fs::path> folders = CrashFolders();
    // Stops the test here if the count is wrong, since folders[0] is used below.
    ASSERT_EQ(folders.size(), 1u) << run.out << run.err << log;
    EXPECT_NE(log.find("Crasher raises SIGSEGV"), std::string::npos) << log;
    // The copied log is the one the player wrote, up to the crash.
    EXPECT_NE(ReadWholeFile(folders[0] / "output_log.txt").find("Crasher raises SIGSEGV"), std::string::npos);
    EXPECT_TRUE(fs::exists(folders[0] / "error.log"));
    EXPECT_TRUE(fs::exists(folders[0] / "crash.dmp"));
    // The script's frames are compiled code the runtime names.
    EXPECT_NE(log.find("(Mono JIT code): (filename not available): "), std::string::npos) << log;
    // The imported method's own frame, showing that the stack was followed from the native call
    // back into the script.
    EXPECT_NE(log.find("Crasher:raise"), std::string::npos) << log;
    // Standard error is the log here: the message is in it, once.
    const size_t oops = log.find("Oops!\nThe game crashed.\nThe crash report folder named \"" +
                                 folders[0].filename().string() + "\" next to game executable.");
    EXPECT_NE(oops, std::string::npos) << log;
    // The search resumes one character after the first hit, so any second message would be found.
    EXPECT_EQ(log.find("Oops!", oops + 1), std::string::npos) << log;
}

TEST_F(CrashReportEndToEnd, SilentCrashesShowNoMessage)
{
    const PlayerRun run = Run({"-batchmode", "-silent-crashes"});
    const std::string log = ReadWholeFile(m_Folder / "Crashing_Data/output_log.txt");
    ASSERT_EQ(CrashFolders().size(), 1u) << run.out << run.err << log;
    // The option silences only the message: the report folder and this heading in the log are
    // still produced.
    EXPECT_NE(log.find("**** Crash! ****"), std::string::npos) << log;
    // The log and both streams are joined, so the message may not turn up in any of them.
    EXPECT_EQ((log + run.out + run.err).find("Oops!"), std::string::npos) << log;
    // Ended as the fault's own signal ends a process, in the shell's terms.
    EXPECT_TRUE((run.exited && run.exitCode == 128 + SIGSEGV) || run.signalNumber == SIGSEGV)
        << run.exited << " " << run.exitCode << " " << run.signalNumber;
}
