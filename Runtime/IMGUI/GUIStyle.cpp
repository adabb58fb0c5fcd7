/*
 * Allocates, copies and frees styles, and computes where an image and a text land inside a rect.
 * CalcContentRects reads no style members: it first sizes the image and the combined block, then
 * anchors and rounds that block, and finally splits it into the two part rects. An image scaled to
 * nothing in the first step gets no rect in the last.
 */
#include "Runtime/IMGUI/GUIStyle.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <algorithm>
#include <cmath>

GUIStyle* GUIStyle::Init()
{
    return ZARVO_NEW(GUIStyle, kMemDefault)();
}

GUIStyle* GUIStyle::InitCopy(const GUIStyle* source)
{
    return source ? ZARVO_NEW(GUIStyle, kMemDefault)(*source) : Init();
}

void GUIStyle::Cleanup(GUIStyle* style)
{
    ZARVO_DELETE(style, kMemDefault);
}

namespace
{
float RoundHalfUp(float value)
{
    // Halves go up for negative values too: -2.5 gives -2, where std::round gives -3.
    return std::floor(value + 0.5f);
}

Vector2f Scaled(Vector2f size, float scale)
{
    return Vector2f(RoundHalfUp(size.x * scale), RoundHalfUp(size.y * scale));
}
} // namespace

GUIStyle::ContentRects GUIStyle::CalcContentRects(const Rectf& r, Vector2f image, Vector2f text, int imagePosition,
                                                  int alignment, Vector2f offset)
{
    ContentRects out;
    Vector2f& content = out.size;
    switch (imagePosition)
    {
    case kImageLeft:
        // The text keeps its full width and the image gets the rest. With a 100x20 rect, a text 60
        // wide and a 40x40 image, the scale is min(20/40, 40/40) = 0.5, so the image becomes
        // 20x20. Text wider than the rect clamps the scale to 0.
        if (image.x > 0.0f)
            image = Scaled(image, std::clamp(std::min(r.height / image.y, (r.width - text.x) / image.x), 0.0f, 1.0f));
        content = Vector2f(text.x + image.x, std::max(image.y, text.y));
        break;
    case kImageAbove:
        if (image.x > 0.0f)
            image = Scaled(image, std::clamp(std::min(r.width / image.x, (r.height - text.y) / image.y), 0.0f, 1.0f));
        content = Vector2f(std::max(image.x, text.x), text.y + image.y);
        break;
    case kImageOnly:
        if (image.x > 0.0f)
            image = Scaled(image, std::min(std::min(r.width / image.x, r.height / image.y), 1.0f));
        content = image;
        break;
    default:
        content = text;
        break;
    }
    // Columns and rows of the nine anchors: 0, a half, all of the spare room.
    const int anchor = std::clamp(alignment, 0, 8);
    // Anchor 5 is column 2, row 1: all of the spare width and half of the spare height.
    const float horizontal = float(anchor % 3) * 0.5f;
    const float vertical = float(anchor / 3) * 0.5f;
    const float x = RoundHalfUp((r.width - content.x) * horizontal + r.x + offset.x);
    const float y = RoundHalfUp((r.height - content.y) * vertical + r.y + offset.y);
    switch (imagePosition)
    {
    case kImageLeft:
        if (image.x > 0.0f)
            out.image = Rectf(x, y + (content.y - image.y) / 2.0f, image.x, image.y);
        if (text.x > 0.0f)
            out.text = Rectf(image.x > 0.0f ? x + image.x + 1.0f : x, y + (content.y - text.y) / 2.0f, text.x, text.y);
        break;
    case kImageAbove:
        if (image.x > 0.0f)
            out.image = Rectf(RoundHalfUp((content.x - image.x) / 2.0f + x), y, image.x, image.y);
        if (text.x > 0.0f)
            out.text = Rectf(RoundHalfUp((content.x - text.x) / 2.0f + x), y + image.y, text.x, text.y);
        break;
    case kImageOnly:
        if (image.x > 0.0f)
            out.image = Rectf(RoundHalfUp((content.x - image.x) / 2.0f + x), y, image.x, image.y);
        break;
    default:
        if (text.x > 0.0f)
            out.text = Rectf(x, y, text.x, text.y);
        break;
    }
    return out;
}
