#pragma once
// The way from the graphics device up to the native plug-ins: a script's
// GL.IssuePluginEvent reaches every loaded plug-in's render-event entry point,
// each bracketed by the real device's BeforePluginEvent / AfterPluginEvent so
// that state a plug-in changed is never trusted afterwards.
//
// The native plug-in module installs its implementation once at start-up;
// until then the null behaviour delivers nothing and logs, once, that no
// plug-in module is there.

// The device events a plug-in's set-graphics-device entry point receives.
enum PluginDeviceEvent
{
    kPluginDeviceInitialize = 0,
    kPluginDeviceShutdown = 1,
    kPluginDeviceBeforeReset = 2,
    kPluginDeviceAfterReset = 3,
};

class PluginRenderEvents
{
public:
    virtual ~PluginRenderEvents() = default;
    virtual void PluginsRenderEvent(int eventID) = 0;
    // device is the API's own device object (null for the null device); kind
    // is the device's GfxDeviceRenderer number.
    virtual void PluginsSetGraphicsDevice(void* /*device*/, int /*kind*/, int /*event*/) {}
};

PluginRenderEvents& GetPluginRenderEvents();
// Null restores the null behaviour.
void SetPluginRenderEvents(PluginRenderEvents* events);

// What the device implementations call: at creation, before and after a
// reset and before destruction; and from the plug-in event command.
void PluginsSetGraphicsDevice(void* device, int kind, int event);
void PluginsRenderEvent(int eventID);
