// The player's entry point with every start-up hook filled by a reporter: each
// prints "hook: <name> <arguments>" and answers as the environment asks
// (HOST_SELECTOR=quit: the user quits the screen selector). The start-up tests
// compare the printed order with the order start-up must keep.

#include "Platform/Windows/WinKernel.h"
#include "Runtime/PlayerShell/Services/CommandLine/CommandLine.h"
#include "Runtime/PlayerShell/Services/DataFolder.h"
#include "Runtime/PlayerShell/Services/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// main fills the hook table, hands control to PlayerMain and prints its result last. The hooks
// talk to start-up through their return values and through the shared player state:
// createPlayerWindow stores a window handle there, and mainMessageLoop sets quitRequested. No real
// window is made; windows are made-up handles, and the batch window's record is just the address
// of s_BatchRecord. Hooks that only answer a question, such as isGfxDevice, print nothing.
int s_BatchRecord = 1;
// The two values need only be non-null and different from each other, because the code here
// compares them and never uses them as windows.
HWND const kMainWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000));
HWND const kBatchWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x2000));

// The attribute sits on a separate declaration because GCC does not accept it there on a
// definition. It lets the compiler check the arguments from the second one on against the format.
void Hook(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Hook(const char* format, ...)
{
    // vsnprintf cuts a longer text to 511 characters and still terminates it.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    printf("hook: %s\n", text);
    // Output to a pipe is buffered in blocks, so without the flush a process that ends abruptly
    // would lose the lines already reported.
    fflush(stdout);
}

// Engine initialisation installs the game's preferences; these only report writes.
class ReportingPlayerPrefs : public PlayerPrefsStore
{
public:
    bool SetInt(const EngineString& name, int value) override
    {
        Hook("PlayerPrefs::SetInt %s %d", name.c_str(), value);
        return true;
    }
    // Float and string writes are accepted silently; integer writes are the ones that print a
    // line.
    bool SetFloat(const EngineString&, float) override { return true; }
    bool SetString(const EngineString&, const EngineString&) override { return true; }
    // Reads hand back the caller's default, so values stored by an earlier run cannot change what
    // start-up does.
    int GetInt(const EngineString&, int defaultValue) override { return defaultValue; }
    float GetFloat(const EngineString&, float defaultValue) override { return defaultValue; }
    EngineString GetString(const EngineString&, const EngineString& defaultValue) override { return defaultValue; }
    bool HasKey(const EngineString&) override { return false; }
    void DeleteKey(const EngineString&) override {}
    void DeleteAll() override {}
};
ReportingPlayerPrefs s_Preferences;

// Turns a handle into a fixed word for the output; null and unknown handles both give "none".
const char* Window(HWND window)
{
    return window == kMainWindow ? "main" : window == kBatchWindow ? "batch" : "none";
}

bool SelectorQuits()
{
    // getenv returns null for an unset variable, which must be ruled out before strcmp. Unset or
    // with another value, the selector is accepted.
    const char* selector = getenv("HOST_SELECTOR");
    return selector && strcmp(selector, "quit") == 0;
}

void FillHooks()
{
    PlayerStartupHooks& h = GetPlayerStartupHooks();
    h.parseGfxDeviceOptions = [] { Hook("parseGfxDeviceOptions"); };
    h.getGfxDeviceKind = [] { return kGfxRendererAutomatic; };
    h.setGfxDeviceKind = [](GfxDeviceRenderer kind) { Hook("setGfxDeviceKind %d", static_cast<int>(kind)); };
    h.isGfxDevice = [] { return true; };
    h.destroyGfxDevice = [] { Hook("destroyGfxDevice"); };
    h.initEngineNoGraphics = [](const EngineString& data, const EngineString& resources) {
        // Both arguments must equal the data folder. Printing a fixed phrase keeps the path, which
        // differs between machines, out of the compared output.
        Hook("initEngineNoGraphics %s", data == GetDataFolder() && resources == data ? "data folder twice" : "wrong");
        // The store is kept by address, so s_Preferences is a static object that outlives this
        // call.
        PlayerPrefs::SetStore(&s_Preferences);
        return true;
    };
    h.initEngineGraphics = [] {
        Hook("initEngineGraphics");
        return true;
    };
    h.applyStoredScreenResolution = [] {
        Hook("applyStoredScreenResolution");
        return true;
    };
    h.loadFirstLevel = [] { Hook("loadFirstLevel"); };
    h.sendApplicationStateMessages = [] { Hook("sendApplicationStateMessages"); };
    h.requestQuit = [](bool runShutdownSteps, bool force) {
        // The running flag is printed as it stands at the moment of the call, which shows whether
        // the quit was requested before or after the player stopped running.
        Hook("requestQuit %d %d running %d", runShutdownSteps, force, GetPlayerState().running);
        return true;
    };
    h.getForceSingleInstance = [] { return false; };
    h.getProductName = [] { return EngineString("Host Game"); };
    h.registerPlayerWindowClass = [] { Hook("registerPlayerWindowClass"); };
    h.createPlayerWindow = [] {
        Hook("createPlayerWindow");
        // Later hooks that receive this handle print it as "main".
        GetPlayerState().mainWindow = kMainWindow;
    };
    h.createBatchModeWindow = [](const WideString& title) -> void* {
        // The title is expected to be the name that getProductName returns, converted to UTF-16.
        Hook("createBatchModeWindow %s", title == u"Host Game" ? "titled" : "untitled");
        return &s_BatchRecord;
    };
    // A record is recognised by its address; another pointer gives a null handle here and "?" in
    // destroyBatchModeWindow.
    h.getBatchModeWindowHandle = [](void* record) { return record == &s_BatchRecord ? kBatchWindow : nullptr; };
    h.destroyBatchModeWindow = [](void* record) { Hook("destroyBatchModeWindow %s", record == &s_BatchRecord ? "it" : "?"); };
    h.mainMessageLoop = [] {
        Hook("mainMessageLoop running %d", GetPlayerState().running);
        // Returns at once with the quit already requested, as if the player had quit during the
        // loop, so the host never waits for messages.
        GetPlayerState().quitRequested = true;
        return 0;
    };
    h.showWindow = [](HWND window, int showCommand) { Hook("showWindow %s %d", Window(window), showCommand); };
    h.releaseCursor = [] { Hook("releaseCursor"); };
    h.setScreenManagerWindow = [](HWND window) {
        Hook("setScreenManagerWindow %s", Window(window));
        return true;
    };
    h.isScreenFullscreen = [] { return true; };
    h.setAllowCursorLock = [](bool allow) { Hook("setAllowCursorLock %d", allow); };
    h.showScreenSelector = [] {
        Hook("showScreenSelector");
        // False tells start-up that the user quit the selector, so HOST_SELECTOR=quit gives false.
        return !SelectorQuits();
    };
    h.recreateDisplayList = [] { Hook("recreateDisplayList"); };
    h.startInput = [](HWND window) { Hook("startInput %s", Window(window)); };
    h.inputWindowModeChanged = [](HWND window, bool fullscreen) {
        Hook("inputWindowModeChanged %s %d", Window(window), fullscreen);
    };
}
} // namespace

int main(int argc, char** argv)
{
    // The hooks must be in place before PlayerMain runs, since it calls them during start-up.
    FillHooks();
    const int result = PlayerMain(GetModuleHandleW(nullptr), argc, argv, 10);
    Hook("PlayerMain returned %d", result);
    return result;
}
