#pragma once
// Movable GUI windows. Scripts register a window (GUI.Window) in every event
// of their OnGUI and get its rect back; the engine calls the window's
// function itself, in stacking order: on layout, on each input event the
// window takes, and on repaint. The dispatcher runs the windows' turn between
// BeginWindows and EndWindows. A window not registered again before the next
// layout event ends is deleted. At most one window is modal: while it exists
// the mouse reaches nothing below it.
//
//   Rectf shown = IMGUI::DoWindow(state, id, rect, function, title, style, skin, false, false);
//   IMGUI::BeginWindows(state, true, false);   // the windows take the event
//   ...                                        // the behaviours' OnGUI
//   IMGUI::EndWindows(state, false);           // layout and repaint of the windows
//
// The state hangs off GUIState::m_WindowState and belongs to the GUI manager,
// which carries it from one event to the next. Main thread only.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Texture.h"

#include <memory>
#include <vector>

struct GUIWindow
{
    GUIWindow() = default;
    GUIWindow(const GUIWindow&) = delete;
    GUIWindow& operator=(const GUIWindow&) = delete;
    ~GUIWindow() { ReleaseReferences(); }

    void ReleaseReferences();
    // Runs the window's function for the current event (and draws its frame on repaint).
    void OnGUI(GUIState& state);

    int id = 0;
    ObjectGUIState objectState;
    Rectf rect;
    int depth = -1;
    UTF16String titleText, titleTooltip;
    PPtr<Texture> titleImage;
    bool used = false;
    bool moved = false;
    bool forceRect = false;
    ScriptingGCHandle function = 0, skin = 0, style = 0;
    ColorRGBAf color, backgroundColor, contentColor;
    Matrix4x4f matrix;
    bool enabled = true;
};

class GUIWindowState
{
public:
    GUIWindow* FindWindow(int id);
    // The modal window when the mouse is over it, else the frontmost window under the mouse.
    GUIWindow* WindowUnderMouse(GUIState& state);
    void SortIfNeeded();
    void ReleaseReferences();

    std::vector<std::unique_ptr<GUIWindow>> m_Windows;  // front (lowest depth) first
    std::unique_ptr<GUIWindow> m_ModalWindow;
    int m_FocusedWindow = -1;
    bool m_NeedsSort = false;
    GUIWindow* m_CurrentWindow = nullptr;
};

namespace IMGUI
{
// The function, title, style and skin are the scripts' objects (null allowed).
Rectf DoWindow(GUIState& state, int id, const Rectf& clientRect, ScriptingObjectPtr function, const GUIContent& title,
               ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool isModal);
void BeginWindows(GUIState& state, bool withRootClip, bool ignoreModalWindow);
void EndWindows(GUIState& state, bool ignoreModalWindow);
void RepaintModalWindow(GUIState& state);
void DragWindow(GUIState& state, const Rectf& dragRect);
void MoveWindow(GUIState& state, int id, const Rectf& rect);
Rectf GetWindowRect(GUIState& state, int id);
Rectf GetWindowsBounds(GUIState& state);
void BringWindowToFront(GUIState& state, int id);
void BringWindowToBack(GUIState& state, int id);
void FocusWindow(GUIState& state, int id);
void UnfocusWindow(GUIState& state);
} // namespace IMGUI
