#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// LayerMask

ScriptingStringPtr LayerMask_LayerToName(int32_t layer)
{
    // The tag manager logs an index outside 0-31 and answers "".
    return Scripting::CreateString(LayerToString(layer).c_str());
}

int32_t LayerMask_NameToLayer(ScriptingStringArg name)
{
    if (name.IsNull())
        return -1;
    const EngineString text = Scripting::StringToUTF8(name.string);
    return StringToLayer(std::string_view(text.c_str(), text.size()));
}

// SystemInfo: what a desktop player always answers.

int32_t SystemInfo_get_deviceType()
{
    return 3; // desktop
}

bool SystemInfo_ReturnTrue()
{
    return true;
}

bool SystemInfo_ReturnFalse()
{
    return false;
}

const char* const s_SystemInfoNames[] = {
    "ZarvoEngine.LayerMask::LayerToName",
    "ZarvoEngine.LayerMask::NameToLayer",
    "ZarvoEngine.SystemInfo::get_supportsVertexPrograms",
    "ZarvoEngine.SystemInfo::get_supportsAccelerometer",
    "ZarvoEngine.SystemInfo::get_supportsGyroscope",
    "ZarvoEngine.SystemInfo::get_supportsLocationService",
    "ZarvoEngine.SystemInfo::get_supportsVibration",
    "ZarvoEngine.SystemInfo::get_deviceType",
    nullptr,
};

const void* const s_SystemInfoFunctions[] = {
    NativeFunction(LayerMask_LayerToName),
    NativeFunction(LayerMask_NameToLayer),
    NativeFunction(SystemInfo_ReturnTrue),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_get_deviceType),
};

static_assert(sizeof(s_SystemInfoNames) / sizeof(s_SystemInfoNames[0]) ==
              sizeof(s_SystemInfoFunctions) / sizeof(s_SystemInfoFunctions[0]) + 1);
} // namespace

void RegisterLayerMaskAndSystemInfoBindings()
{
    RegisterInternalCallTable(s_SystemInfoNames, s_SystemInfoFunctions);
}
