/*
 * Holds the GUI's values for the event in progress and tells each control its ID and the event
 * type it may react to. BeginOnGUI attaches a behaviour's ObjectGUIState; GetControlID then walks
 * its entries in request order and, on a key down, notes the focused control's neighbours.
 * CycleKeyboardFocus turns those notes into the next control to focus. EndOnGUI detaches the
 * state.
 */
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIWindows.h"

#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"

namespace
{
GUIState* s_GUIState = nullptr;
} // namespace

void SetGUIStatePtr(GUIState* state)
{
    s_GUIState = state;
}

GUIState* GetGUIStatePtr()
{
    return s_GUIState;
}

// Needs a state to be set, as the pointer is not checked; GetGUIStatePtr is the one to use where
// there may be none.
GUIState& GetGUIState()
{
    return *s_GUIState;
}

// Rewinds the index but keeps the entries, which is how controls find their earlier IDs again. IDs
// start at 1, so -1 can stand for no control.
void ObjectGUIState::ResetTabBookkeeping()
{
    index = 0;
    tabState = 1;
    firstKeyboardControl = lastKeyboardControl = previousKeyboardControl = nextKeyboardControl = -1;
    hasFocus = false;
}

GUIState::GUIState(GUIHotControls& hotControls, InputEvent& currentEvent)
    : m_HotControls(&hotControls), m_CurrentEvent(&currentEvent), m_OwnEvent(&currentEvent)
{
}

void GUIState::SetEvent(const InputEvent& event)
{
    // The script call comes before the copy because m_CurrentEvent is read only afterwards: if the
    // call switches the current event, the copy goes into the new record.
    const ScriptingMethodPtr makeCurrent = Scripting::GetCommonClasses().makeMasterEventCurrent;
    if (makeCurrent)
    {
        ManagedCall call(makeCurrent, ManagedCall::kPlain);
        call.Invoke();
    }
    *m_CurrentEvent = event;
}

void GUIState::BeginOnGUI(ObjectGUIState& objectState)
{
    m_ObjectGUIState = &objectState;
    m_Color = m_BackgroundColor = m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    m_Enabled = true;
    m_Changed = false;
    m_Depth = 1;
    objectState.ResetTabBookkeeping();
    ++m_GUIDepth;
}

void GUIState::EndOnGUI()
{
    m_NextControlName.reset();
    m_MouseTooltip.reset();
    m_KeyboardTooltip.reset();
    --m_GUIDepth;
    m_ObjectGUIState = nullptr;
}

int GUIState::GetControlID(int hint, int focusType)
{
    // Outside OnGUI there are no entries to match, so each request uses up a new ID.
    if (!m_ObjectGUIState)
        return GetPermanentControlID();
    // A used event neither moves the index nor consumes a pending control name.
    if (m_CurrentEvent->m_Type == kEventUsed)
        return -1;
    ObjectGUIState& object = *m_ObjectGUIState;
    const bool keyboard = focusType != kFocusNative && focusType != kFocusPassive;

    int id = 0;
    // The search starts after the last match and skips entries with other hints. Take hints A, B,
    // C with IDs 1, 2, 3 and requests A, D, B: A gets 1, D is not found and is appended as 4, and
    // B, now searched for past the end, gets 5.
    for (size_t i = size_t(object.index); i < object.entries.size(); ++i)
        if (object.entries[i].hint == hint)
        {
            object.index = int(i) + 1;
            id = object.entries[i].id;
            break;
        }
    if (id == 0)
    {
        id = GetPermanentControlID();
        object.entries.push_back(GUIControlEntry{hint, id, keyboard, Rectf(-1.0f, -1.0f, -1.0f, -1.0f)});
        object.index = int(object.entries.size());
    }

    // With keyboard controls 5, 6 and 7 and the focus on 6, the pass leaves first 5, previous 5,
    // next 7 and last 7. Disabled controls are not noted, so Tab passes over them.
    if (keyboard && m_Enabled && m_CurrentEvent->m_Type == kEventKeyDown)
    {
        if (object.tabState == 1)
        {
            if (object.firstKeyboardControl == -1)
                object.firstKeyboardControl = id;
            if (id == m_KeyboardControl)
            {
                object.tabState = 2;
                object.hasFocus = true;
            }
            else
                object.previousKeyboardControl = id;
        }
        else if (object.tabState == 2)
        {
            object.nextKeyboardControl = id;
            object.tabState = 3;
        }
        object.lastKeyboardControl = id;
    }

    // The name goes to the first non-passive control requested after SetNextControlName and is
    // then dropped, so later controls do not inherit it. A name used again points to the newer
    // control.
    if (focusType != kFocusPassive && m_NextControlName)
    {
        if (!m_NamedControls)
            m_NamedControls = std::make_unique<GUINamedControls>();
        (*m_NamedControls)[*m_NextControlName] = GUINamedControl{id, GetCurrentWindowID()};
        m_NextControlName.reset();
    }
    return id;
}

int GUIState::GetControlID(int hint, int focusType, const Rectf& rect)
{
    const int id = GetControlID(hint, focusType);
    const bool keyboard = focusType != kFocusNative && focusType != kFocusPassive;
    const int type = m_CurrentEvent->m_Type;
    // Layout events leave the stored rect as it was; a new entry keeps its -1 values until another
    // event type brings a rect.
    if (id > 0 && m_ObjectGUIState && keyboard && type != kEventLayout && type != kEventUsed)
    {
        ObjectGUIState& object = *m_ObjectGUIState;
        // The entry just matched or appended sits right before the index.
        if (object.index > 0 && size_t(object.index) <= object.entries.size() &&
            object.entries[size_t(object.index - 1)].id == id)
            object.entries[size_t(object.index - 1)].rect = rect;
    }
    return id;
}

void GUIState::SetNextControlName(const EngineString& name)
{
    m_NextControlName = std::make_unique<EngineString>(name);
}

void GUIState::FocusControl(const EngineString& name)
{
    if (m_NamedControls)
    {
        const auto found = m_NamedControls->find(name);
        if (found != m_NamedControls->end())
        {
            // The window focus follows once windows exist.
            m_KeyboardControl = found->second.id;
            return;
        }
    }
    // An unknown name clears the keyboard focus instead of leaving it where it was.
    m_KeyboardControl = 0;
}

EngineString GUIState::GetNameOfFocusedControl() const
{
    // If several names share the ID, the first in the map's order wins. With no focus the control
    // is 0, which no handed-out ID equals, so the result is empty.
    if (m_NamedControls)
        for (const auto& named : *m_NamedControls)
            if (named.second.id == m_KeyboardControl)
                return named.first;
    return EngineString();
}

void GUIState::SetTooltip(const UTF16String& text)
{
    m_MouseTooltip = std::make_unique<UTF16String>(text);
    m_KeyboardTooltip = std::make_unique<UTF16String>(text);
}

UTF16String GUIState::GetTooltip() const
{
    if (m_MouseTooltip)
        return *m_MouseTooltip;
    if (m_KeyboardTooltip)
        return *m_KeyboardTooltip;
    return UTF16String();
}

UTF16String GUIState::GetMouseTooltip() const
{
    return m_MouseTooltip ? *m_MouseTooltip : UTF16String();
}

int GUIState::GetEventType() const
{
    const int type = m_CurrentEvent->m_Type;
    // A disabled control still takes part in layout and repaint, so it keeps its place and is
    // drawn, but input reaches it as ignored.
    if (!m_Enabled)
        return type == kEventRepaint || type == kEventLayout || type == kEventUsed ? type : int(kEventIgnore);
    if (!m_Clip.GetEnabled() && (type == kEventMouseDown || type == kEventMouseUp || type == kEventDragUpdated ||
                                 type == kEventDragPerform))
        return kEventIgnore;
    return type;
}

// While a control is hot, it gets mouse events even with the clip disabled: if 7 is hot, a mouse
// up reaches 7 while 8 sees kEventIgnore. The comparisons rely on the numeric order of
// GUIEventType: mouse events, then keys and scroll wheel, then the rest, which pass unfiltered.
int GUIState::GetTypeForControl(int id) const
{
    const int hot = m_HotControls->hotControl;
    if (hot == 0)
        return GetEventType();
    const int type = m_CurrentEvent->m_Type;
    if (type > kEventScrollWheel)
        return type;
    const bool clip = m_Clip.GetEnabled();
    if (type >= kEventKeyDown)
        return m_Enabled && (clip || id == hot || id == m_KeyboardControl) ? type : int(kEventIgnore);
    return m_Enabled && (clip || id == hot) ? type : int(kEventIgnore);
}

// Reads the notes of a key-down pass, so it must run before BeginOnGUI resets them. It tries the
// focused state's own neighbour first, then the other states in turn, wrapping round.
int GUIState::CycleKeyboardFocus(const std::vector<ObjectGUIState*>& states, bool forward)
{
    const int n = int(states.size());
    if (n == 0)
        return 0;
    int focused = -1;
    for (int i = 0; i < n; ++i)
        if (states[size_t(i)]->hasFocus)
        {
            focused = i;
            break;
        }
    if (forward)
    {
        if (focused >= 0 && states[size_t(focused)]->nextKeyboardControl != -1)
            return states[size_t(focused)]->nextKeyboardControl;
        const int start = focused >= 0 ? focused + 1 : 0;
        for (int k = 0; k < n; ++k)
        {
            // With three states and the focus in state 2, the order is 0, 1, 2; the focused state
            // comes last, so a lone behaviour wraps to its own first control.
            const ObjectGUIState& s = *states[size_t((start + k) % n)];
            if (s.firstKeyboardControl != -1)
                return s.firstKeyboardControl;
        }
        return 0;
    }
    if (focused >= 0 && states[size_t(focused)]->previousKeyboardControl != -1)
        return states[size_t(focused)]->previousKeyboardControl;
    const int start = focused >= 0 ? focused - 1 : n - 1;
    for (int k = 0; k < n; ++k)
    {
        // The remainder of a negative number is not positive in C++, hence the added n: from state
        // 0 of three, start is -1 and the order is 2, 1, 0.
        const ObjectGUIState& s = *states[size_t(((start - k) % n + n) % n)];
        if (s.lastKeyboardControl != -1)
            return s.lastKeyboardControl;
    }
    return 0;
}

// m_Changed is not saved, so a change made inside the window is still visible after the restore.
GUIState::SavedState GUIState::SaveGUIStateForWindow() const
{
    return SavedState{m_Clip.GetMatrix(), m_Color, m_ContentColor, m_BackgroundColor, m_Enabled};
}

void GUIState::RestoreGUIStateForWindow(const SavedState& saved)
{
    m_Clip.SetMatrix(*m_CurrentEvent, saved.matrix);
    m_Color = saved.color;
    m_ContentColor = saved.contentColor;
    m_BackgroundColor = saved.backgroundColor;
    m_Enabled = saved.enabled;
}

bool GUIState::GetHasModalWindow() const
{
    return m_WindowState && m_WindowState->m_ModalWindow;
}

int GUIState::GetCurrentWindowID() const
{
    return m_WindowState && m_WindowState->m_CurrentWindow ? m_WindowState->m_CurrentWindow->id : -1;
}
