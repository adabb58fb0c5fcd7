/*
 * Keeps waiting input events in one shared deque, appended at the back and taken from the front or
 * removed by position.
 */
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"

void GUIEventQueue::Push(const InputEvent& event)
{
    if (event.m_Type != InputEvent::kDefaultType)
        m_Events.push_back(event);
}

bool GUIEventQueue::Pop(InputEvent& out)
{
    if (m_Events.empty())
        return false;
    out = m_Events.front();
    m_Events.pop_front();
    return true;
}

void GUIEventQueue::Remove(int position)
{
    if (position >= 0 && position < Count())
        m_Events.erase(m_Events.begin() + position);
}

GUIEventQueue& GetGUIEventQueue()
{
    // Made on first use and kept until the program exits; start-up and shutdown just empty it.
    static GUIEventQueue queue;
    return queue;
}

void InitGUIEventQueue()
{
    GetGUIEventQueue().Clear();
}

void CleanupGUIEventQueue()
{
    GetGUIEventQueue().Clear();
}
