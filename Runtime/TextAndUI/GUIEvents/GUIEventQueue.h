#pragma once
// GUIEventQueue: the GUI's pending input events in arrival order. The window
// procedure pushes; the GUI dispatches every event once a frame and removes
// the ones a control used; scripts may take the rest; what is left is dropped
// at the frame's end so that a frame without a GUI cannot let the queue grow.
// Main thread only.

#include "Runtime/CoreServices/Containers/InputEvent.h"

#include <deque>

class GUIEventQueue
{
public:
    // Keeps a copy; events of the ignore type are dropped.
    void Push(const InputEvent& event);
    // The oldest event, removed; false (out untouched) when none is queued.
    bool Pop(InputEvent& out);
    int Count() const { return static_cast<int>(m_Events.size()); }
    // position counts from the oldest; callers stay below Count().
    InputEvent& Get(int position) { return m_Events[static_cast<size_t>(position)]; }
    // The later events move up by one; a position outside the queue is ignored.
    void Remove(int position);
    void Clear() { m_Events.clear(); }
    void EndFrame() { Clear(); }

private:
    std::deque<InputEvent> m_Events;
};

GUIEventQueue& GetGUIEventQueue();
// Start-up and shutdown: the queue starts empty and ends with nothing queued.
void InitGUIEventQueue();
void CleanupGUIEventQueue();
