/*
 * Passes device and render events on to the installed implementation, or to a static fallback
 * while the pointer is null. The pointer is read afresh on each call, so a newly installed
 * implementation receives the next event.
 */
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

namespace
{
class NullPluginRenderEvents : public PluginRenderEvents
{
public:
    void PluginsRenderEvent(int eventID) override
    {
        if (m_Reported)
            return;
        m_Reported = true;
        LogString(Format("Plug-in render event %d not delivered: this player has no native plug-in module",
                         eventID));
    }

private:
    bool m_Reported = false;
};

NullPluginRenderEvents s_NullEvents;
PluginRenderEvents* s_Events = nullptr;
} // namespace

PluginRenderEvents& GetPluginRenderEvents()
{
    return s_Events ? *s_Events : s_NullEvents;
}

void SetPluginRenderEvents(PluginRenderEvents* events)
{
    // Only the address is kept, so the object must outlive its installation.
    s_Events = events;
}

void PluginsSetGraphicsDevice(void* device, int kind, int event)
{
    GetPluginRenderEvents().PluginsSetGraphicsDevice(device, kind, event);
}

void PluginsRenderEvent(int eventID)
{
    GetPluginRenderEvents().PluginsRenderEvent(eventID);
}
