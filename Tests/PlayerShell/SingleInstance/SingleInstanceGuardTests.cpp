/*
 * Checks that a second player of the same executable on the same desktop finds the first, hands
 * its window a message and gives way. The other players are real processes made with fork:
 * RunPlayer runs a short one and returns its exit code, while FirstPlayer keeps one alive.
 * FirstPlayer uses three pipes: one says whether the player runs, one ends it by being closed, and
 * one carries what its window was handed. The fixture sets the runtime folder and display before
 * forking, so the children inherit them.
 */
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"
#include "Tests/TestSupport/Concat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Set only in the forked first player. It is a global because a window procedure has no parameter
// to pass it through.
int g_ReportPipe = -1;

// The first player's window: it writes down what it was handed and answers 1234.
LRESULT RecordingPlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA)
        return PlayerWindowProc(window, message, wParam, lParam);
    const COPYDATASTRUCT* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // Writes number, size and text: "dummy" arrives as "0|6|dummy", the size counting the closing
    // zero that the text leaves out. An empty message is tested for, since 0 - 1 would wrap to a
    // huge length.
    const std::string line = std::to_string(copy->dwData) + "|" + std::to_string(copy->cbData) + "|" +
                             std::string(static_cast<const char*>(copy->lpData), copy->cbData ? copy->cbData - 1 : 0) +
                             "\n";
    if (write(g_ReportPipe, line.data(), line.size()) < 0)
        return 0;
    return 1234;
}

// The player window as the start-up makes it, its messages recorded.
void CreateRecordingPlayerWindow()
{
    // Static, so that it lives on after this function returns, as the window does.
    static TestScreenManager s_Screen;
    RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);
    CreatePlayerWindow();
    // Swapped in only after the window is made, so the messages sent during creation go to the
    // real procedure.
    SetWindowLongPtrW(GetPlayerState().mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingPlayerWindowProc));
}

// Takes the window's messages, as the message loop does, until the pipe closes.
void RunMessagesUntilClosed(int pipe)
{
    for (;;)
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        // Waits at most 5 ms for the pipe before looking for messages again, so another player's
        // message is answered soon. The end of the pipe reads as 0 bytes.
        pollfd entry = {pipe, POLLIN, 0};
        if (poll(&entry, 1, 5) > 0)
        {
            char ignored;
            if (read(pipe, &ignored, 1) <= 0)
                return;
        }
    }
}

// Another player process running body; returns its exit code.
int RunPlayer(const std::function<int()>& body)
{
    const pid_t child = fork();
    // The child must not return into the test. _exit also skips the exit handlers and output
    // buffers it inherited from the test process.
    if (child == 0)
        _exit(body());
    int status = 0;
    // A child that was killed or crashed gives -1, which no exit code can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A player that applies the rule and keeps running (and holding its lock)
// until released or killed; with a window it answers other players.
class FirstPlayer
{
public:
    // True when it found no other player and runs.
    bool Start(bool withWindow, const char* display = nullptr)
    {
        int ready[2], release[2], report[2];
        if (pipe(ready) != 0 || pipe(release) != 0 || pipe(report) != 0)
            return false;
        m_Pid = fork();
        if (m_Pid == 0)
        {
            close(ready[0]);
            // If the child kept its copy of the writing end, the pipe would never read as closed,
            // and Release would wait for ever.
            close(release[1]);
            close(report[0]);
            if (display)
                setenv("DISPLAY", display, 1);
            g_ReportPipe = report[1];
            if (withWindow)
                CreateRecordingPlayerWindow();
            // The window is made before the check and the answer sent after it, so once Start
            // returns the player can be found. A true result means another player was found and
            // this one does not run.
            const char runs = CheckSingleInstance(GetExecutablePath()) ? 'n' : 'y';
            if (write(ready[1], &runs, 1) != 1)
                _exit(2);
            RunMessagesUntilClosed(release[0]);
            _exit(0);
        }
        // With this end left open here, the read below would block for ever if the child died
        // before answering.
        close(ready[1]);
        close(release[0]);
        close(report[1]);
        m_Release = release[1];
        m_Report = report[0];
        char runs = 'n';
        const bool answered = read(ready[0], &runs, 1) == 1;
        close(ready[0]);
        return answered && runs == 'y';
    }
    ~FirstPlayer()
    {
        Release();
        if (m_Report >= 0)
            close(m_Report);
    }

    // What the window was handed since the last call ("" when nothing came within the time).
    std::string Activations(int timeoutMs = 2000)
    {
        std::string text;
        pollfd entry = {m_Report, POLLIN, 0};
        // Waits the whole time for the first bytes, then only 50 ms for more. A test that expects
        // nothing spends the full timeout, so it passes a short one.
        while (poll(&entry, 1, text.empty() ? timeoutMs : 50) > 0)
        {
            char buffer[256];
            const ssize_t got = read(m_Report, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    void Release()
    {
        // Closing the pipe is the signal to stop. A second call does nothing, which the destructor
        // relies on after an explicit Release or Kill.
        if (m_Release >= 0)
        {
            close(m_Release);
            m_Release = -1;
        }
        Reap();
    }
    void Kill()
    {
        // The test for a valid id matters: kill with -1 would signal every process the user is
        // allowed to. SIGKILL leaves the player no chance to clean up.
        if (m_Pid > 0)
            kill(m_Pid, SIGKILL);
        Release();
    }
    pid_t Pid() const { return m_Pid; }

private:
    void Reap()
    {
        if (m_Pid > 0)
        {
            int status;
            // Waiting until the process is gone means that its lock is gone too when Release
            // returns.
            waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
    }

    pid_t m_Pid = -1;
    int m_Release = -1;
    int m_Report = -1;
};

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A runtime folder of its own keeps the test apart from players running on the machine.
        // With WAYLAND_DISPLAY unset, DISPLAY alone tells the desktops apart.
        setenv("XDG_RUNTIME_DIR", m_Runtime.Path().c_str(), 1);
        setenv("DISPLAY", ":77", 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    std::vector<std::string> Sockets() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_Runtime.Path()))
        {
            if (entry.path().extension() == ".sock")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempFolder m_Runtime;
};
} // namespace

TEST(SingleInstanceName, IsTheExecutablesLastThirtyCharactersWithOthersAsDashes)
{
    // The second path has 39 characters, so the first nine, "/home/pla", are dropped. Characters
    // are counted, not bytes: the accented letter takes two bytes but becomes one dash.
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Games\\My Game.exe", "C--Games-My-Game-exe"},
        {"/home/player/games/Space Game/SpaceGame", "yer-games-Space-Game-SpaceGame"},
        {"/opt/zarvo/very/long/folder/names/Player", "-very-long-folder-names-Player"},
        {"/\xC3\xA9/a", "---a"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSingleInstanceName(c.path), c.name) << c.path;
}

TEST(SingleInstanceName, TheIdentityMessageIsTheSameInEveryProcessAndAnsweredOnlyForItself)
{
    SingleInstanceGuard guard("Game");
    const UINT identity = guard.GetIdentityMessage();
    // Windows gives message numbers registered by name from this range, and the same name gets the
    // same number in every process.
    EXPECT_GE(identity, 0xC000u);
    EXPECT_LE(identity, 0xFFFFu);
    EXPECT_EQ(SingleInstanceGuard("Game").GetIdentityMessage(), identity);
    EXPECT_EQ(RunPlayer([identity] { return SingleInstanceGuard("Game").GetIdentityMessage() == identity ? 0 : 1; }),
              0);
    // The answer is the number itself, so the asker can tell a window of the same game from
    // others, which answer 0.
    EXPECT_EQ(guard.HandleIdentityMessage(identity), static_cast<LRESULT>(identity));
    EXPECT_EQ(guard.HandleIdentityMessage(identity + 1), 0);
    EXPECT_EQ(guard.HandleIdentityMessage(0x0010), 0);
}

TEST_F(SingleInstanceTest, ASecondPlayerOfTheSameExecutableFindsAndActivatesTheFirst)
{
    // In these tests a child's exit code of 10 means that it gave way and 20 that it runs.
    FirstPlayer first;
    ASSERT_TRUE(first.Start(true));

    // "-single-instance": the second player brings the first forward and steps aside.
    EXPECT_EQ(RunPlayer([] { return ShouldExitForSingleInstance(true, GetExecutablePath()) ? 10 : 20; }), 10);
    EXPECT_EQ(first.Activations(), "0|6|dummy\n");

    // The guard's own steps, and the window's answer.
    EXPECT_EQ(RunPlayer([] {
                  SingleInstanceGuard guard(GetSingleInstanceName(GetExecutablePath()).c_str());
                  if (!guard.IsAnotherInstanceRunning() || !guard.FindOtherInstanceWindow())
                      return 1;
                  return guard.ActivateOtherInstance("hello") == 1234 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(first.Activations(), "0|6|hello\n");

    // Without the rule nothing is checked; another executable is another player.
    EXPECT_EQ(RunPlayer([] { return ShouldExitForSingleInstance(false, GetExecutablePath()) ? 10 : 20; }), 20);
    EXPECT_EQ(RunPlayer([] { return ShouldExitForSingleInstance(true, "/opt/other/Player") ? 10 : 20; }), 20);
    EXPECT_EQ(first.Activations(300), "");

    // With the first one gone the next player runs.
    first.Release();
    EXPECT_EQ(RunPlayer([] { return ShouldExitForSingleInstance(true, GetExecutablePath()) ? 10 : 20; }), 20);
}

TEST_F(SingleInstanceTest, AFirstPlayerWithoutAWindowYetIsNotFoundAndTheSecondRuns)
{
    FirstPlayer first;
    ASSERT_TRUE(first.Start(false));
    EXPECT_EQ(RunPlayer([] {
                  SingleInstanceGuard guard(GetSingleInstanceName(GetExecutablePath()).c_str());
                  if (!guard.IsAnotherInstanceRunning())
                      return 1;
                  // The lock is seen, but there is no window to find, and activating without one
                  // gives 0.
                  return guard.FindOtherInstanceWindow() || guard.ActivateOtherInstance("dummy") != 0 ? 2 : 0;
              }),
              0);
    // A held lock alone does not make the second player give way; it needs a window to hand over
    // to.
    EXPECT_EQ(RunPlayer([] { return CheckSingleInstance(GetExecutablePath()) ? 10 : 20; }), 20);
}

TEST_F(SingleInstanceTest, TheLockEndsWithAKilledPlayerAndItsLeftoverSocketIsCleared)
{
    FirstPlayer killed;
    ASSERT_TRUE(killed.Start(true));
    // Taken before Kill, which sets the id back to -1.
    const std::string leftover = Concat("-", std::to_string(killed.Pid()), ".sock");
    killed.Kill();

    FirstPlayer next;
    ASSERT_TRUE(next.Start(true));  // nobody holds the lock any more
    ASSERT_EQ(Sockets().size(), 2u);
    EXPECT_EQ(RunPlayer([] { return CheckSingleInstance(GetExecutablePath()) ? 10 : 20; }), 10);
    EXPECT_EQ(next.Activations(), "0|6|dummy\n");
    // Looked at after the third player has searched for a window; by then no socket may carry the
    // killed player's id.
    for (const std::string& name : Sockets())
        EXPECT_EQ(name.find(leftover), std::string::npos) << name;
}

TEST_F(SingleInstanceTest, PlayersOnAnotherDesktopDoNotMeet)
{
    FirstPlayer first;
    ASSERT_TRUE(first.Start(true, ":1"));
    EXPECT_EQ(RunPlayer([] {
                  // Set in the child only, so the test's own DISPLAY and the next child are not
                  // affected.
                  setenv("DISPLAY", ":2", 1);
                  return CheckSingleInstance(GetExecutablePath()) ? 10 : 20;
              }),
              20);
    EXPECT_EQ(RunPlayer([] {
                  setenv("DISPLAY", ":1", 1);
                  return CheckSingleInstance(GetExecutablePath()) ? 10 : 20;
              }),
              10);
    // A single message: the player on the other desktop sent none.
    EXPECT_EQ(first.Activations(), "0|6|dummy\n");
}
