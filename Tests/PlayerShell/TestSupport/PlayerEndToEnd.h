#pragma once
// A built game run by the real player from the outside: the data builder
// writes the data folder from a description (the demo's, or one a test
// derives from it), the player runs in a process of its own, and the test
// waits for its log or its end.
//
//   class MyRun : public PlayerEndToEnd { std::string Description() override { ... } };
//   Start({"-batchmode"}, "0");
//   ASSERT_TRUE(WaitForText(m_Folder / "ZarvoPlayer_Data/output_log.txt", "Initialize engine version"));
//
// Every wait is for an event (a line, the window, the end); its time limit is
// only a safety net (kPlayerRunLimitSeconds).

#include "Tests/PlayerShell/TestSupport/DemoGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The first line of a log that holds the text, without its line end; empty when none does.
inline std::string LineWith(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return std::string();
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The number after a label a script logged between spaces ("depth 0.25" -> 0.25); NaN when absent.
inline double NumberAfter(const std::string& line, const std::string& label)
{
    const size_t at = line.find(" " + label + " ");
    return at == std::string::npos ? std::nan("") : std::atof(line.c_str() + at + label.size() + 2);
}

// The player's top-level window once it is shown at the size; 0 when time runs out.
inline unsigned long WaitForShownWindow(Display* peer, int width, int height, int seconds = kPlayerRunLimitSeconds)
{
    return WaitForTopLevelWindow(
        peer,
        [&](unsigned long candidate) {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(peer, candidate, &attributes) && attributes.map_state == IsViewable &&
                   attributes.width == width && attributes.height == height;
        },
        seconds);
}

// What a desktop's close button sends.
inline void RequestWindowClose(Display* peer, unsigned long window)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(peer, "WM_DELETE_WINDOW", False));
    XSendEvent(peer, window, False, NoEventMask, &close);
    XFlush(peer);
}

// Writes the C# source into the folder and adds its class to the game's
// scripts under the description name (objects refer to it as "@" + name).
inline void AddScriptClass(nlohmann::json& game, const std::string& folder, const std::string& name,
                           const std::string& className, const std::string& source)
{
    const std::string path = folder + "/" + className + ".cs";
    WriteTextFile(path, source);
    game["scripts"]["assemblies"][0]["sources"].push_back(path);
    game["scripts"]["classes"].push_back({{"name", name}, {"file", "mainData"}, {"class", className},
                                          {"namespace", ""}, {"assembly", "Assembly-CSharp.dll"},
                                          {"executionOrder", 0}});
}

// The demo's main data reduced to its global managers (the objects before its
// first game object), for a test's own first level; the other files stay.
// The objects, for the test to add its level to.
inline nlohmann::json& OwnFirstLevel(nlohmann::json& game)
{
    nlohmann::json managers = nlohmann::json::array();
    for (auto& object : game["files"][0]["objects"])
    {
        if (object.value("class", "") == "GameObject")
            break;
        managers.push_back(object);
    }
    game["files"][0]["objects"] = managers;
    return game["files"][0]["objects"];
}

class PlayerEndToEnd : public testing::Test
{
public:
    // The demo's description to change, its script sources and images made absolute so it builds from anywhere.
    static nlohmann::json DemoDescription() { return ReadDemoDescription(ZARVO_DEMO_DESCRIPTION); }

    // The demo with a script of the test's own on one of its game objects
    // (the controller is kept across the level change, so a script there sees
    // every frame); windowed when asked. The description's path.
    static std::string DemoWithScript(const std::string& folder, const std::string& className, const char* source,
                                      const std::string& hostObject, bool windowed)
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, folder, "testScript", className, source);
        for (auto& file : game["files"])
        {
            for (auto& object : file["objects"])
            {
                if (object.value("name", "") == "player" && windowed)
                    object["fields"]["defaultIsFullScreen"] = false;
                if (object.value("name", "") == hostObject)
                    object["fields"]["m_Component"].push_back({114, "@testBehaviour"});
            }
            if (file.value("path", "") == "mainData")
                file["objects"].push_back({{"name", "testBehaviour"},
                                           {"class", "MonoBehaviour"},
                                           {"fields", {{"m_GameObject", "@" + hostObject}, {"m_Enabled", 1},
                                                       {"m_Script", "@testScript"}}}});
        }
        const std::string path = folder + "/" + className + ".json";
        WriteTextFile(path, game.dump());
        return path;
    }

protected:
    void SetUp() override
    {
        m_Player = PlacePlayer(m_Folder, "ZarvoPlayer", Executable());
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", Description(), m_Folder / "ZarvoPlayer_Data"},
                                  m_Folder / "builder.txt");
        ASSERT_EQ(built, 0) << ReadFile(m_Folder / "builder.txt");
        WriteTextFile(m_Folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    }

    // The program that runs the game (a test host may stand in for the player).
    virtual const char* Executable() { return ZARVO_PLAYER_EXECUTABLE; }
    // The game the data folder is built from.
    virtual std::string Description() { return ZARVO_DEMO_DESCRIPTION; }

    void TearDown() override
    {
        if (m_Child > 0)
        {
            kill(m_Child, SIGKILL);
            waitpid(m_Child, nullptr, 0);
        }
    }

    void Start(const std::vector<std::string>& arguments, const char* demoQuitFrame = nullptr)
    {
        m_Child = fork();
        if (m_Child == 0)
        {
            freopen((m_Folder / "stdout.txt").c_str(), "w", stdout);
            freopen((m_Folder / "stderr.txt").c_str(), "w", stderr);
            setenv("LSAN_OPTIONS", ("suppressions=" + (m_Folder / "lsan.supp")).c_str(), 1);
            // The OpenGL driver's compiled shaders use dynamic thread-local blocks
            // that the leak checker's __tls_get_addr bookkeeping misreads at exit
            // (its tracer faults); without that bookkeeping it still scans every
            // stack and the static thread-local blocks.
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":intercept_tls_get_addr=0").c_str(), 1);
            unsetenv("ZARVO_LOG_FILE");
            if (demoQuitFrame)
                setenv("ZARVO_DEMO_QUIT_FRAME", demoQuitFrame, 1);
            else
                unsetenv("ZARVO_DEMO_QUIT_FRAME");
            // The demo's own screenshots only where a test asks for them.
            if (m_DemoScreenshots)
                unsetenv("ZARVO_DEMO_SCREENSHOTS");
            else
                setenv("ZARVO_DEMO_SCREENSHOTS", "0", 1);
            if (!m_KeepDisplay)
                unsetenv("DISPLAY");
            // Preferences of the test's own: no screen size, mode or quality
            // stored by another test's player running at the same time.
            setenv("XDG_CONFIG_HOME", (m_Folder / "config").c_str(), 1);
            // And a cache of its own: bundles and procedural outputs stay in the test's folder.
            setenv("XDG_CACHE_HOME", (m_Folder / "cache").c_str(), 1);
            if (!m_WorkingFolder.empty() && chdir(m_WorkingFolder.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(m_Player.c_str()));
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(m_Player.c_str(), argv.data());
            _exit(127);
        }
    }

    // The player windowed at 640x480 on the test's display (peer is the test's
    // own connection to it); its window once shown, 0 when it never showed.
    unsigned long StartWindowed(Display* peer)
    {
        m_KeepDisplay = true;
        Start({"-screen-width", "640", "-screen-height", "480"}, "0");
        return WaitForShownWindow(peer, 640, 480);
    }

    // An X server of the test's own, the test's connection to it, and the
    // player's window there.
    struct OwnDisplay
    {
        std::unique_ptr<XvfbDisplay> server;
        std::unique_ptr<Display, int (*)(Display*)> connection{nullptr, XCloseDisplay};
        Display* peer = nullptr;
        unsigned long window = 0;
    };

    // Starts the server, connects and starts the player windowed at 640x480
    // on it; a step that fails fails the test (call it inside
    // ASSERT_NO_FATAL_FAILURE).
    void StartWindowedOnOwnDisplay(OwnDisplay& own)
    {
        own.server = std::make_unique<XvfbDisplay>("1024x768x24");
        ASSERT_TRUE(own.server->Running());
        m_Display = own.server->Name();
        own.connection.reset(XOpenDisplay(m_Display.c_str()));
        own.peer = own.connection.get();
        ASSERT_NE(own.peer, nullptr);
        own.window = StartWindowed(own.peer);
        ASSERT_NE(own.window, 0u) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    }

    // xdotool on the test's display (m_Display); what it prints goes to the test's folder.
    int Xdotool(const std::string& arguments)
    {
        return std::system(("DISPLAY=" + m_Display + " xdotool " + arguments + " >>" + (m_Folder / "xdotool.txt") +
                            " 2>&1").c_str());
    }

    // The player log's lines that start with the prefix, in order.
    std::vector<std::string> PlayerLogLines(const std::string& prefix)
    {
        std::vector<std::string> lines;
        std::istringstream stream(ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt"));
        for (std::string line; std::getline(stream, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // The same lines as one text, each ended by a newline (for failure messages and searches).
    std::string PlayerLogText(const std::string& prefix)
    {
        std::string text;
        for (const std::string& line : PlayerLogLines(prefix))
            text += line + "\n";
        return text;
    }

    // Waits until the file holds the text; false when the player ended or time ran out first.
    bool WaitForText(const std::string& path, const std::string& text, int seconds = kPlayerRunLimitSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (Contains(ReadFile(path), text))
                return true;
            int status = 0;
            if (waitpid(m_Child, &status, WNOHANG) == m_Child)
            {
                m_Child = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit code, or -1 when it did not exit by itself within the time.
    int WaitForExit(int seconds = kPlayerRunLimitSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (waitpid(m_Child, &status, WNOHANG) == m_Child)
            {
                m_Child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    TempFolder m_Folder;
    std::string m_Player;
    std::string m_WorkingFolder;  // the player's, when not the test's
    bool m_KeepDisplay = false;   // the player sees the test's DISPLAY
    std::string m_Display;        // the test's own X display, where it has one
    bool m_DemoScreenshots = false;  // the demo saves Hangar.png, Orbit.png and Cargo.png
    pid_t m_Child = -1;
};
