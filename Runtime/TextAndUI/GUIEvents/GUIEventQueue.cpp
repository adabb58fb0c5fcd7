#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"

void GUIEventQueue::Push(const InputEvent& event)
{
    if (event.m_Type != InputEvent::kDefaultType)
        m_Events.push_back(event);
}

bool GUIEventQueue::PopEvent(InputEvent& out)
{
    if (m_Events.empty())
        return false;
    out = m_Events.front();
    m_Events.pop_front();
    return true;
}

GUIEventQueue& GetGUIEventQueue()
{
    static GUIEventQueue queue;
    return queue;
}
