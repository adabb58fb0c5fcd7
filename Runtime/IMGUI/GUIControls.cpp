/*
 * Runs labels, buttons and toggles, one event per call. A press inside a rect makes the control's
 * id the hot control, and the release is matched against that id, so a click spans calls and needs
 * the same id in each. Events a button or toggle takes are marked kEventUsed.
 */
#include "Runtime/IMGUI/GUIControls.h"

#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"

namespace
{
// The button's rules for one event; a repaint draws with on.
bool DoButtonLogic(GUIState& state, const Rectf& rect, int id, bool on, const GUIContent& content, GUIStyle& style)
{
    InputEvent& event = state.GetCurrentEvent();
    switch (state.GetTypeForControl(id))
    {
    case kEventMouseDown:
        if (GUIRectContains(rect, event.m_MousePosition))
        {
            state.SetHotControl(id);
            event.m_Type = kEventUsed;
        }
        return false;
    case kEventMouseUp:
        if (state.GetHotControl() != id)
            return false;
        // The hot control is given up before the position test, so a release outside ends the
        // press without a click.
        state.SetHotControl(0);
        event.m_Type = kEventUsed;
        if (!GUIRectContains(rect, event.m_MousePosition))
            return false;
        state.m_Changed = true;
        return true;
    case kEventMouseDrag:
        if (state.GetHotControl() == id)
            event.m_Type = kEventUsed;
        return false;
    case kEventKeyDown:
        if (event.m_Character != 32 || state.m_KeyboardControl != id)
            return false;
        event.m_Type = kEventUsed;
        state.m_Changed = true;
        return true;
    case kEventRepaint:
        style.Draw(state, rect, content, id, on);
        return false;
    default:
        return false;
    }
}
} // namespace

namespace IMGUI
{
void GUILabel(GUIState& state, const Rectf& rect, const GUIContent& content, GUIStyle& style)
{
    if (state.GetCurrentEvent().m_Type != kEventRepaint)
        return;
    style.Draw(state, rect, content, false, false, false, false);
    if (content.tooltip.length > 0)
    {
        const Vector2f mouse = state.GetCurrentEvent().m_MousePosition;
        // The second test keeps a label scrolled out of its clip from showing a tooltip. A later
        // label under the mouse replaces an earlier one's.
        if (GUIRectContains(rect, mouse) && GUIRectContains(state.m_Clip.GetVisibleRect(), mouse))
            state.m_MouseTooltip = std::make_unique<UTF16String>(content.tooltip);
    }
}

bool GUIButton(GUIState& state, const Rectf& rect, const GUIContent& content, GUIStyle& style)
{
    const int id = state.GetControlID(kButtonHint, kFocusNative, rect);
    return DoButtonLogic(state, rect, id, false, content, style);
}

bool GUIToggle(GUIState& state, const Rectf& rect, int id, bool value, const GUIContent& content, GUIStyle& style)
{
    // Only a click or Space inverts the value; a repaint draws the value passed in and returns it
    // unchanged.
    return DoButtonLogic(state, rect, id, value, content, style) ? !value : value;
}
} // namespace IMGUI
