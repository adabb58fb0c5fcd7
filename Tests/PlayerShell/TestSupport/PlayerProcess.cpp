/*
 * Places an executable in a test's folder and runs child processes, collecting their output and
 * how they ended. The player runner reads two pipes into one PlayerRun, shows that partly filled
 * result to the caller's condition between reads, and reaps the child afterwards to fill in its
 * end. The tool runner sends output to a file instead and sets no time limit.
 */
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
void PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The link fails across file systems and also where the target exists; the copy then
    // overwrites, and throws if it cannot.
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error)
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}
} // namespace

std::string PlacePlayer(const TempFolder& folder, const std::string& name, const char* executable)
{
    const std::string target = folder / name;
    PlaceFile(executable, target);
    // The physics kit module goes with the player, as in a shipped game folder.
    const std::filesystem::path module = std::filesystem::path(executable).parent_path() / kPhysicsKitModuleName;
    std::error_code error;
    // With an error code these checks return false instead of throwing. A second player in the
    // same folder skips the module, since copying a file onto its own hard link would throw.
    if (std::filesystem::exists(module, error) && !std::filesystem::exists(folder / kPhysicsKitModuleName, error))
        PlaceFile(module, folder / kPhysicsKitModuleName);
    return target;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

PlayerRun RunPlayer(const std::string& executable, const std::vector<std::string>& arguments,
                    const EnvironmentList& environment, int timeoutSeconds)
{
    return RunPlayerUntil(executable, arguments, environment, nullptr, timeoutSeconds);
}

PlayerRun RunPlayerUntil(const std::string& executable, const std::vector<std::string>& arguments,
                         const EnvironmentList& environment, const std::function<bool(const PlayerRun&)>& ready,
                         int timeoutSeconds)
{
    PlayerRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return run;

    std::vector<std::string> environmentText;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        // Dropped so that a value given in environment is the only one for its name.
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            text.rfind("ZARVO_LOG_FILE=", 0) == 0)
            continue;
        environmentText.push_back(text);
    }
    for (const auto& [name, value] : environment)
        environmentText.push_back(name + "=" + value);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken once the list is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : environmentText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        execve(executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // If the parent kept the write ends open, the reads would never see end of file and the loop
    // would run to its deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int openCount = 2;
    while (openCount > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (ready && ready(run)))
        {
            // Stays false when the deadline, not the condition, caused the kill.
            run.stopped = left.count() > 0;
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        // With a condition, a silent player is still checked every 20 ms: 5000 ms left gives a
        // wait of 20, 7 ms left gives 7.
        const int wait = ready ? std::min<int>(static_cast<int>(left.count()), 20) : static_cast<int>(left.count());
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0)
                sinks[i]->append(buffer, static_cast<size_t>(got));
            else
            {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    waitpid(child, &status, 0);
    // After a kill from the loop exited stays false, even if the child ended by itself just before
    // the signal.
    if (!killed && WIFEXITED(status))
    {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
        run.signalNumber = WTERMSIG(status);
    return run;
}

int RunTool(const std::vector<std::string>& command, const std::string& outputPath)
{
    const pid_t child = fork();
    if (child == 0)
    {
        if (!freopen(outputPath.c_str(), "w", stdout))
            _exit(126);
        // Sharing one open file keeps both streams at a common offset, so neither overwrites the
        // other.
        dup2(1, 2);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 126 means the output file could not be opened, 127 that the program could not be started,
    // unless the tool itself returns these; a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
