#pragma once
// Everything written to standard output (the engine's console stream, and the
// log file's stream once the log is redirected) between construction and Stop.
//
//   ConsoleCapture console;
//   PrintConsole("ready\n");
//   EXPECT_EQ(console.Stop(), "ready\n");

#include <string>

class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    // Ends the capture (once) and returns what was written.
    const std::string& Stop();
    const std::string& Text() const { return m_Text; }

private:
    int m_SavedStdout = -1;
    std::string m_File;
    std::string m_Text;
};
