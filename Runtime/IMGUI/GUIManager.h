#pragma once
// GUIManager: the immediate-mode GUI's dispatcher. It keeps the behaviours
// whose script has OnGUI and runs every GUI event through them: a layout pass
// first, then the event in depth order (input: lowest depth first, stopping
// once used; repaint: highest depth first, so the lowest is drawn on top).
// Tab moves the keyboard focus; the keyboard control and control names
// survive from one event to the next.
//
//   InitGUIManager();                 // engine start-up
//   GetGUIManager().ProcessInputEvents();   // once a frame, before Update
//   GetGUIManager().RepaintGUI();           // after the cameras
//   CleanupGUIManager();              // shutdown
//
// Windows (GUIWindows.h) take their turn among the behaviours: above every
// behaviour of depth above 0, below the others.
// Main thread only.

#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Mono/Behaviours/GUIBehaviour.h"

#include <memory>
#include <vector>

// The player's own dialog that must be answered before the game's GUI sees
// anything (the permission to use the camera or the microphone). The player
// shell, above the GUI, installs it at start-up.
class GUIDialogService : public Service<GUIDialogService>
{
public:
    static constexpr const char* kMissingText =
        "The player's permission dialog is not built into this program: a script's request for the camera or the "
        "microphone is never shown, and the game's GUI gets every event";
    virtual ~GUIDialogService() = default;
    // The dialog's behaviour while one is open, else null.
    virtual GUIBehaviour* GetDialogBehaviour()
    {
        ReportMissing("GetDialogBehaviour");
        return nullptr;
    }
};

class GUIManager
{
public:
    GUIManager();
    ~GUIManager();

    // Unlinks the behaviour from any list and appends it.
    void AddGUIBehaviour(GUIBehaviour& behaviour);
    void ProcessInputEvents();
    void RepaintGUI();
    // Runs one event through every GUI behaviour; the final type is written back.
    void DoGUI(InputEvent& event, bool isInputEvent);

    bool GetMouseUsed() const { return m_MouseUsed; }
    void SetDidGUIWindowsEatLastEvent(bool ate) { m_WindowsAteLastEvent = ate; }
    bool GetDidGUIWindowsEatLastEvent() const { return m_WindowsAteLastEvent; }
    float GetLastInputTime() const { return m_LastInputTime; }
    int GetKeyboardControl() const { return m_KeyboardControl; }
    // The windows between events; null before the first is registered.
    GUIWindowState* GetWindowState() const { return m_WindowState.get(); }

    // The control-ID state a behaviour keeps, made on first use.
    static ObjectGUIState& GetObjectGUIState(GUIBehaviour& behaviour);
    static void DestroyObjectGUIState(void* state);

private:
    struct DispatchEntry
    {
        int depth;
        GUIBehaviour* behaviour;
    };

    void MoveKeyboardStateIn(GUIState& state);
    void MoveKeyboardStateOut(GUIState& state);
    void MoveWindowStateIn(GUIState& state);
    void MoveWindowStateOut(GUIState& state);

    IntrusiveList<GUIBehaviour> m_Behaviours;
    bool m_MouseUsed = false;
    bool m_WindowsAteLastEvent = false;
    float m_LastInputTime = 0.0f;
    InputEvent m_LastEvent;
    std::vector<DispatchEntry> m_Dispatch;
    std::vector<GUIBehaviour*> m_Candidates;
    // What outlives one event.
    int m_KeyboardControl = 0;
    bool m_ShowKeyboardFocus = true;
    std::unique_ptr<GUINamedControls> m_NamedControls;
    std::unique_ptr<GUIWindowState> m_WindowState;
};

void InitGUIManager();
void CleanupGUIManager();
GUIManager& GetGUIManager();
GUIManager* GetGUIManagerPtr();
// The repaint after the cameras (and of the paused window, and of screenshots); nothing without a manager.
void RepaintGUI();
