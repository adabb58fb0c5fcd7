#pragma once
// Native plug-ins: shared libraries a game ships in its data folder's
// "Plugins/x86_64" (or, without that folder, "Plugins"). Scripts reach them
// through managed imports, which the scripting runtime resolves here; a
// plug-in that exports "ZarvoSetGraphicsDevice" hears of the graphics
// device's life, and one that exports "ZarvoRenderEvent" is called from the
// render thread with the events scripts issue, between the device's
// hand-over of its state and its taking it back.
//
//   extern "C" void ZarvoSetGraphicsDevice(void* device, int kind, int event);
//   extern "C" void ZarvoRenderEvent(int eventID);

#include "Runtime/CoreServices/Strings/EngineString.h"

typedef void (*PluginSetGraphicsDeviceFunction)(void* device, int deviceKind, int event);
typedef void (*PluginRenderEventFunction)(int eventID);

// The full path of "<name>.so" in the plug-in folder when that file exists;
// otherwise the name unchanged, so the system's own search applies.
// Any thread may call.
EngineString FindPluginPath(const EngineString& name);

// FindPluginPath, and when a file was found, loads and registers it. A file
// that does not load is logged; its path is still the answer.
EngineString LoadNativePlugin(const EngineString& name);

// A module registers once. A plug-in registered while a device exists is told
// of it at once (event 0). Main thread only.
void RegisterNativePlugin(void* module, PluginSetGraphicsDeviceFunction setGraphicsDevice,
                          PluginRenderEventFunction renderEvent);

// How many modules are registered.
size_t GetRegisteredNativePluginCount();
