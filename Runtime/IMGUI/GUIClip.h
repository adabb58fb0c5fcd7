#pragma once
// GUIClipState: the nested rectangles (groups, scroll views, windows) that
// confine immediate-mode GUI drawing and mouse handling, and the GUI matrix.
// Every OnGUI call opens with a root clip under which local coordinates are
// screen GUI coordinates (origin top left, y down), and must end with exactly
// that one left. Clipping is no scissor: on a repaint the top clip sets the
// device's viewport and projection so that local coordinates land on screen
// pixels, and the matrix that maps the visible rect onto the 16 x 16 clip mask
// the GUI shaders sample.
//
//   clip.BeginOnGUI(event);
//   clip.Push(event, Rectf(100, 50, 200, 100), Vector2f(), Vector2f(), false);
//   Vector2f screen = clip.Unclip(Vector2f(0, 0));   // (100, 50)
//   clip.Pop(event);
//   clip.EndOnGUI(event);
//
// Main thread only.

#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"

#include <vector>

struct GUIClipEntry
{
    Rectf visibleRect;  // screen GUI coordinates
    Rectf rect;         // as pushed, in the parent's local coordinates
    Vector2f scrollOffset;
    Vector2f globalScrollOffset;
    Vector2f renderOffset;
};

class GUIClipState
{
public:
    GUIClipState();

    void BeginOnGUI(InputEvent& event);
    void EndOnGUI(InputEvent& event);
    void Push(InputEvent& event, const Rectf& rect, Vector2f scrollOffset, const Vector2f& renderOffset,
              bool resetOffset);
    void Pop(InputEvent& event);
    void Reapply(InputEvent& event);
    void SetMatrix(InputEvent& event, const Matrix4x4f& matrix);
    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    void ClearClipStack() { m_Stack.clear(); }

    // Local to screen and back under the top clip; zero with an empty stack.
    Vector2f Unclip(const Vector2f& point) const;
    Vector2f Clip(const Vector2f& point) const;
    Rectf Unclip(const Rectf& rect) const;
    // Subtracts the global scroll offset: not Unclip's inverse inside a scrolled clip.
    Rectf Clip(const Rectf& rect) const;

    Rectf GetTopRect() const;
    Rectf GetTopmostRect() const;
    const Rectf& GetVisibleRect() const { return m_VisibleRect; }
    const Vector2f& GetAbsoluteMousePosition() const { return m_AbsoluteMouse; }
    bool GetEnabled() const { return m_Enabled; }
    size_t GetDepth() const { return m_Stack.size(); }

    // The matrix (position to clip-mask coordinates) of a local visible rect.
    static Matrix4x4f ClipTextureMatrix(const Rectf& visible);

private:
    void ApplyClip(InputEvent& event, const GUIClipEntry& entry);
    void SetDeviceState(const GUIClipEntry& entry);

    std::vector<GUIClipEntry> m_Stack;
    Matrix4x4f m_Matrix;
    Matrix4x4f m_InverseMatrix;
    Vector2f m_AbsoluteMouse;
    Vector2f m_AbsolutePreviousMouse;
    Rectf m_VisibleRect;
    bool m_Enabled;
};
