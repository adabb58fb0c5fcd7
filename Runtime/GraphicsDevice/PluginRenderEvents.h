#pragma once
// The way from the graphics device up to the native plug-ins: a script's
// GL.IssuePluginEvent reaches every loaded plug-in's render-event entry point,
// each bracketed by the real device's BeforePluginEvent / AfterPluginEvent so
// that state a plug-in changed is never trusted afterwards.
//
// The native plug-in module installs its implementation once at start-up;
// until then the null behaviour delivers nothing and logs, once, that no
// plug-in module is there.

class PluginRenderEvents
{
public:
    virtual ~PluginRenderEvents() = default;
    virtual void PluginsRenderEvent(int eventID) = 0;
};

PluginRenderEvents& GetPluginRenderEvents();
// Null restores the null behaviour.
void SetPluginRenderEvents(PluginRenderEvents* events);
