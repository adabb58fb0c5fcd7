#pragma once
// GUIState: what the immediate-mode GUI reads and writes while one event runs
// through OnGUI: the colours and flags scripts set, the hot control (owner of
// the mouse) and the keyboard control, the running behaviour's control IDs,
// tooltips, control names, the current event and the clip stack. It decides
// which event type a control sees and moves the keyboard focus on Tab.
//
//   GUIState& state = GetGUIState();
//   state.BeginOnGUI(behaviourState);           // at the start of each OnGUI
//   int id = state.GetControlID(hint, kFocusKeyboard);
//   if (state.GetTypeForControl(id) == kEventMouseDown) ...
//   state.EndOnGUI();
//
// Control IDs follow the order of the requests: the same controls in the
// same order get the same IDs in every event. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include <map>
#include <memory>
#include <vector>

class GUIWindowState;

// GUI event types, shared with the scripts' EventType.
enum GUIEventType
{
    kEventMouseDown = 0,
    kEventMouseUp = 1,
    kEventMouseMove = 2,
    kEventMouseDrag = 3,
    kEventKeyDown = 4,
    kEventKeyUp = 5,
    kEventScrollWheel = 6,
    kEventRepaint = 7,
    kEventLayout = 8,
    kEventDragUpdated = 9,
    kEventDragPerform = 10,
    kEventIgnore = 11,
    kEventUsed = 12,
    kEventDragExited = 15,
};

// Focus types of a control-ID request: 0 and 2 make a control that takes no
// keyboard focus; 2 (passive) also leaves a pending control name alone.
enum GUIFocusType
{
    kFocusNative = 0,
    kFocusKeyboard = 1,
    kFocusPassive = 2,
};

struct GUIControlEntry
{
    int hint;
    int id;
    bool keyboard;
    Rectf rect;
};

// One behaviour's (or window's) control IDs, matched afresh in every event,
// and its Tab bookkeeping for the current key down.
class ObjectGUIState
{
public:
    void ResetTabBookkeeping();

    dynamic_array<GUIControlEntry> entries{kMemDynamicArray};
    int index = 0;
    int tabState = 1;  // 1 before the focused control, 2 it was seen, 3 the next one found
    int firstKeyboardControl = -1;
    int lastKeyboardControl = -1;
    int previousKeyboardControl = -1;
    int nextKeyboardControl = -1;
    bool hasFocus = false;
};

// Shared by every GUIState of the process: IDs handed out only grow.
struct GUIHotControls
{
    int nextPermanentID = 1;
    int hotControl = 0;
    bool hoverAllowed = true;
};

struct GUINamedControl
{
    int id;
    int windowID;  // the window whose function made it, or -1
};
typedef std::map<EngineString, GUINamedControl> GUINamedControls;

class GUIState
{
public:
    GUIState(GUIHotControls& hotControls, InputEvent& currentEvent);

    void SetEvent(const InputEvent& event);
    InputEvent& GetCurrentEvent() { return *m_CurrentEvent; }
    void SetCurrentEvent(InputEvent& event) { m_CurrentEvent = &event; }
    // A record about to be freed stops being the current event: the state's
    // own record takes its place, so no later event is copied into freed memory.
    void ForgetEvent(const InputEvent* event)
    {
        if (m_CurrentEvent == event)
            m_CurrentEvent = m_OwnEvent;
    }

    void BeginOnGUI(ObjectGUIState& objectState);
    void EndOnGUI();

    int GetControlID(int hint, int focusType);
    int GetControlID(int hint, int focusType, const Rectf& rect);
    int GetPermanentControlID() { return m_HotControls->nextPermanentID++; }
    int GetHotControl() const { return m_HotControls->hotControl; }
    void SetHotControl(int id) { m_HotControls->hotControl = id; }

    void SetNextControlName(const EngineString& name);
    void FocusControl(const EngineString& name);
    EngineString GetNameOfFocusedControl() const;

    void SetTooltip(const UTF16String& text);
    UTF16String GetTooltip() const;
    UTF16String GetMouseTooltip() const;

    int GetEventType() const;
    int GetTypeForControl(int id) const;

    // The next control to focus on Tab (0: none), from the states in dispatch order.
    static int CycleKeyboardFocus(const std::vector<ObjectGUIState*>& states, bool forward);

    // What a window call changes and must give back.
    struct SavedState
    {
        Matrix4x4f matrix;
        ColorRGBAf color, contentColor, backgroundColor;
        bool enabled;
    };
    SavedState SaveGUIStateForWindow() const;
    void RestoreGUIStateForWindow(const SavedState& saved);
    bool GetHasModalWindow() const;
    // The window whose function runs, or -1.
    int GetCurrentWindowID() const;

    int m_KeyboardControl = 0;
    std::unique_ptr<GUINamedControls> m_NamedControls;
    GUIWindowState* m_WindowState = nullptr;
    ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_BackgroundColor = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    bool m_Enabled = true;
    bool m_Changed = false;
    int m_Depth = 0;
    bool m_ShowKeyboardFocus = true;
    std::unique_ptr<EngineString> m_NextControlName;
    std::unique_ptr<UTF16String> m_MouseTooltip;
    std::unique_ptr<UTF16String> m_KeyboardTooltip;
    ObjectGUIState* m_ObjectGUIState = nullptr;
    GUIClipState m_Clip;
    bool m_MouseUsed = false;
    GUIHotControls* m_HotControls;
    InputEvent* m_CurrentEvent;
    InputEvent* m_OwnEvent;
    int m_GUIDepth = 0;
};

// The GUI's hit test: the left and top edges are inside, the right and bottom ones not.
inline bool GUIRectContains(const Rectf& rect, const Vector2f& point)
{
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

// Exists from InitGUIManager to CleanupGUIManager; null outside.
GUIState* GetGUIStatePtr();
void SetGUIStatePtr(GUIState* state);
GUIState& GetGUIState();
