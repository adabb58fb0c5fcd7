// The screen selector of a built game on a display of the test's own, used
// as a new user would: with the keyboard, through xdotool.

#include "Platform/Windows/WinReg.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Tests/PlayerShell/Dialogs/BitmapFile.h"
#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/TestSupport/GtkLeakSuppressions.h"
#include "Tests/TestSupport/WaitFor.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace
{
// The server offers more sizes than its own; they last while peer stays connected.
void AddDisplayModes(Display* peer)
{
    Window root = DefaultRootWindow(peer);
    XRRScreenResources* resources = XRRGetScreenResources(peer, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    for (const auto& size : {std::make_pair(800, 600), std::make_pair(1024, 768)})
    {
        std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
        XRRModeInfo mode{};
        mode.width = static_cast<unsigned>(size.first);
        mode.height = static_cast<unsigned>(size.second);
        mode.dotClock = static_cast<unsigned long>(size.first) * size.second * 60;
        mode.hTotal = mode.width;
        mode.vTotal = mode.height;
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned>(name.size());
        XRRAddOutputMode(peer, resources->outputs[0], XRRCreateMode(peer, root, &mode));
    }
    XRRFreeScreenResources(resources);
    XSync(peer, False);
}

// How the pixels of a box look: its most common colour, that colour's share,
// and the share of dark pixels (text drawn on a light background).
struct BoxPixels
{
    unsigned long common = 0;
    double commonShare = 0;
    double darkShare = 0;
};

// Read from the screen at the window's place: what the person at the display
// sees, in the whole window or in the part of it given in window coordinates.
bool ReadBoxPixels(Display* peer, unsigned long window, BoxPixels* out, int left = 0, int top = 0, int width = 0,
                   int height = 0)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(peer, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    if (width == 0)
    {
        width = attributes.width;
        height = attributes.height;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(peer, window, DefaultRootWindow(peer), left, top, &x, &y, &child);
    XImage* image = XGetImage(peer, DefaultRootWindow(peer), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::map<unsigned long, long> counts;
    long dark = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row) & 0xFFFFFF;
            ++counts[pixel];
            const unsigned long r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
            if (r + g + b < 3 * 110)
                ++dark;
        }
    XDestroyImage(image);
    const double total = static_cast<double>(width) * height;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    *out = BoxPixels{common->first, common->second / total, dark / total};
    return true;
}

// Two clicks of the left button at the pointer, sent together: the display
// stamps them within the same moment, so the toolkit sees a double-click
// however late the test gets a processor between them.
void DoubleClick(Display* peer)
{
    for (int click = 0; click < 2; ++click)
    {
        XTestFakeButtonEvent(peer, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer, 1, False, CurrentTime);
    }
    XFlush(peer);
}

std::string WindowName(Display* peer, unsigned long window)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(peer, window, &name) && name)
        text = name;
    if (name)
        XFree(name);
    return text;
}

// The player's toolkit makes and drops windows of its own while the test
// looks at them: a window gone between the look-up and the read is an answer
// ("not there"), where Xlib's own handler would end the test's process.
int IgnoreVanishedWindows(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch)
        return 0;
    std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
    std::abort();
}

// The named top-level window once it is shown (an unmapped one of the same
// name may come and go before it).
unsigned long WaitForShownNamedWindow(Display* peer, const std::string& name)
{
    return WaitForTopLevelWindow(
        peer,
        [&](unsigned long candidate) {
            XWindowAttributes attributes{};
            return WindowName(peer, candidate) == name && XGetWindowAttributes(peer, candidate, &attributes) &&
                   attributes.map_state == IsViewable;
        },
        kPlayerRunLimitSeconds);
}

class ScreenSelectorEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("name", "") == "player")
                {
                    object["fields"]["displayResolutionDialog"] = 2;
                    object["fields"]["defaultIsFullScreen"] = true;
                }
        const std::string path = m_Folder / "selector.json";
        WriteTextFile(path, game.dump());
        return path;
    }
    void SetUp() override
    {
        PlayerEndToEnd::SetUp();
        WriteTextFile(m_Folder / "ZarvoPlayer_Data/ScreenSelector.bmp", MakeBitmapFile(240, 80, '\x60'));
        WriteTextFile(m_Folder / "lsan.supp", std::string("leak:libmonosgen-2.0.so\n") + kGtkLeakSuppressions);
        m_KeepDisplay = true;
    }
    int Xdotool(const std::string& arguments)
    {
        return std::system(("timeout " + std::to_string(kPlayerRunLimitSeconds) + " xdotool " + arguments + " >>" +
                            (m_Folder / "xdotool.txt") + " 2>&1")
                               .c_str());
    }
    int StoredInt(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zarvo Demo\\Orbital", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return -1;
        DWORD value = 0, size = sizeof(value), type = 0;
        const std::string valueName = GetPlayerPrefsValueName(name).c_str();
        const LONG read =
            RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return read == ERROR_SUCCESS && type == REG_DWORD ? static_cast<int>(value) : -1;
    }
    std::string StoredString(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zarvo Demo\\Orbital", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "?";
        char value[64] = {};
        DWORD size = sizeof(value) - 1, type = 0;
        const std::string valueName = GetPlayerPrefsValueName(name).c_str();
        const LONG read = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return read == ERROR_SUCCESS && type == REG_SZ ? value : "?";
    }
    std::string Output() { return ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "stderr.txt"); }
};
} // namespace

TEST_F(ScreenSelectorEndToEnd, TheUsersPicksOpenTheGameAndQuitEndsIt)
{
    XvfbDisplay server("1280x1024x24");
    ASSERT_TRUE(server.Running());
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(server.Name().c_str()), XCloseDisplay);
    Display* peer = connection.get();
    ASSERT_NE(peer, nullptr);
    XSetErrorHandler(IgnoreVanishedWindows);
    AddDisplayModes(peer);
    // The player's preferences, read here as the player left them.
    setenv("XDG_CONFIG_HOME", (m_Folder / "config").c_str(), 1);

    // On the "Input" page a double-click on the first row's "Primary" cell
    // opens the capture box, which takes the next key; then "Quit" (Escape)
    // ends the player at once, without a level.
    Start({"-show-screen-selector"}, "0");
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --name '^Orbital Configuration$' windowfocus --sync"), 0)
        << Output();
    const unsigned long selector = WaitForShownNamedWindow(peer, "Orbital Configuration");
    ASSERT_NE(selector, 0u);
    ASSERT_EQ(Xdotool("key --delay 250 Tab Tab Right"), 0);
    // The toolkit lays the page out after the input it has queued: the click
    // waits until the first row's "right" shows where the Graphics page is blank.
    BoxPixels cell;
    ASSERT_TRUE(WaitFor([&] { return ReadBoxPixels(peer, selector, &cell, 152, 238, 40, 12) && cell.darkShare > 0.02; }))
        << "the Input page never showed\n" << Output();
    ASSERT_EQ(Xdotool("mousemove --window " + std::to_string(selector) + " --sync 200 245"), 0);
    DoubleClick(peer);
    // The box has the keyboard as it shows.
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --name '^Input Configuration$'"), 0);
    // While the capture runs the box is painted: a light background with its
    // prompt in dark text, never a black or empty rectangle.
    const unsigned long box = WaitForShownNamedWindow(peer, "Input Configuration");
    ASSERT_NE(box, 0u);
    BoxPixels pixels;
    WaitFor([&] {
        return ReadBoxPixels(peer, box, &pixels) && pixels.commonShare > 0.5 && pixels.darkShare > 0.005;
    });
    EXPECT_NE(pixels.common, 0u) << "the box shows black";
    EXPECT_GT(pixels.commonShare, 0.5);
    EXPECT_GT(pixels.darkShare, 0.005) << "the prompt's text is missing";
    EXPECT_LT(pixels.darkShare, 0.3);
    ASSERT_EQ(Xdotool("key x"), 0)
        << ReadFile(m_Folder / "xdotool.txt");
    WaitFor([&] { return StoredString("Horizontal__Input Key Pos") == "x"; });
    EXPECT_EQ(StoredString("Horizontal__Input Key Pos"), "x");
    // The selector has the keyboard again once the box is gone.
    ASSERT_EQ(Xdotool("key Escape"), 0);
    EXPECT_EQ(WaitForExit(), 0) << Output();
    // The standard error the dialog writes to is the log's.
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    EXPECT_TRUE(Contains(log, "==== Dialog \"Orbital Configuration\" (shown on the display) ====")) << log;
    EXPECT_FALSE(Contains(log, "Bundles")) << log;

    // From the default button to the tabs (the "Input" page and back), to the
    // resolutions (the first, then the second: 1024 x 768), to "Windowed"; Return plays.
    Start({"-show-screen-selector"}, "0");
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --name '^Orbital Configuration$' windowfocus --sync"), 0)
        << Output();
    ASSERT_EQ(Xdotool("key --delay 250 Tab Tab Right Left Tab Home Down Tab space Return"), 0);
    const unsigned long window = WaitForShownWindow(peer, 1024, 768);
    ASSERT_NE(window, 0u) << Output();
    EXPECT_EQ(StoredInt("Screenmanager Resolution Width"), 1024);
    EXPECT_EQ(StoredInt("Screenmanager Resolution Height"), 768);
    EXPECT_EQ(StoredInt("Screenmanager Is Fullscreen mode"), 0);
    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << Output();
}
