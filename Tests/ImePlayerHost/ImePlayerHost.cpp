// The player as ZarvoPlayer starts it, with an input method of the test's
// own in place of the desktop's (a test's X server has none): the test appends
// lines to the file named by ZARVO_TEST_IME_COMMANDS, and each line becomes
// what an input method does, messages posted to the player's window:
//
//   compose TEXT      the composition is now TEXT (WM_IME_STARTCOMPOSITION
//                     first when none was going on, then WM_IME_COMPOSITION)
//   commit TEXT       TEXT is committed (GCS_RESULTSTR), the composition ends
//   units HEX...      the composition is these UTF-16 units, valid text or not
//   commitunits HEX...  these units are committed
//
// TEXT is UTF-8. Each message is sent to the active window once there is
// one, as an input method sends them: the window has answered it before the
// next line changes what the input method holds.

#include "Platform/Windows/WinImm.h"
#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/PlayerShell/Input/ImeComposition.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace
{
// Read on the main thread by the window procedure, written by the reader thread.
class TestInputContext : public InputContext
{
public:
    bool IsAttached() const override { return m_Attached; }
    void SetAttached(bool attached) override { m_Attached = attached; }
    std::u16string GetCompositionString() const override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Composition;
    }
    std::u16string GetResultString() const override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Result;
    }
    void SetOpen(bool open) override { m_Open = open; }
    bool IsOpen() const override { return m_Open; }
    void ClearComposition() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Composition.clear();
        m_Result.clear();
    }
    bool IsNativeMode() const override { return true; }

    void Set(std::u16string composition, std::u16string result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Composition = std::move(composition);
        m_Result = std::move(result);
    }

private:
    mutable std::mutex m_Lock;
    std::atomic<bool> m_Attached{false};
    std::atomic<bool> m_Open{true};
    std::u16string m_Composition;
    std::u16string m_Result;
};

TestInputContext* s_Context = nullptr;
std::atomic<bool> s_Stop{false};
std::thread* s_Reader = nullptr;

std::u16string FromUtf8(const std::string& text)
{
    std::u16string out(text.size(), u'\0');
    size_t count = 0;
    UTF8ToUTF16(text.data(), text.size(), out.data(), count);
    out.resize(count);
    return out;
}

std::u16string FromUnits(const std::string& hex)
{
    std::u16string out;
    std::istringstream stream(hex);
    std::string unit;
    while (stream >> unit)
        out += static_cast<char16_t>(std::strtoul(unit.c_str(), nullptr, 16));
    return out;
}

void Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = nullptr;
    while (!s_Stop && !(window = GetActiveWindow()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A send not taken in time never runs, so it is tried again; the player
    // ending (its window gone, its runtime shutting down) stops the tries.
    DWORD_PTR result = 0;
    while (window && !s_Stop && !SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 100, &result))
        if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE)
            break;
}

void Run(const std::string& line, bool& composing)
{
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    const bool compose = command == "compose" || command == "units";
    const std::u16string text = command == "units" || command == "commitunits" ? FromUnits(argument) : FromUtf8(argument);
    if (compose)
    {
        s_Context->Set(text, u"");
        if (!composing)
            Send(WM_IME_STARTCOMPOSITION, 0, 0);
        composing = true;
        Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    }
    else if (command == "commit" || command == "commitunits")
    {
        s_Context->Set(u"", text);
        Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        Send(WM_IME_ENDCOMPOSITION, 0, 0);
        composing = false;
    }
}

// The player shuts its runtime down before main returns; the reader goes first.
void StopReading()
{
    s_Stop = true;
    if (s_Reader && s_Reader->joinable())
        s_Reader->join();
}
RegisterRuntimeInitializeAndCleanup s_StopReadingAtShutdown(nullptr, StopReading);
} // namespace

int main(int argc, char** argv)
{
    // Never destroyed: the player keeps it installed until the process ends.
    s_Context = new TestInputContext();
    SetInputContext(s_Context);
    const char* commands = std::getenv("ZARVO_TEST_IME_COMMANDS");
    const std::string path = commands ? commands : "";
    s_Reader = new std::thread([path] {
        std::streamoff done = 0;
        bool composing = false;
        while (!s_Stop)
        {
            std::ifstream file(path, std::ios::binary);
            file.seekg(done);
            std::string line;
            // Whole lines only: the test may be writing the next one.
            while (!s_Stop && std::getline(file, line) && !file.eof())
            {
                done = file.tellg();
                Run(line, composing);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    return PlayerMain(GetModuleHandleW(nullptr), argc, argv, 10);
}
