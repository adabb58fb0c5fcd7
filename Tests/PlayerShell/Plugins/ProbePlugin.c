/* A native plug-in for the plug-in tests: it records what the engine tells
   it, and scripts call ProbeAdd through a managed import. */

#define PROBE_EXPORT __attribute__((visibility("default")))

static void* s_Device;
static int s_DeviceKind = -1;
static int s_DeviceEvents;
static int s_LastDeviceEvent = -1;
static int s_RenderEvents[16];
static int s_RenderEventCount;

PROBE_EXPORT void ZarvoSetGraphicsDevice(void* device, int kind, int event)
{
    s_Device = device;
    s_DeviceKind = kind;
    s_LastDeviceEvent = event;
    ++s_DeviceEvents;
}

PROBE_EXPORT void ZarvoRenderEvent(int eventID)
{
    if (s_RenderEventCount < 16)
        s_RenderEvents[s_RenderEventCount++] = eventID;
}

PROBE_EXPORT int ProbeAdd(int a, int b)
{
    return a + b;
}

PROBE_EXPORT void* ProbeDevice(void) { return s_Device; }
PROBE_EXPORT int ProbeDeviceKind(void) { return s_DeviceKind; }
PROBE_EXPORT int ProbeDeviceEvents(void) { return s_DeviceEvents; }
PROBE_EXPORT int ProbeLastDeviceEvent(void) { return s_LastDeviceEvent; }
PROBE_EXPORT int ProbeRenderEventCount(void) { return s_RenderEventCount; }
PROBE_EXPORT int ProbeRenderEvent(int index)
{
    return index >= 0 && index < s_RenderEventCount ? s_RenderEvents[index] : -1;
}
