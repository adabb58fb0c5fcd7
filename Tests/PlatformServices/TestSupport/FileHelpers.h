#pragma once
// Small file helpers of the services' tests, and a helper process that holds a
// file exclusively.

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Another process that opens path exclusively (no sharing, as the engine's
// writers do) and keeps it open until Release or for holdSeconds.
class ExclusiveHolder
{
public:
    ExclusiveHolder(const std::string& path, double holdSeconds = 60.0)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        m_Child = fork();
        if (m_Child == 0)
        {
            close(ready[0]);
            close(release[1]);
            const std::u16string widePath = Wide(path);
            HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            const char status = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
            if (write(ready[1], &status, 1) != 1)
                _exit(2);
            // Held until the parent releases it (or goes away), or the time is up.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(release[0], &readable);
            timeval timeout;
            timeout.tv_sec = static_cast<long>(holdSeconds);
            timeout.tv_usec = static_cast<long>((holdSeconds - static_cast<double>(timeout.tv_sec)) * 1e6);
            select(release[0] + 1, &readable, nullptr, nullptr, &timeout);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_Release = release[1];
        char status = 'n';
        m_Holding = read(ready[0], &status, 1) == 1 && status == 'y';
        close(ready[0]);
    }
    ~ExclusiveHolder() { Release(); }
    bool Holding() const { return m_Holding; }
    void Release()
    {
        if (m_Release >= 0)
        {
            close(m_Release);
            m_Release = -1;
        }
        if (m_Child > 0)
        {
            int status;
            waitpid(m_Child, &status, 0);
            m_Child = -1;
        }
    }

private:
    pid_t m_Child = -1;
    int m_Release = -1;
    bool m_Holding = false;
};
