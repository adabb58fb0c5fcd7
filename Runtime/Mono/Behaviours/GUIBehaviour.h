#pragma once
// GUIBehaviour: what the immediate-mode GUI's dispatcher needs of a behaviour
// whose script has OnGUI: run the GUI code for the current event, its
// use-GUI-layout flag and the slot of its control-ID state (the GUI makes and
// owns what it holds). The node lives inside the behaviour, so joining the
// GUI's list allocates nothing; destroying the behaviour leaves the list.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"

class GUIBehaviour
{
public:
    GUIBehaviour() : m_GUINode(this) {}
    virtual ~GUIBehaviour() = default;
    GUIBehaviour(const GUIBehaviour&) = delete;
    GUIBehaviour& operator=(const GUIBehaviour&) = delete;

    // Runs OnGUI; true when the event was used.
    virtual bool DoGUI(int layoutType, int skinMode) = 0;
    virtual bool GetUseGUILayout() const = 0;
    virtual void*& GetObjectGUIStateSlot() = 0;

    IntrusiveListNode<GUIBehaviour> m_GUINode;
};
