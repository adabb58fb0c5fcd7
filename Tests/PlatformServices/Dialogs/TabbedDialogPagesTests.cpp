#include "Runtime/PlatformServices/Dialogs/TabbedDialogPages.h"

#include <gtest/gtest.h>

TEST(TabbedDialogPages, PagesSitInTheDisplayAreaThatTheTabsLeave)
{
    // A 300 x 200 control at (10, 20), tabs 60 x 28, a 200 x 100 page.
    const RECT control{10, 20, 310, 220};
    const RECT tab{0, 0, 60, 28};
    struct Case
    {
        DWORD style;
        RECT page;
    };
    const Case cases[] = {
        {0, {58, 82, 258, 182}},                              // tabs on top: below them
        {TCS_BOTTOM, {58, 54, 258, 154}},                     // tabs at the bottom: from the top edge
        {TCS_VERTICAL, {88, 70, 288, 170}},                   // tabs on the left: right of them
        {TCS_BOTTOM | TCS_VERTICAL, {28, 70, 228, 170}},      // tabs on the right: left of them
    };
    for (const Case& c : cases)
    {
        const RECT placed = TabbedDialogPages::PlacePage(control, c.style, tab, 200, 100);
        EXPECT_EQ(placed.left, c.page.left) << c.style;
        EXPECT_EQ(placed.top, c.page.top) << c.style;
        EXPECT_EQ(placed.right, c.page.right) << c.style;
        EXPECT_EQ(placed.bottom, c.page.bottom) << c.style;
    }
    // A page larger than the area keeps to its left and top edges.
    const RECT large = TabbedDialogPages::PlacePage(control, 0, tab, 400, 300);
    EXPECT_EQ(large.left, 14);
    EXPECT_EQ(large.top, 54);
}
