#pragma once
// The player's picture of the screens: the desktop mode, the virtual screen,
// the display modes offered to the game and the screen selector (merged per
// resolution, filtered by the player settings' aspect ratios, sorted), and
// the mode closest to a request. Read once and kept; nothing here changes a
// display mode.
//
//   WinDisplaySetup setup;
//   setup.EnumerateDisplayModes();
//   int index = setup.FindClosestMode(1280, 720, true);
//   int hz = setup.GetRefreshRate(index, 0);              // 0: the desktop's rate

#include <utility>
#include <vector>

struct DisplayMode
{
    int width;
    int height;
    // (refresh rate, bits per pixel) in the order found.
    std::vector<std::pair<int, int>> rates;
};

class WinDisplaySetup
{
public:
    WinDisplaySetup();

    // Builds the mode list once a graphics device exists (force: regardless,
    // for callers that size a window before the device is made).
    void EnumerateDisplayModes(bool force = false);
    int FindOrAddMode(int width, int height);
    // -1 for an empty list.
    int FindClosestMode(int width, int height, bool fullScreen) const;
    // The score FindClosestMode gives a mode; the lowest wins.
    long long ScoreMode(const DisplayMode& mode, int width, int height, bool fullScreen) const;
    // 0 when the index names no mode or no rate offers every depth of the mode.
    int GetRefreshRate(int index, int preferredRate) const;
    std::vector<std::pair<int, int>> GetResolutionList();

    const std::vector<DisplayMode>& GetModes() const { return m_Modes; }
    int GetDesktopWidth() const { return m_DesktopWidth; }
    int GetDesktopHeight() const { return m_DesktopHeight; }
    int GetDesktopRefreshRate() const { return m_DesktopRefreshRate; }
    int GetVirtualLeft() const { return m_VirtualLeft; }
    int GetVirtualTop() const { return m_VirtualTop; }
    int GetVirtualWidth() const { return m_VirtualWidth; }
    int GetVirtualHeight() const { return m_VirtualHeight; }

private:
    void ReadDesktopMode();

    std::vector<DisplayMode> m_Modes;
    bool m_ModesBuilt = false;
    int m_DesktopWidth = 0;
    int m_DesktopHeight = 0;
    int m_DesktopRefreshRate = 0;
    int m_VirtualLeft = 0;
    int m_VirtualTop = 0;
    int m_VirtualWidth = 0;
    int m_VirtualHeight = 0;
};

// The attached displays, sorted left to right, of which the player opens on one.
constexpr int kMaxDisplays = 8;
struct DisplayRecord
{
    char deviceName[38];
    int left;
    int top;
    int width;
    int height;
};
struct DisplayRect
{
    int left;
    int top;
    int width;
    int height;
};

void EnumerateDisplays();
// Once, at engine initialisation.
void InitDisplays();
int GetDisplayCount();
int GetDefaultDisplayIndex();
// Null when index is not below the count.
const DisplayRecord* GetDisplayRecord(int index);
// The display "ZarvoSelectMonitor" names (negative: the default one), clamped
// to the displays there are; all zero when there are none.
DisplayRect GetSelectedDisplayRect();
