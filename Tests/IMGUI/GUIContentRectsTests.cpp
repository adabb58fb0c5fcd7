// Where a style puts a content's image and text inside its rect.

#include "Runtime/IMGUI/GUIStyle.h"

#include <gtest/gtest.h>

namespace
{
void ExpectRect(const Rectf& actual, const Rectf& expected, const char* what)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.width, expected.width) << what;
    EXPECT_FLOAT_EQ(actual.height, expected.height) << what;
}
} // namespace

TEST(GUIContentRects, ImagesShrinkToFitBesideOrAboveTheTextAndThePairIsAligned)
{
    const struct
    {
        const char* what;
        Rectf rect;
        Vector2f image, text;
        int position, alignment;
        Vector2f offset;
        Rectf image_, text_;
    } cases[] = {
        // A 64 x 64 image left of a 20-wide text in a 32-high, 200-wide rect: 32 x 32, the text one unit right.
        {"image left", Rectf(0, 0, 200, 32), Vector2f(64, 64), Vector2f(20, 10), 0, 0, Vector2f(0, 0),
         Rectf(0, 0, 32, 32), Rectf(33, 11, 20, 10)},
        // Centred, moved by the offset; an image never grows.
        {"centred", Rectf(10, 10, 100, 50), Vector2f(16, 16), Vector2f(20, 10), 0, 4, Vector2f(2, 1),
         Rectf(44, 28, 16, 16), Rectf(61, 31, 20, 10)},
        {"image above", Rectf(0, 0, 100, 40), Vector2f(64, 64), Vector2f(20, 10), 1, 1, Vector2f(0, 0),
         Rectf(35, 0, 30, 30), Rectf(40, 30, 20, 10)},
        // Alone, an image scales to fit its smaller side.
        {"image only", Rectf(0, 0, 50, 100), Vector2f(100, 100), Vector2f(20, 10), 2, 8, Vector2f(0, 0),
         Rectf(0, 50, 50, 50), Rectf(0, 0, 0, 0)},
        {"text only, lower right", Rectf(0, 0, 100, 50), Vector2f(64, 64), Vector2f(20, 10), 3, 8, Vector2f(0, 0),
         Rectf(0, 0, 0, 0), Rectf(80, 40, 20, 10)},
    };
    for (const auto& each : cases)
    {
        const GUIStyle::ContentRects rects =
            GUIStyle::CalcContentRects(each.rect, each.image, each.text, each.position, each.alignment, each.offset);
        ExpectRect(rects.image, each.image_, each.what);
        ExpectRect(rects.text, each.text_, each.what);
    }
}
