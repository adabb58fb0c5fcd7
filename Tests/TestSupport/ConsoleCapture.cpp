/*
 * Points descriptor 1 at a temporary file until Stop puts it back, with m_SavedStdout both holding
 * the original and marking a running capture.
 */
#include "Tests/TestSupport/ConsoleCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

ConsoleCapture::ConsoleCapture()
{
    char name[] = "/tmp/zarvo-console-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0)
        return;
    m_File = name;
    // Text buffered earlier must go to the old output, not into the file.
    fflush(stdout);
    m_SavedStdout = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    close(file);
}

ConsoleCapture::~ConsoleCapture()
{
    Stop();
}

const std::string& ConsoleCapture::Stop()
{
    if (m_SavedStdout < 0)
        return m_Text;
    // Buffered text must reach the file before descriptor 1 moves back.
    fflush(stdout);
    dup2(m_SavedStdout, STDOUT_FILENO);
    close(m_SavedStdout);
    m_SavedStdout = -1;
    std::ifstream file(m_File);
    std::stringstream text;
    text << file.rdbuf();
    m_Text = text.str();
    unlink(m_File.c_str());
    return m_Text;
}
