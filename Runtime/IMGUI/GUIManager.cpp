/*
 * Sends queued input events and repaints through the OnGUI calls of behaviours, with DoGUI as the
 * common path. DoGUI moves the keyboard and window state kept here into the shared GUIState, runs
 * a layout pass that learns the behaviours' depths, delivers the event in depth order, and moves
 * the state back out. Input goes front to back until something uses it; a repaint goes back to
 * front. InitGUIManager has to run before GetGUIManager is called, and CleanupGUIManager takes
 * down what it set up.
 */
#include "Runtime/IMGUI/GUIManager.h"

#include "Runtime/IMGUI/GUIMaterials.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"

#include <algorithm>

namespace
{
constexpr int kTabCharacter = 9;
constexpr int kBackTabCharacter = 25;
constexpr int kShiftModifier = 1;

struct GUISystem
{
    // Members are destroyed in reverse order, so the state, which is built from hotControls and
    // currentEvent, goes before them.
    GUIHotControls hotControls;
    InputEvent currentEvent;
    std::unique_ptr<GUIState> state;
    std::unique_ptr<GUIManager> manager;
};
GUISystem* s_System = nullptr;

// Scripts' OnGUI calls reach the GUI state through this.
class ScriptGUIState final : public ScriptGUIStateService
{
public:
    // The first call fills the caller's slot with an ObjectGUIState, to be freed through
    // DestroyObjectGUIState. False means nothing was opened. The GUI state opens before the clip,
    // and EndBehaviourGUI closes them in reverse.
    bool BeginBehaviourGUI(void*& objectState) override
    {
        GUIState* state = GetGUIStatePtr();
        if (!state)
            return false;
        if (!objectState)
            objectState = new ObjectGUIState();
        state->BeginOnGUI(*static_cast<ObjectGUIState*>(objectState));
        state->m_Clip.BeginOnGUI(state->GetCurrentEvent());
        return true;
    }
    void EndBehaviourGUI() override
    {
        if (GUIState* state = GetGUIStatePtr())
        {
            state->m_Clip.EndOnGUI(state->GetCurrentEvent());
            state->EndOnGUI();
        }
    }
    void DestroyObjectGUIState(void* objectState) override { GUIManager::DestroyObjectGUIState(objectState); }
    bool CurrentEventWasUsed() override
    {
        GUIState* state = GetGUIStatePtr();
        return state && state->GetCurrentEvent().m_Type == kEventUsed;
    }
    void AddGUIBehaviour(GUIBehaviour& behaviour) override
    {
        if (GUIManager* manager = GetGUIManagerPtr())
            manager->AddGUIBehaviour(behaviour);
    }
};
ScriptGUIState s_ScriptGUIState;

class KeyboardFocus final : public GUIKeyboardFocusService
{
public:
    bool HasKeyboardFocus() override
    {
        const GUIManager* manager = GetGUIManagerPtr();
        return manager && manager->GetKeyboardControl() != 0;
    }
};
KeyboardFocus s_KeyboardFocus;

float RealTime()
{
    const TimeManager* time = GetTimeManager();
    return time ? float(time->GetRealtime()) : 0.0f;
}
} // namespace

GUIManager::GUIManager() = default;

GUIManager::~GUIManager()
{
    m_Behaviours.clear();
}

// The manager keeps the windows between events; the GUI state holds them while one runs.
void GUIManager::MoveWindowStateIn(GUIState& state)
{
    // Windows registered outside the events (from a script's Update) left a
    // state of their own in between: the one kept from the last event wins.
    if (m_WindowState)
    {
        // Ownership goes from the unique_ptr to the raw pointer, so the state's own object has to
        // be deleted first or it would leak.
        delete state.m_WindowState;
        state.m_WindowState = m_WindowState.release();
    }
}

void GUIManager::MoveWindowStateOut(GUIState& state)
{
    if (state.m_WindowState)
        state.m_WindowState->ReleaseReferences();
    m_WindowState.reset(state.m_WindowState);
    // Cleared because m_WindowState owns the object again; a leftover pointer would be deleted by
    // the next MoveWindowStateIn while still in use.
    state.m_WindowState = nullptr;
}

void GUIManager::AddGUIBehaviour(GUIBehaviour& behaviour)
{
    // Unlinking first makes a repeated add move the behaviour to the end of the list, and not link
    // its node twice.
    behaviour.m_GUINode.RemoveFromList();
    m_Behaviours.push_back(behaviour.m_GUINode);
}

ObjectGUIState& GUIManager::GetObjectGUIState(GUIBehaviour& behaviour)
{
    void*& slot = behaviour.GetObjectGUIStateSlot();
    if (!slot)
        slot = new ObjectGUIState();
    return *static_cast<ObjectGUIState*>(slot);
}

void GUIManager::DestroyObjectGUIState(void* state)
{
    // The running GUI state may still point at this object, so its pointer is cleared before the
    // delete.
    if (GUIState* current = GetGUIStatePtr(); current && current->m_ObjectGUIState == state)
        current->m_ObjectGUIState = nullptr;
    delete static_cast<ObjectGUIState*>(state);
}

void GUIManager::ProcessInputEvents()
{
    GUIEventQueue& queue = GetGUIEventQueue();
    // Taken before any dispatch and from mouse moves too, so RepaintGUI draws with the newest
    // mouse position. An empty queue keeps the earlier event.
    if (queue.Count() > 0)
        m_LastEvent = queue.Get(queue.Count() - 1);
    std::vector<int> used;
    for (int i = 0; i < queue.Count(); ++i)
    {
        // A copy: DoGUI reports use through the copy's type, and the queue entry is removed only
        // afterwards. Unused events and mouse moves stay in the queue.
        InputEvent event = queue.Get(i);
        if (event.m_Type == kEventMouseMove)
            continue;
        if (event.m_Type == kEventMouseDown || event.m_Type == kEventMouseUp || event.m_Type == kEventKeyDown)
            m_LastInputTime = RealTime();
        DoGUI(event, true);
        if (event.m_Type == kEventUsed)
            used.push_back(i);
    }
    // Highest position first, so the positions still to remove stay valid.
    for (auto it = used.rbegin(); it != used.rend(); ++it)
        queue.Remove(*it);
}

void GUIManager::RepaintGUI()
{
    if (InputManager* input = GetInputManager())
        input->SetTextFieldInput(false);
    InputEvent repaint = m_LastEvent;
    repaint.m_Type = kEventRepaint;
    DoGUI(repaint, false);
}

void GUIManager::MoveKeyboardStateIn(GUIState& state)
{
    state.m_KeyboardControl = m_KeyboardControl;
    state.m_ShowKeyboardFocus = m_ShowKeyboardFocus;
    // Moved, not copied, so the names are absent here until MoveKeyboardStateOut. Each path
    // through DoGUI has to call that, the early return included.
    state.m_NamedControls = std::move(m_NamedControls);
    MoveWindowStateIn(state);
}

void GUIManager::MoveKeyboardStateOut(GUIState& state)
{
    m_KeyboardControl = state.m_KeyboardControl;
    m_ShowKeyboardFocus = state.m_ShowKeyboardFocus;
    m_NamedControls = std::move(state.m_NamedControls);
    MoveWindowStateOut(state);
}

void GUIManager::DoGUI(InputEvent& callerEvent, bool isInputEvent)
{
    GUIState& state = GetGUIState();
    state.SetEvent(callerEvent);
    InputEvent& event = state.GetCurrentEvent();
    // Kept because a behaviour without layout may turn the type into kEventUsed before the mouse
    // tests further down.
    const int entryType = event.m_Type;
    MoveKeyboardStateIn(state);

    // An open dialog of the player's own is the only behaviour this event reaches.
    GUIBehaviour* dialog = GUIDialogService::Get().GetDialogBehaviour();
    if (m_Behaviours.empty() && !dialog)
    {
        m_MouseUsed = false;
        MoveKeyboardStateOut(state);
        callerEvent.m_Type = event.m_Type;
        return;
    }

    if (ScreenManagerInterface::Get().GetLockCursor())
        event.m_MousePosition = Vector2f(-10000.0f, -10000.0f);

    // Worked out before dispatch, while the event still has its own type; the focus moves at the
    // end, and only if nothing used the key.
    int tabDirection = 0;
    if (event.m_Type == kEventKeyDown && (event.m_Character == kTabCharacter || event.m_Character == kBackTabCharacter))
        tabDirection = (event.m_Modifiers & kShiftModifier) ? -1 : 1;

    // Behaviours without automatic layout are called at once, in list order, until one uses the event.
    m_Candidates.clear();
    bool used = false;
    auto collect = [&](GUIBehaviour& behaviour) {
        if (behaviour.GetUseGUILayout())
            m_Candidates.push_back(&behaviour);
        else if (!used)
            used = behaviour.DoGUI(0, 0);
    };
    if (dialog)
        collect(*dialog);
    else
        for (GUIBehaviour& behaviour : m_Behaviours)
            collect(behaviour);

    const bool modal = state.GetHasModalWindow();
    m_Dispatch.clear();
    if (!m_Candidates.empty())
    {
        const int type = event.m_Type;
        // A layout event goes to these behaviours first, since their depth is read only after
        // their OnGUI has run. The real type returns below, before delivery.
        event.m_Type = kEventLayout;
        IMGUI::BeginWindows(state, true, !modal);
        for (GUIBehaviour* behaviour : m_Candidates)
        {
            behaviour->DoGUI(1, 0);
            // The state has one m_Depth for all behaviours, so it is read straight after each
            // call, before the next one can change it.
            m_Dispatch.push_back(DispatchEntry{state.m_Depth, behaviour});
        }
        state.m_Clip.BeginOnGUI(event);
        IMGUI::EndWindows(state, !modal);
        state.m_Clip.EndOnGUI(event);
        // Equal depths keep their list order.
        std::stable_sort(m_Dispatch.begin(), m_Dispatch.end(),
                         [](const DispatchEntry& a, const DispatchEntry& b) { return a.depth < b.depth; });
        event.m_Type = type;
    }

    const int type = entryType;
    if (isInputEvent)
    {
        state.m_MouseUsed = m_MouseUsed;
        // Windows sit above every behaviour of depth above 0 and below the rest.
        bool windowsDone = false;
        for (size_t i = 0; i < m_Dispatch.size() && !used; ++i)
        {
            const bool last = i + 1 == m_Dispatch.size();
            // For depths -1, 0 and 5 the first two get the event, then the windows and the
            // behaviour at 5. With no depth above 0 the windows go with the last behaviour, and a
            // modal window puts them with the first.
            if (!windowsDone && (modal || last || m_Dispatch[i].depth > 0))
            {
                windowsDone = true;
                IMGUI::BeginWindows(state, true, false);
                used = m_Dispatch[i].behaviour->DoGUI(1, 0);
                IMGUI::EndWindows(state, false);
            }
            else
            {
                used = m_Dispatch[i].behaviour->DoGUI(1, 0);
            }
        }
        // A click on empty space takes the keyboard focus away.
        if (type == kEventMouseDown && !used)
            state.m_KeyboardControl = 0;
        // Once a press or release was used, the flag stays set for later input events until a
        // repaint clears it.
        if (type == kEventMouseDown || type == kEventMouseUp)
            state.m_MouseUsed = state.m_MouseUsed || used;
    }
    else
    {
        state.m_MouseUsed = false;
        m_MouseUsed = false;
        IMGUI::BeginWindows(state, true, false);
        // Painter's order; the windows right after the last behaviour above depth 0.
        bool windowsDrawn = false;
        for (size_t i = m_Dispatch.size(); i-- > 0;)
        {
            m_Dispatch[i].behaviour->DoGUI(1, 0);
            // Depths -1, 0 and 5 draw 5, then the windows, then 0 and -1 on top. The i == 0 test
            // comes first because i - 1 would wrap around there, and it draws the windows last
            // when no depth is 0 or below.
            if (!windowsDrawn && (i == 0 || m_Dispatch[i - 1].depth <= 0))
            {
                windowsDrawn = true;
                state.m_Clip.BeginOnGUI(event);
                IMGUI::EndWindows(state, false);
                state.m_Clip.EndOnGUI(event);
            }
        }
        if (modal)
        {
            state.m_Clip.BeginOnGUI(event);
            IMGUI::RepaintModalWindow(state);
            state.m_Clip.EndOnGUI(event);
        }
    }

    if (tabDirection != 0 && !used && !m_Dispatch.empty())
    {
        std::vector<ObjectGUIState*> states;
        GUIWindow* focused = state.m_WindowState ? state.m_WindowState->FindWindow(state.m_WindowState->m_FocusedWindow)
                                                 : nullptr;
        // A focused window keeps Tab within its own controls; otherwise the cycle runs through the
        // behaviours, lowest depth first.
        if (focused)
            states.push_back(&focused->objectState);
        else
            for (const DispatchEntry& entry : m_Dispatch)
                states.push_back(&GetObjectGUIState(*entry.behaviour));
        state.m_KeyboardControl = GUIState::CycleKeyboardFocus(states, tabDirection > 0);
    }

    MoveKeyboardStateOut(state);
    m_MouseUsed = state.m_MouseUsed;
    callerEvent.m_Type = event.m_Type;
}

void InitGUIManager()
{
    if (s_System)
        return;
    s_System = new GUISystem();
    s_System->state = std::make_unique<GUIState>(s_System->hotControls, s_System->currentEvent);
    s_System->manager = std::make_unique<GUIManager>();
    SetGUIStatePtr(s_System->state.get());
    ScriptGUIStateService::Install(&s_ScriptGUIState);
    GUIKeyboardFocusService::Install(&s_KeyboardFocus);
}

void CleanupGUIManager()
{
    if (!s_System)
        return;
    CleanupGUIMaterials();
    // GUIState holds this as a raw pointer, and windows registered since the last event may have
    // left one, so it is deleted by hand.
    delete s_System->state->m_WindowState;
    s_System->state->m_WindowState = nullptr;
    // Services and the global pointer go before the objects, so a late call finds null and not a
    // destroyed state.
    ScriptGUIStateService::Install(nullptr);
    GUIKeyboardFocusService::Install(nullptr);
    SetGUIStatePtr(nullptr);
    s_System->state.reset();
    s_System->manager.reset();
    delete s_System;
    s_System = nullptr;
}

GUIManager& GetGUIManager()
{
    return *s_System->manager;
}

GUIManager* GetGUIManagerPtr()
{
    return s_System ? s_System->manager.get() : nullptr;
}

void RepaintGUI()
{
    if (GUIManager* manager = GetGUIManagerPtr())
        manager->RepaintGUI();
}
