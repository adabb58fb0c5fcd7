/*
 * Loads one native plug-in by name if the build settings exist and ask for it, ignoring the
 * result.
 */
#include "Runtime/PlayerShell/Plugins/HeadMountedDisplayPlugin.h"

#include "Runtime/PlayerShell/Plugins/NativePlugins.h"
#include "Runtime/Scene/Settings/BuildSettings.h"

void LoadHeadMountedDisplayPlugin()
{
    const BuildSettings* settings = GetBuildSettings();
    if (settings && settings->GetHasOculusPlugin())
        LoadNativePlugin("OculusInitPlugin");
}
