// The platform-independent screen manager: pending requests applied once per
// frame, the closest resolution, whole-pixel sizes and the cursor rules.

#include "Runtime/PlayerShell/Screen/ScreenManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Records the switches a platform would make, and follows them.
class SwitchRecorder : public ScreenManager
{
public:
    // Accepts every switch and notes it as text such as "800x600 win 60". Taking over the size and
    // state matters, since later requests are compared with them.
    bool SetResolutionImmediate(int width, int height, bool fullScreen, int refreshRate) override
    {
        switches.push_back(std::to_string(width) + "x" + std::to_string(height) + (fullScreen ? " fs " : " win ") +
                           std::to_string(refreshRate));
        m_Width = width;
        m_Height = height;
        m_FullScreen = fullScreen;
        return true;
    }
    bool GetLockCursor() const override { return locked; }
    void SetLockCursor(bool lock) override { locked = lock; }
    // Notes each call, even one that changes nothing, so the tests can count how often the
    // visibility was applied.
    void SetShowCursor(bool visible) override { shown.push_back(visible); }

    std::vector<std::string> switches;
    std::vector<bool> shown;
    bool locked = false;
};
} // namespace

TEST(ScreenManagerBase, ARequestAppliesOnceOnTheNextUpdate)
{
    SwitchRecorder screen;
    screen.RequestResolution(800, 600, false, 60);
    EXPECT_EQ(screen.GetRequestedResolution().width, 800);
    EXPECT_TRUE(screen.Update());
    EXPECT_EQ(screen.switches, std::vector<std::string>{"800x600 win 60"});
    const ScreenManagerInterface::ResolutionRequest cleared = screen.GetRequestedResolution();
    // -1 means "not asked for" in every field. That is why fullScreen is a number here: it needs a
    // third state next to on and off.
    EXPECT_EQ(cleared.width, -1);
    EXPECT_EQ(cleared.height, -1);
    EXPECT_EQ(cleared.fullScreen, -1);
    EXPECT_EQ(cleared.refreshRate, -1);
    EXPECT_FALSE(screen.Update());
    EXPECT_EQ(screen.switches.size(), 1u);

    // Full screen alone switches at the current size; one equal to the state is only cleared.
    screen.RequestFullScreen(true);
    EXPECT_TRUE(screen.Update());
    // The size comes from the last switch, and the rate is 0 because the request named none.
    EXPECT_EQ(screen.switches.back(), "800x600 fs 0");
    screen.RequestFullScreen(true);
    // True means a request was waiting, not that a switch was made: the count below stays at two.
    EXPECT_TRUE(screen.Update());
    EXPECT_EQ(screen.switches.size(), 2u);
    EXPECT_EQ(screen.GetRequestedResolution().fullScreen, -1);

    // The immediate form also skips a switch to the state it is already in.
    screen.SetFullScreenImmediate(true);
    EXPECT_EQ(screen.switches.size(), 2u);
    screen.SetFullScreenImmediate(false);
    EXPECT_EQ(screen.switches.back(), "800x600 win 0");
}

TEST(ScreenManagerBase, ClosestResolutionByTheSumOfDifferences)
{
    typedef ScreenManagerInterface::Resolution R;
    // 1024x768 is 76 + 68 = 144 away and 1280x720 is 180 + 20 = 200, so the first wins although
    // its height is further off.
    EXPECT_EQ(FindClosestResolution({R{1024, 768, 60}, R{1280, 720, 60}}, 1100, 700), 0);
    // The same two sizes swapped, to show that the distance decides and not the place in the list.
    EXPECT_EQ(FindClosestResolution({R{1280, 720, 60}, R{1024, 768, 60}}, 1100, 700), 1);
    // 800x600 and 1000x600 are both 100 away: the earlier one wins.
    EXPECT_EQ(FindClosestResolution({R{640, 480, 60}, R{800, 600, 60}, R{1000, 600, 60}}, 900, 600), 1);
    // No candidates give -1, so the result must be checked before it is used as an index.
    EXPECT_EQ(FindClosestResolution({}, 800, 600), -1);
}

TEST(ScreenManagerBase, SizesRoundToWholePixelsAndTheBaseAnswersAsAScreenWithoutAWindow)
{
    ScreenManager screen;
    // 799.5 goes up to 800 and 599.4 down to 599; cutting off the fraction would give 799.
    screen.SetWidthAndHeight(799.5f, 599.4f);
    EXPECT_EQ(screen.GetWidth(), 800);
    EXPECT_EQ(screen.GetHeight(), 599);
    EXPECT_EQ(screen.GetCurrentResolution().width, 800);
    EXPECT_EQ(screen.GetCurrentResolution().refreshRate, 0);
    // The base has no window to resize, so it refuses the switch. A platform has to override this.
    EXPECT_FALSE(screen.SetResolutionImmediate(640, 480, false, 0));
    EXPECT_TRUE(screen.GetResolutions().empty());
    EXPECT_EQ(screen.GetScreenTimeout(), -1);
    EXPECT_EQ(screen.GetScreenOrientation(), 1);
    // The wish is only stored: the reported orientation stays at 1.
    screen.RequestOrientation(4);
    EXPECT_EQ(screen.GetRequestedOrientation(), 4);
    EXPECT_EQ(screen.GetScreenOrientation(), 1);

    // The flags are bits that are switched on or off by mask, so clearing portrait leaves
    // landscape right as it was.
    screen.SetAllowedAutorotation(ScreenManager::kAutorotatePortrait | ScreenManager::kAutorotateLandscapeRight, true);
    screen.SetAllowedAutorotation(ScreenManager::kAutorotatePortrait, false);
    EXPECT_EQ(screen.GetAllowedAutorotation(), ScreenManager::kAutorotateLandscapeRight);
}

TEST(ScreenManagerBase, LosingFocusOrTheAllowanceReleasesTheCursorLock)
{
    SwitchRecorder screen;
    screen.SetLockCursor(true);
    screen.SetIsFocused(false);
    EXPECT_FALSE(screen.IsFocused());
    EXPECT_FALSE(screen.locked);

    // Losing focus released the lock, so it is taken again to test the allowance by itself.
    screen.SetLockCursor(true);
    screen.SetAllowCursorLock(false);
    EXPECT_FALSE(screen.locked);

    // Both re-apply the visibility asked for.
    screen.SetAllowCursorHide(true);
    screen.SetCursorInsideWindow(true);
    // Exactly two entries, one for each of the two calls above, so the focus and lock changes
    // before them did not touch the visibility. Both are true because hiding was never asked for.
    EXPECT_EQ(screen.shown, (std::vector<bool>{true, true}));
    EXPECT_TRUE(screen.GetAllowCursorHide());
}
