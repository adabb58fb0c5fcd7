/*
 * Turns a stack of nested clip rectangles into mouse coordinates for the current event and, on a
 * repaint, into device matrices. BeginOnGUI records the screen mouse and pushes the root, and Push
 * resolves a child against its parent once, storing screen coordinates. Push, Pop, SetMatrix and
 * Reapply go through ApplyClip, which derives the event's mouse from the recorded screen values,
 * so nested changes do not pile up. EndOnGUI puts the screen values back for the event's next
 * OnGUI call.
 */
#include "Runtime/IMGUI/GUIClip.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int kScrollWheelEvent = 6;
constexpr int kRepaintEvent = 7;
constexpr int kIgnoreEvent = 11;
constexpr int kUsedEvent = 12;

// The full product with the perspective divide; a point at infinity maps to zero.
Vector3f Transform(const Matrix4x4f& matrix, const Vector3f& point)
{
    Vector3f out;
    matrix.PerspectiveMultiplyPoint3(point, out);
    return out;
}

// The floor matters below zero: -2.7 gives -3, where a plain cast of -2.2 would give -2.
int RoundClipHalfUp(float value)
{
    return int(std::floor(value + 0.5f));
}
} // namespace

GUIClipState::GUIClipState() : m_Enabled(false)
{
}

void GUIClipState::BeginOnGUI(InputEvent& event)
{
    m_AbsoluteMouse = event.m_MousePosition;
    // The event carries only a movement, so the earlier position is worked out here: mouse (120,
    // 80) with delta (5, 0) came from (115, 80).
    m_AbsolutePreviousMouse = event.m_MousePosition - event.m_Delta;
    m_Matrix = Matrix4x4f();
    m_InverseMatrix = Matrix4x4f();
    m_Stack.clear();
    // Under the root, local coordinates are screen GUI coordinates.
    GUIClipEntry root;
    // Origin and scroll offset cancel out, -10000 + 10000 = 0, so Unclip leaves a point under the
    // root where it is.
    root.visibleRect = Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f);
    root.rect = root.visibleRect;
    root.scrollOffset = Vector2f(10000.0f, 10000.0f);
    m_Stack.push_back(root);
    ApplyClip(event, root);
}

void GUIClipState::EndOnGUI(InputEvent& event)
{
    if (m_Stack.size() != 1 && event.m_Type != kIgnoreEvent && event.m_Type != kUsedEvent)
    {
        if (m_Stack.empty())
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
        else
            ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    }
    if (!m_Stack.empty())
        m_Stack.pop_back();
    event.m_MousePosition = m_AbsoluteMouse;
    event.m_Delta = m_AbsoluteMouse - m_AbsolutePreviousMouse;
}

void GUIClipState::Push(InputEvent& event, const Rectf& rect, Vector2f scrollOffset, const Vector2f& renderOffset,
                        bool resetOffset)
{
    if (m_Stack.empty())
    {
        ErrorString("GUIClip pushing empty stack not allowed.");
        return;
    }
    const GUIClipEntry top = m_Stack.back();
    const Rectf& parent = top.visibleRect;
    float minimum[2] = {parent.x + rect.x + top.scrollOffset.x, parent.y + rect.y + top.scrollOffset.y};
    float maximum[2] = {parent.x + rect.x + rect.width + top.scrollOffset.x,
                        parent.y + rect.y + rect.height + top.scrollOffset.y};
    const float parentMinimum[2] = {parent.x, parent.y};
    const float parentMaximum[2] = {parent.x + parent.width, parent.y + parent.height};
    float* scroll[2] = {&scrollOffset.x, &scrollOffset.y};
    for (int axis = 0; axis < 2; ++axis)
    {
        // What lies before the parent's edge is scrolled away, so the content does not move.
        if (minimum[axis] < parentMinimum[axis])
        {
            *scroll[axis] += minimum[axis] - parentMinimum[axis];
            // With a parent from 100 to 300 and no scroll, a rect at -20 of width 50 spans 80 to
            // 130. It is cut to 100 to 130 and its scroll becomes -20, so local 0 still lies at
            // 100 - 20 = 80.
            minimum[axis] = parentMinimum[axis];
        }
        maximum[axis] = std::min(maximum[axis], parentMaximum[axis]);
        // A child wholly outside ends up with size 0, not a negative one: 350 to 400 in a parent
        // ending at 300 becomes 350 to 350.
        maximum[axis] = std::max(maximum[axis], minimum[axis]);
    }
    GUIClipEntry entry;
    entry.visibleRect = Rectf(minimum[0], minimum[1], maximum[0] - minimum[0], maximum[1] - minimum[1]);
    entry.rect = rect;
    entry.scrollOffset = scrollOffset;
    entry.globalScrollOffset = top.globalScrollOffset + scrollOffset;
    // With resetOffset this is the screen position of the child's local origin plus renderOffset,
    // so SetDeviceState places that origin at minus renderOffset on the target. Otherwise offsets
    // add up down the stack.
    entry.renderOffset = resetOffset ? Vector2f(minimum[0], minimum[1]) + scrollOffset + renderOffset
                                     : top.renderOffset + renderOffset;
    m_Stack.push_back(entry);
    ApplyClip(event, entry);
}

void GUIClipState::Pop(InputEvent& event)
{
    // The root is EndOnGUI's to remove, so a surplus Pop leaves it in place and the mouse mapping
    // keeps working.
    if (m_Stack.size() <= 1)
    {
        ErrorString("Invalid GUIClip stack popping");
        return;
    }
    m_Stack.pop_back();
    ApplyClip(event, m_Stack.back());
}

void GUIClipState::Reapply(InputEvent& event)
{
    if (!m_Stack.empty())
        ApplyClip(event, m_Stack.back());
}

void GUIClipState::SetMatrix(InputEvent& event, const Matrix4x4f& matrix)
{
    Matrix4x4f inverse;
    // The inverse comes first, so a matrix without one leaves both stored matrices and the event
    // as they were. The two must change together: Clip uses the inverse, Unclip and the projection
    // the matrix itself.
    if (!InvertMatrix4x4Full(matrix, inverse))
    {
        ErrorString("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you "
                    "scale by 0 on Z-axis?");
        return;
    }
    m_Matrix = matrix;
    m_InverseMatrix = inverse;
    Reapply(event);
}

Vector2f GUIClipState::Unclip(const Vector2f& point) const
{
    if (m_Stack.empty())
        return Vector2f(0.0f, 0.0f);
    const GUIClipEntry& top = m_Stack.back();
    const Vector3f p = Transform(m_Matrix, Vector3f(point.x, point.y, 0.0f));
    return Vector2f(top.visibleRect.x + top.scrollOffset.x + p.x, top.visibleRect.y + top.scrollOffset.y + p.y);
}

Vector2f GUIClipState::Clip(const Vector2f& point) const
{
    if (m_Stack.empty())
        return Vector2f(0.0f, 0.0f);
    const GUIClipEntry& top = m_Stack.back();
    const Vector3f p = Transform(m_InverseMatrix, Vector3f(point.x, point.y, 0.0f));
    return Vector2f(p.x - top.scrollOffset.x - top.visibleRect.x, p.y - top.scrollOffset.y - top.visibleRect.y);
}

Rectf GUIClipState::Unclip(const Rectf& rect) const
{
    if (m_Stack.empty())
        return Rectf();
    const GUIClipEntry& top = m_Stack.back();
    return Rectf(rect.x + top.scrollOffset.x + top.visibleRect.x, rect.y + top.scrollOffset.y + top.visibleRect.y,
                 rect.width, rect.height);
}

Rectf GUIClipState::Clip(const Rectf& rect) const
{
    if (m_Stack.empty())
        return Rectf();
    const GUIClipEntry& top = m_Stack.back();
    return Rectf(rect.x - top.globalScrollOffset.x - top.visibleRect.x,
                 rect.y - top.globalScrollOffset.y - top.visibleRect.y, rect.width, rect.height);
}

// The rect as pushed, uncut and in the parent's coordinates, where GetTopmostRect gives the part
// left after cutting, in screen coordinates.
Rectf GUIClipState::GetTopRect() const
{
    return m_Stack.empty() ? Rectf() : m_Stack.back().rect;
}

Rectf GUIClipState::GetTopmostRect() const
{
    return m_Stack.empty() ? Rectf() : m_Stack.back().visibleRect;
}

// The entry has to be on top of the stack already, since Clip and the hit test read
// m_Stack.back().
void GUIClipState::ApplyClip(InputEvent& event, const GUIClipEntry& entry)
{
    event.m_MousePosition = Clip(m_AbsoluteMouse);
    const Vector3f mouse = Transform(m_InverseMatrix, Vector3f(m_AbsoluteMouse.x, m_AbsoluteMouse.y, 0.0f));
    const Rectf& top = m_Stack.back().visibleRect;
    // Left and top edges count as inside, right and bottom do not: a clip from 100 to 300 takes
    // 100 and refuses 300.
    m_Enabled = mouse.x >= top.x && mouse.x < top.x + top.width && mouse.y >= top.y && mouse.y < top.y + top.height;
    // A wheel's delta is its scroll amount, not a movement to map.
    if (event.m_Type != kScrollWheelEvent)
        event.m_Delta = event.m_MousePosition - Clip(m_AbsolutePreviousMouse);

    // The same area in local coordinates: its corner lies at minus the scroll offset, so a scroll
    // of -20 makes the visible rect start at 20.
    m_VisibleRect = Rectf(-entry.scrollOffset.x, -entry.scrollOffset.y, entry.visibleRect.width,
                          entry.visibleRect.height);
    if (event.m_Type == kRepaintEvent && IsGfxDevice())
        SetDeviceState(entry);
}

Matrix4x4f GUIClipState::ClipTextureMatrix(const Rectf& visible)
{
    Matrix4x4f m;
    const float infinity = std::numeric_limits<float>::infinity();
    // A visible rect from 0 to 200 gets the scale 0.875 / 200 = 0.004375, so 0 maps to 0.0625 and
    // 200 to 0.9375.
    m.Get(0, 0) = visible.width > 0.0f ? 0.875f / visible.width : infinity;
    m.Get(1, 1) = visible.height > 0.0f ? 0.875f / visible.height : infinity;
    m.Get(2, 2) = 0.0f;
    // The visible rect covers the mask's fourteen inner texels, 1/16 to 15/16.
    m.Get(0, 3) = 0.0625f - visible.x * m.Get(0, 0);
    m.Get(1, 3) = 0.0625f - visible.y * m.Get(1, 1);
    m.Get(2, 3) = 1.0f;
    return m;
}

// Keeps the viewport on the whole target and places the clip by matrices alone. On an 800-pixel
// target, a clip at 100 of width 200 has scale 0.25: local 0 becomes 0 + 25, which is 1/8 of the
// 200-wide projection, or pixel 100.
void GUIClipState::SetDeviceState(const GUIClipEntry& entry)
{
    GfxDevice& device = GetGfxDevice();
    const Rectf visible(entry.visibleRect.x, entry.visibleRect.y, std::max(entry.visibleRect.width, 0.0f),
                        std::max(entry.visibleRect.height, 0.0f));
    const int x = RoundClipHalfUp(visible.x - entry.renderOffset.x);
    const int y = RoundClipHalfUp(visible.y - entry.renderOffset.y);
    // The clamp above rules out negatives, so the cast rounds to nearest. The projection's floor
    // gives the same number, which keeps one local unit on one pixel.
    const int w = int(visible.width + 0.5f);
    const int h = int(visible.height + 0.5f);

    float targetWidth, targetHeight;
    if (RenderTexture* target = RenderTexture::GetActive())
    {
        targetWidth = float(target->GetWidth());
        targetHeight = float(target->GetHeight());
    }
    else
    {
        targetWidth = float(ScreenManagerInterface::Get().GetWidth());
        targetHeight = float(ScreenManagerInterface::Get().GetHeight());
    }
    // A zero-sized target draws nothing; the scale stays finite.
    const Vector3f scale(targetWidth > 0.0f ? float(w) / targetWidth : 0.0f,
                         targetHeight > 0.0f ? float(h) / targetHeight : 0.0f, 1.0f);
    const Vector3f p = Transform(m_Matrix, Vector3f(float(x), float(y), 0.0f));
    Matrix4x4f placement;
    placement.SetScale(scale);
    placement.Get(0, 3) = p.x * scale.x;
    placement.Get(1, 3) = p.y * scale.y;

    device.SetViewport(0, 0, int(targetWidth), int(targetHeight));
    Vector3f q = Transform(m_Matrix, Vector3f(-entry.scrollOffset.x, -entry.scrollOffset.y, 0.0f));
    q.x *= scale.x;
    q.y *= scale.y;
    Matrix4x4f projection;
    // Bottom is passed as the larger y, which makes y grow downwards.
    projection.SetOrtho(q.x, q.x + std::floor(visible.width + 0.5f), q.y + std::floor(visible.height + 0.5f), q.y,
                        -1.0f, 100.0f);
    projection = projection * placement * m_Matrix;
    ApplyHalfTexelOffset(true, projection);
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(Matrix4x4f().GetPtr());
    device.SetWorldMatrix(Matrix4x4f().GetPtr());  // GUI geometry is in local coordinates already
    // Reads m_VisibleRect, so ApplyClip has to set that before it calls here.
    device.GetBuiltinParamValues().SetMatrixParam(kShaderMatGUIClipTextureMatrix, ClipTextureMatrix(m_VisibleRect));
}
