/*
 * Reads and writes the pixel light count through the quality settings object, once the call has
 * passed the main-thread macro.
 */
#include "Runtime/ScriptBindings/SharedQualityCalls.h"

#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/ScriptBindings/BindingSupport.h"

int32_t ScriptGetPixelLightCount()
{
    ZARVO_SCRIPT_CALL_ON_MAIN_THREAD("ZarvoEngine.QualitySettings or Light::get_pixelLightCount");
    const QualitySettings* quality = GetQualitySettings();
    return quality ? quality->GetCurrent().pixelLightCount : 0;
}

void ScriptSetPixelLightCount(int32_t count)
{
    ZARVO_SCRIPT_CALL_ON_MAIN_THREAD("ZarvoEngine.QualitySettings or Light::set_pixelLightCount");
    // Without a settings object the new count is dropped.
    if (QualitySettings* quality = GetQualitySettings())
        quality->SetPixelLightCount(count);
}
