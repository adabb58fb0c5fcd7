/*
 * Keeps a list of windows plus one modal slot, and decides which window sees which event. Scripts
 * register windows through DoWindow, which stores the rect, title, colours, matrix and GC handles
 * that a later call needs. BeginWindows then hands an input event to one window, while EndWindows
 * runs layout and repaint over them and drops windows that were not registered again. Stacking
 * order is the sorted order of depth, so code that changes a depth must set m_NeedsSort. The GC
 * handles last only from registration until a release after a non-layout event.
 */
#include "Runtime/IMGUI/GUIWindows.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int kDragWindowHint = 0;

// One drag at a time: where the window was grabbed and its size then.
struct DragRecord
{
    // Distance from the window's top-left corner to the mouse, taken after the window's matrix is
    // applied, so it is in the same space as the absolute mouse position.
    Vector2f offset;
    float width = 0.0f, height = 0.0f;
};
// Holds meaningful values only while the control id taken in DragWindow is the hot control; each
// new grab overwrites it.
DragRecord s_Drag;

Vector2f Apply(const Matrix4x4f& matrix, const Vector2f& point)
{
    const Vector3f p = matrix.MultiplyPoint3(Vector3f(point.x, point.y, 0.0f));
    return Vector2f(p.x, p.y);
}

// Used to bring the absolute mouse position into the space in which a window's rect is given. A
// matrix that cannot be inverted leaves the point as it is.
Vector2f ApplyInverse(const Matrix4x4f& matrix, const Vector2f& point)
{
    Matrix4x4f inverse;
    if (!InvertMatrix4x4Full(matrix, inverse))
        return point;
    return Apply(inverse, point);
}

// The old handle is freed first, so registering a window in every event does not pile up handles.
// A null object leaves 0, which OnGUI and BeginWindows read as nothing to call.
void ReplaceHandle(ScriptingGCHandle& handle, ScriptingObjectPtr object)
{
    Scripting::FreeGCHandle(handle);
    handle = object ? Scripting::NewGCHandle(object) : 0;
}

// Allows hover for the call, as the hot-control record keeps it.
void SetHoverAllowed(GUIState& state, bool allowed)
{
    state.m_HotControls->hoverAllowed = allowed;
}
} // namespace

// ---- One window.

void GUIWindow::ReleaseReferences()
{
    for (ScriptingGCHandle* handle : {&function, &skin, &style})
    {
        // Zeroing after the free keeps the destructor from freeing the same handle again, and
        // makes the function tests in BeginWindows and OnGUI fail until DoWindow registers the
        // window anew.
        Scripting::FreeGCHandle(*handle);
        *handle = 0;
    }
}

// Puts back the look and matrix recorded at registration, draws the frame on repaint, then calls
// the script inside the window's clip. It overwrites colours, enabled flag and matrix without
// restoring them, so BeginWindows and EndWindows save the state around it.
void GUIWindow::OnGUI(GUIState& state)
{
    InputEvent& event = state.GetCurrentEvent();
    state.m_Color = color;
    state.m_BackgroundColor = backgroundColor;
    state.m_ContentColor = contentColor;
    state.m_Enabled = enabled;
    state.m_Clip.SetMatrix(event, matrix);
    GUIWindowState* windows = state.m_WindowState;
    // DragWindow finds its window through this pointer, so it is set only for the duration of the
    // call and must be cleared on both ways out.
    windows->m_CurrentWindow = this;

    const bool repaint = event.m_Type == kEventRepaint;
    const bool mouseInside = GUIRectContains(rect, event.m_MousePosition);
    if (repaint && mouseInside)
        state.m_MouseUsed = true;
    // Saved because the script sees this flag as true only in the focused window; the old value
    // returns at the end.
    const bool showKeyboardFocus = state.m_ShowKeyboardFocus;
    const bool focused = windows->m_FocusedWindow == id;

    ScriptingObjectPtr styleObject = Scripting::GetGCHandleTarget(style);
    if (repaint && styleObject)
        if (GUIStyle* native = ManagedLayout::FieldAt<GUIStyle*>(styleObject, ManagedLayout::kFirstFieldOffset))
        {
            GUIContent title;
            title.text = titleText;
            title.tooltip = titleTooltip;
            title.image = titleImage;
            native->Draw(state, rect, title, mouseInside, false, focused, false);
        }

    // Without a function there is nothing to run: what the scripts' call would do too.
    if (!function)
    {
        windows->m_CurrentWindow = nullptr;
        return;
    }
    // Inside the clip, coordinates count from the window's top-left corner. The push must be
    // matched by the pop below, also when the script throws.
    state.m_Clip.Push(event, rect, Vector2f(0.0f, 0.0f), Vector2f(0.0f, 0.0f), false);
    // Each window has an ObjectGUIState of its own, so the one in use outside is remembered here
    // and put back after EndOnGUI.
    ObjectGUIState* outer = state.m_ObjectGUIState;
    state.BeginOnGUI(objectState);

    ManagedCall call(Scripting::GetCommonClasses().callGUIWindowDelegate);
    // The exception is taken by hand below, because one that merely ends the GUI must not reach
    // the log.
    call.logExceptions = false;
    // The order and types of the arguments have to match the managed method: function, id, skin,
    // forceRect as 0 or 1, width, height, style.
    call.arguments.AddObject(Scripting::GetGCHandleTarget(function));
    call.arguments.AddValue(id);
    call.arguments.AddObject(Scripting::GetGCHandleTarget(skin));
    call.arguments.AddValue(forceRect ? 1 : 0);
    call.arguments.AddFloat(rect.width);
    call.arguments.AddFloat(rect.height);
    call.arguments.AddObject(styleObject);
    state.m_ShowKeyboardFocus = focused;
    ScriptingObjectPtr exception = nullptr;
    call.InvokeWithException(&exception);
    if (exception)
    {
        // A window that left through ExitGUI ended normally; anything else is the script's error.
        ManagedCall end("ZarvoEngine.dll", "ZarvoEngine", "GUIUtility", "EndGUIFromException");
        end.arguments.AddObject(exception);
        if (!end.InvokeBool())
            Scripting::LogException(exception, 0, EngineString());
    }

    // Reached with or without an exception, so state, clip and current window are unwound in
    // either case.
    state.EndOnGUI();
    state.m_ObjectGUIState = outer;
    state.m_Clip.Pop(state.GetCurrentEvent());
    windows->m_CurrentWindow = nullptr;
    state.m_ShowKeyboardFocus = showKeyboardFocus;
}

// ---- The windows together.

GUIWindow* GUIWindowState::FindWindow(int id)
{
    for (const std::unique_ptr<GUIWindow>& window : m_Windows)
        if (window->id == id)
            return window.get();
    // The modal window lives outside the list and needs its own test. Callers must expect null,
    // for instance when the focused id is -1 and no window uses that id.
    if (m_ModalWindow && m_ModalWindow->id == id)
        return m_ModalWindow.get();
    return nullptr;
}

GUIWindow* GUIWindowState::WindowUnderMouse(GUIState& state)
{
    const Vector2f& absolute = state.m_Clip.GetAbsoluteMousePosition();
    if (m_ModalWindow && GUIRectContains(m_ModalWindow->rect, state.GetCurrentEvent().m_MousePosition))
        return m_ModalWindow.get();
    // Front to back, so the first hit is the topmost window, provided the list is sorted. Each
    // window may have its own matrix: with a scale of 2, an absolute position of (100, 60) is
    // tested as (50, 30) against the rect.
    for (const std::unique_ptr<GUIWindow>& window : m_Windows)
        if (GUIRectContains(window->rect, ApplyInverse(window->matrix, absolute)))
            return window.get();
    return nullptr;
}

void GUIWindowState::SortIfNeeded()
{
    if (!m_NeedsSort)
        return;
    // A stable sort keeps windows of equal depth in their former order, so several new windows,
    // which all start at -1, stay in the order of registration.
    std::stable_sort(m_Windows.begin(), m_Windows.end(),
                     [](const std::unique_ptr<GUIWindow>& a, const std::unique_ptr<GUIWindow>& b) {
                         return a->depth < b->depth;
                     });
    // Renumbering from 0 leaves -1 free to mean in front of everything. Depths 0, 1 and a new -1
    // sort to -1, 0, 1 and become 0, 1, 2.
    int depth = 0;
    for (const std::unique_ptr<GUIWindow>& window : m_Windows)
        window->depth = depth++;
    m_NeedsSort = false;
}

void GUIWindowState::ReleaseReferences()
{
    for (const std::unique_ptr<GUIWindow>& window : m_Windows)
        window->ReleaseReferences();
    if (m_ModalWindow)
        m_ModalWindow->ReleaseReferences();
}

namespace IMGUI
{
Rectf DoWindow(GUIState& state, int id, const Rectf& clientRect, ScriptingObjectPtr function, const GUIContent& title,
               ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool isModal)
{
    // Created on the first registration; until then the other functions here find no state and do
    // nothing or return an empty rect.
    if (!state.m_WindowState)
        state.m_WindowState = new GUIWindowState();
    GUIWindowState& windows = *state.m_WindowState;
    GUIWindow* window = windows.FindWindow(id);
    if (!window)
    {
        // The second modal window is not created at all, and the caller gets its own rect back.
        if (isModal && windows.m_ModalWindow)
        {
            ErrorString("You cannot show two modal windows at once");
            return clientRect;
        }
        auto created = std::make_unique<GUIWindow>();
        created->id = id;
        created->rect = clientRect;
        window = created.get();
        if (isModal)
        {
            windows.m_ModalWindow = std::move(created);
        }
        else
        {
            windows.m_Windows.push_back(std::move(created));
            windows.m_NeedsSort = true;
        }
    }
    else if (isModal && windows.m_ModalWindow.get() != window)
    {
        if (!windows.m_ModalWindow)
        {
            auto found = std::find_if(windows.m_Windows.begin(), windows.m_Windows.end(),
                                      [window](const std::unique_ptr<GUIWindow>& w) { return w.get() == window; });
            // Moves ownership from the list to the modal slot before the emptied entry is erased.
            // The window object itself stays put, so the raw pointer remains valid.
            windows.m_ModalWindow = std::move(*found);
            windows.m_Windows.erase(found);
            windows.m_NeedsSort = true;
        }
        else
        {
            ErrorString("Attempting to show modal windows at once; the newer windows will not be modal");
        }
    }

    // A rect changed by DragWindow or MoveWindow wins once over the script's. If the script passes
    // x = 10 after a drag to x = 40, it gets 40 back and can pass that next time.
    if (window->moved)
        window->moved = false;
    else
        window->rect = clientRect;
    window->titleText = title.text;
    window->titleTooltip = title.tooltip;
    window->titleImage = title.image;
    ReplaceHandle(window->function, function);
    ReplaceHandle(window->skin, skin);
    ReplaceHandle(window->style, style);
    window->used = true;
    window->forceRect = forceRect;
    // The function runs later, from BeginWindows or EndWindows, when the GUI state has other
    // values, so those in force at registration are recorded.
    window->color = state.m_Color;
    window->backgroundColor = state.m_BackgroundColor;
    window->contentColor = state.m_ContentColor;
    window->matrix = state.m_Clip.GetMatrix();
    window->enabled = state.m_Enabled;
    return window->rect;
}

void BeginWindows(GUIState& state, bool withRootClip, bool ignoreModalWindow)
{
    GUIWindowState* windows = state.m_WindowState;
    if (!windows)
        return;
    const GUIState::SavedState saved = state.SaveGUIStateForWindow();
    InputEvent& event = state.GetCurrentEvent();
    if (withRootClip)
        state.m_Clip.BeginOnGUI(event);
    // Must precede the switch, since WindowUnderMouse relies on the order and the -1 given on a
    // mouse press relies on depths starting at 0.
    windows->SortIfNeeded();
    GUIWindow* modal = ignoreModalWindow ? nullptr : windows->m_ModalWindow.get();
    GUIWindow* target = nullptr;
    const int type = event.m_Type;
    switch (type)
    {
    case kEventMouseDown:
        // A press outside all windows leaves no window focused.
        windows->m_FocusedWindow = -1;
        target = modal ? modal : windows->WindowUnderMouse(state);
        if (target)
        {
            // Less than any depth after the sort above, so the pressed window comes to the front
            // at once.
            target->depth = -1;
            windows->m_FocusedWindow = target->id;
            windows->m_NeedsSort = true;
            windows->SortIfNeeded();
        }
        break;
    case kEventMouseUp:
    case kEventMouseMove:
    case kEventMouseDrag:
        // While a control is hot, the focused window keeps getting the mouse even when the pointer
        // has left its rect, so a drag is not lost.
        if (modal)
            target = modal;
        else if (state.GetHotControl() != 0)
            target = windows->FindWindow(windows->m_FocusedWindow);
        else
            target = windows->WindowUnderMouse(state);
        break;
    case kEventScrollWheel:
    case kEventDragUpdated:
    case kEventDragPerform:
    case kEventDragExited:
        if (ignoreModalWindow)
            target = windows->WindowUnderMouse(state);
        else
            target = modal ? modal : windows->WindowUnderMouse(state);
        break;
    // Windows are painted later, in EndWindows. What is drawn before that may show hover only
    // where no window covers the mouse and no modal window exists.
    case kEventRepaint:
        // The next root clip resets what this leaves.
        SetHoverAllowed(state, !modal && !windows->WindowUnderMouse(state));
        return;
    case kEventLayout:
        // Clears the marks that DoWindow sets again; EndWindows deletes the windows still
        // unmarked.
        for (const std::unique_ptr<GUIWindow>& window : windows->m_Windows)
            window->used = false;
        if (modal)
            modal->used = false;
        break;
    default:
        // Remaining events, such as keys, follow the focus and not the mouse.
        target = modal ? modal : windows->FindWindow(windows->m_FocusedWindow);
        break;
    }
    if (target && target->function)
        target->OnGUI(state);
    // Nothing below a modal window sees the mouse.
    if (modal)
    {
        // Works from the type read before the window ran, as its function may have changed the
        // event. With a hot control, mouse up, move and drag pass on, so a control outside the
        // window can finish its drag.
        const bool noHot = state.GetHotControl() == 0;
        if (type == kEventMouseDown || type == kEventScrollWheel ||
            (noHot && (type == kEventMouseUp || type == kEventMouseMove || type == kEventMouseDrag)))
            event.m_Type = kEventIgnore;
    }
    state.RestoreGUIStateForWindow(saved);
    if (withRootClip)
        state.m_Clip.EndOnGUI(state.GetCurrentEvent());
}

void EndWindows(GUIState& state, bool ignoreModalWindow)
{
    GUIWindowState* windows = state.m_WindowState;
    if (!windows)
        return;
    const GUIState::SavedState saved = state.SaveGUIStateForWindow();
    const int type = state.GetCurrentEvent().m_Type;
    GUIWindow* modal = windows->m_ModalWindow.get();
    if (type == kEventRepaint)
    {
        GUIWindow* hovered = modal ? modal : windows->WindowUnderMouse(state);
        // Back to front, so that nearer windows paint over farther ones. Only the topmost window
        // under the mouse may show hover, and none of these while a modal window exists.
        for (auto it = windows->m_Windows.rbegin(); it != windows->m_Windows.rend(); ++it)
        {
            SetHoverAllowed(state, it->get() == hovered && !modal);
            (*it)->OnGUI(state);
        }
        SetHoverAllowed(state, ignoreModalWindow || !modal);
    }
    else if (type == kEventLayout)
    {
        auto& list = windows->m_Windows;
        const size_t before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const std::unique_ptr<GUIWindow>& window) { return !window->used; }),
                   list.end());
        if (list.size() != before)
            windows->m_NeedsSort = true;
        if (!ignoreModalWindow && modal && !modal->used)
            windows->m_ModalWindow.reset();
        bool focusedRemains = false;
        for (const std::unique_ptr<GUIWindow>& window : list)
            focusedRemains = focusedRemains || window->id == windows->m_FocusedWindow;
        if (!focusedRemains)
            windows->m_FocusedWindow = -1;
        windows->SortIfNeeded();
        // Asks the member again instead of using the local pointer, which dangles if the reset
        // above deleted the window.
        if (!ignoreModalWindow && windows->m_ModalWindow)
            windows->m_ModalWindow->OnGUI(state);
        // Goes by index because a window's function may register a new window, and the growing
        // vector would invalidate iterators.
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->OnGUI(state);
    }
    state.RestoreGUIStateForWindow(saved);
    // After layout the handles must stay, because BeginWindows of the next event runs the
    // functions before the scripts register again. With a modal window still to be painted, the
    // release is left to RepaintModalWindow.
    if (type != kEventLayout && (ignoreModalWindow || !windows->m_ModalWindow))
        windows->ReleaseReferences();
}

// Meant to follow EndWindows, which leaves the modal window unpainted on repaint and its handles
// unreleased; painting it last puts it on top.
void RepaintModalWindow(GUIState& state)
{
    GUIWindowState* windows = state.m_WindowState;
    if (!windows)
        return;
    const int type = state.GetCurrentEvent().m_Type;
    if (type == kEventRepaint && windows->m_ModalWindow)
    {
        SetHoverAllowed(state, true);
        windows->m_ModalWindow->OnGUI(state);
    }
    if (type != kEventLayout)
        windows->ReleaseReferences();
}

void DragWindow(GUIState& state, const Rectf& dragRect)
{
    GUIWindow* window = state.m_WindowState ? state.m_WindowState->m_CurrentWindow : nullptr;
    if (!window)
    {
        ErrorString("Dragwindow can only be called within a window callback");
        return;
    }
    // Asked for on every event, handled or not, so that the control ids keep their sequence from
    // one event to the next.
    const int id = state.GetControlID(kDragWindowHint, kFocusPassive);
    InputEvent& event = state.GetCurrentEvent();
    const Vector2f& absolute = state.m_Clip.GetAbsoluteMousePosition();
    switch (state.GetTypeForControl(id))
    {
    case kEventMouseDown:
        if (GUIRectContains(dragRect, event.m_MousePosition))
        {
            state.SetHotControl(id);
            event.m_Type = kEventUsed;
            // A window at (10, 20) under an identity matrix, grabbed at (15, 25), gives an offset
            // of (5, 5).
            s_Drag.offset = absolute - Apply(window->matrix, Vector2f(window->rect.x, window->rect.y));
            s_Drag.width = window->rect.width;
            s_Drag.height = window->rect.height;
        }
        break;
    case kEventMouseUp:
        if (state.GetHotControl() == id)
        {
            state.SetHotControl(0);
            event.m_Type = kEventUsed;
        }
        break;
    case kEventMouseDrag:
        if (state.GetHotControl() == id)
        {
            // Reverses the grab: with that offset of (5, 5) and the mouse at (45, 65), the window
            // goes to (40, 60).
            const Vector2f position = ApplyInverse(window->matrix, absolute - s_Drag.offset);
            window->rect = Rectf(position.x, position.y, s_Drag.width, s_Drag.height);
            // Without this the next DoWindow would put the script's old rect back.
            window->moved = true;
            event.m_Type = kEventUsed;
        }
        break;
    default:
        break;
    }
}

void MoveWindow(GUIState& state, int id, const Rectf& rect)
{
    GUIWindow* window = state.m_WindowState ? state.m_WindowState->FindWindow(id) : nullptr;
    // An unchanged rect must not set the flag, or the next DoWindow would ignore the script's rect
    // for no reason.
    if (window && !(window->rect == rect))
    {
        window->rect = rect;
        window->moved = true;
    }
}

Rectf GetWindowRect(GUIState& state, int id)
{
    GUIWindow* window = state.m_WindowState ? state.m_WindowState->FindWindow(id) : nullptr;
    return window ? window->rect : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

Rectf GetWindowsBounds(GUIState& state)
{
    GUIWindowState* windows = state.m_WindowState;
    if (!windows)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const float big = std::numeric_limits<float>::max();
    Rectf bounds(big, big, -big, -big);
    auto add = [&bounds](const Rectf& r) {
        const float left = std::min(bounds.x, r.x), top = std::min(bounds.y, r.y);
        const float right = std::max(bounds.x + bounds.width, r.x + r.width);
        const float bottom = std::max(bounds.y + bounds.height, r.y + r.height);
        bounds = Rectf(left, top, right - left, bottom - top);
    };
    for (const std::unique_ptr<GUIWindow>& window : windows->m_Windows)
        add(window->rect);
    if (windows->m_ModalWindow)
        add(windows->m_ModalWindow->rect);
    return bounds;
}

void BringWindowToFront(GUIState& state, int id)
{
    GUIWindowState* windows = state.m_WindowState;
    GUIWindow* window = windows ? windows->FindWindow(id) : nullptr;
    if (!window)
        return;
    int lowest = 0;
    for (const std::unique_ptr<GUIWindow>& other : windows->m_Windows)
        lowest = std::min(lowest, other->depth);
    // Depths 0, 1, 2 give -1 here. The list is sorted only when SortIfNeeded next runs, so the
    // order does not change in the middle of an event's loop.
    window->depth = lowest - 1;
    windows->m_NeedsSort = true;
}

void BringWindowToBack(GUIState& state, int id)
{
    GUIWindowState* windows = state.m_WindowState;
    GUIWindow* window = windows ? windows->FindWindow(id) : nullptr;
    if (!window)
        return;
    int highest = 0;
    for (const std::unique_ptr<GUIWindow>& other : windows->m_Windows)
        highest = std::max(highest, other->depth);
    // Depths 0, 1, 2 give 3, behind the last window.
    window->depth = highest + 1;
    windows->m_NeedsSort = true;
}

void FocusWindow(GUIState& state, int id)
{
    GUIWindowState* windows = state.m_WindowState;
    // A modal window keeps the focus to itself: requests for other ids, including the -1 from
    // UnfocusWindow, are dropped while it exists.
    if (windows && (!windows->m_ModalWindow || windows->m_ModalWindow->id == id))
        windows->m_FocusedWindow = id;
}

void UnfocusWindow(GUIState& state)
{
    FocusWindow(state, -1);
}
} // namespace IMGUI
