#pragma once
// GUIEventQueue: the GUI's pending input events in arrival order. The window
// procedure pushes, the GUI pops during the frame, and what it left is dropped
// at the frame's end so that a frame without a GUI cannot let the queue grow.
// Main thread only.

#include "Runtime/CoreServices/Containers/InputEvent.h"

#include <deque>

class GUIEventQueue
{
public:
    // Keeps a copy; events of the ignore type are dropped.
    void Push(const InputEvent& event);
    // The oldest event, removed; false when none is queued.
    bool PopEvent(InputEvent& out);
    int GetEventCount() const { return static_cast<int>(m_Events.size()); }
    void EndFrame() { m_Events.clear(); }

private:
    std::deque<InputEvent> m_Events;
};

GUIEventQueue& GetGUIEventQueue();
