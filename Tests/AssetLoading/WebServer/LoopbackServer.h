#pragma once
// Starts LoopbackServer.py (python3) with the given arguments and reads its
// port from its first line; the destructor ends it by its process ID. The
// script's path comes from the build (LOOPBACK_SERVER_SCRIPT).

#include <csignal>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class LoopbackServer
{
public:
    explicit LoopbackServer(std::vector<std::string> arguments)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        arguments.insert(arguments.begin(), {"python3", LOOPBACK_SERVER_SCRIPT});
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        if (posix_spawnp(&m_Pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
            m_Pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        FILE* output = fdopen(ends[0], "r");
        if (output && std::fscanf(output, "%d", &m_Port) != 1)
            m_Port = 0;
        if (output)
            std::fclose(output);
    }
    ~LoopbackServer()
    {
        if (m_Pid > 0)
        {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // 0 when the server did not start.
    int Port() const { return m_Port; }

private:
    pid_t m_Pid = 0;
    int m_Port = 0;
};

// A server of the folder's files ("/files/<name>", "/slow-files/<name>"), with
// the proxy settings of the environment cleared so requests go to it directly.
inline std::unique_ptr<LoopbackServer> StartFileServer(const std::string& folder)
{
    unsetenv("ZARVO_PROXYSERVER");
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    return std::make_unique<LoopbackServer>(std::vector<std::string>{"--files", folder});
}
