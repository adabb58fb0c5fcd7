/*
 * Starts Xvfb as a child process, reads the display number it picked from a pipe, and points
 * DISPLAY at it until End stops the server and puts the old setting back. m_Pid becomes positive
 * only once a number has arrived, so a failed start leaves the environment as it was and gives End
 * nothing to do. WaitForTopLevelWindow is independent of the class and polls whatever display
 * connection it is given.
 */
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

XvfbDisplay::XvfbDisplay(const char* screen)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. dup does not copy that flag, so childFd is
    // the one end Xvfb inherits.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The write end must survive exec: Xvfb writes the display number it chose to it.
    const int childFd = dup(fds[1]);
    const std::string fdText = std::to_string(childFd);
    const char* argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write ends, or the read below would see no end of file when
    // Xvfb exits early.
    close(childFd);
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c;
    // A safety net only: on a busy machine the server may take many seconds to start.
    while (poll(&readable, 1, 120000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
    {
        // No number means Xvfb exited or stayed silent. The wait after the signal also collects a
        // child that had already ended.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    m_Pid = pid;
    m_Name = ":" + number;
    if (const char* previous = getenv("DISPLAY"))
    {
        m_HadDisplay = true;
        // Copied into a string because setenv may invalidate the pointer getenv returned.
        m_PreviousDisplay = previous;
    }
    setenv("DISPLAY", m_Name.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    End();
}

void XvfbDisplay::End()
{
    if (m_Pid <= 0)
        return;
    kill(m_Pid, SIGTERM);
    // A signal can interrupt waitpid; trying again keeps the child from being left uncollected.
    while (waitpid(m_Pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
    // A DISPLAY that was unset is removed again, not left as an empty value.
    if (m_HadDisplay)
        setenv("DISPLAY", m_PreviousDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

unsigned long WaitForTopLevelWindow(Display* display, const std::function<bool(unsigned long)>& matches, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        // The list is fetched anew each round because windows may appear between looks. With
        // seconds at 0 the loop does not run and the result is 0.
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        unsigned long found = 0;
        for (unsigned i = 0; i < count && !found; ++i)
            if (matches(children[i]))
                found = children[i];
        if (children)
            XFree(children);
        if (found)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
