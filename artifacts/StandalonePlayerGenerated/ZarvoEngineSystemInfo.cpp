/*
 * Answers layer name lookups and questions about the machine and its graphics device. Layer calls
 * go to the tag manager, device questions read the capability record afresh on each call, and
 * features that do not vary on a desktop player come from constant functions. Several managed
 * properties can share one such constant, so the function table is not one function per name. Both
 * managed classes are registered in a single table.
 */
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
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

// Null answers -1 before any conversion or lookup takes place.
int32_t LayerMask_NameToLayer(ScriptingStringArg name)
{
    if (name.IsNull())
        return -1;
    const EngineString text = Scripting::StringToUTF8(name.string);
    // The view points into text, which must therefore stay alive until the lookup returns; the
    // length is passed along, so no terminator search is needed.
    return StringToLayer(std::string_view(text.c_str(), text.size()));
}

// SystemInfo: what a desktop player always answers.

int32_t SystemInfo_get_deviceType()
{
    return 3; // desktop
}

// Stands for vertex program support in the table. To make such an answer depend on the device,
// give its name a function of its own rather than changing this shared one.
bool SystemInfo_ReturnTrue()
{
    return true;
}

// Shared by the accelerometer, gyroscope, location service and vibration entries, so a change here
// would alter all four.
bool SystemInfo_ReturnFalse()
{
    return false;
}

// SystemInfo: the graphics device, read from the capability record. Render
// textures count as enabled while the device can render to them.

ScriptingStringPtr SystemInfo_get_graphicsDeviceName()
{
    return Scripting::CreateString(GetGraphicsCaps().rendererString.c_str());
}

ScriptingStringPtr SystemInfo_get_graphicsDeviceVendor()
{
    return Scripting::CreateString(GetGraphicsCaps().vendorString.c_str());
}

// Takes the fixedVersionString field of the capability record, so a change to that field's text is
// visible to scripts.
ScriptingStringPtr SystemInfo_get_graphicsDeviceVersion()
{
    return Scripting::CreateString(GetGraphicsCaps().fixedVersionString.c_str());
}

int32_t SystemInfo_get_graphicsDeviceVendorID()
{
    return GetGraphicsCaps().vendorID;
}

int32_t SystemInfo_get_graphicsDeviceID()
{
    return GetGraphicsCaps().rendererID;
}

int32_t SystemInfo_get_graphicsShaderLevel()
{
    return GetGraphicsCaps().shaderCaps;
}

int32_t SystemInfo_get_graphicsMemorySize()
{
    // The record counts in megabytes, and the script receives that same unit as a signed number.
    return static_cast<int32_t>(GetGraphicsCaps().videoMemoryMB);
}

int32_t SystemInfo_get_maxTextureSize()
{
    return GetGraphicsCaps().maxTextureSize;
}

int32_t SystemInfo_get_supportedRenderTargetCount()
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // A device that cannot render to textures reports 0 targets even if maxMRTs holds, say, 8.
    return caps.hasRenderToTexture ? caps.maxMRTs : 0;
}

bool SystemInfo_get_supports3DTextures()
{
    return GetGraphicsCaps().has3DTextures;
}

bool SystemInfo_get_supportsComputeShaders()
{
    return GetGraphicsCaps().hasComputeShaders;
}

bool SystemInfo_get_supportsInstancing()
{
    return GetGraphicsCaps().hasInstancing;
}

// Returns a number and not a bool, unlike its neighbours, so the flag is spelled out as 1 or 0.
int32_t SystemInfo_get_supportsStencil()
{
    return GetGraphicsCaps().hasStencil ? 1 : 0;
}

bool SystemInfo_get_supportsRenderToCubemap()
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Both flags are needed: cubemap support alone counts for nothing when rendering to textures
    // is unavailable.
    return caps.hasRenderToTexture && caps.hasRenderToCubemap;
}

int32_t SystemInfo_get_npotSupport()
{
    // Handed over as the number stored in the record, not reduced to yes or no.
    return GetGraphicsCaps().npot;
}

bool SystemInfo_get_supportsSparseTextures()
{
    // The record holds a number here; any value other than 0 counts as support.
    return GetGraphicsCaps().sparseTextureSupport != 0;
}

bool SystemInfo_SupportsRenderTextureFormat(int32_t format)
{
    // A negative number is no format either: refuse it before it indexes the flags.
    if (format < 0 || format >= kRenderTextureFormatCount)
        Scripting::RaiseArgumentException("Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat");
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // A valid format on a device without render textures gives false and not an exception; the
    // per-format flag is then not read at all.
    return caps.hasRenderToTexture && caps.SupportsRenderTextureFormat(format);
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
    "ZarvoEngine.SystemInfo::get_graphicsDeviceName",
    "ZarvoEngine.SystemInfo::get_graphicsDeviceVendor",
    "ZarvoEngine.SystemInfo::get_graphicsDeviceVersion",
    "ZarvoEngine.SystemInfo::get_graphicsDeviceVendorID",
    "ZarvoEngine.SystemInfo::get_graphicsDeviceID",
    "ZarvoEngine.SystemInfo::get_graphicsShaderLevel",
    "ZarvoEngine.SystemInfo::get_graphicsMemorySize",
    "ZarvoEngine.SystemInfo::get_maxTextureSize",
    "ZarvoEngine.SystemInfo::get_supportedRenderTargetCount",
    "ZarvoEngine.SystemInfo::get_supports3DTextures",
    "ZarvoEngine.SystemInfo::get_supportsComputeShaders",
    "ZarvoEngine.SystemInfo::get_supportsInstancing",
    "ZarvoEngine.SystemInfo::get_supportsStencil",
    "ZarvoEngine.SystemInfo::get_supportsRenderToCubemap",
    "ZarvoEngine.SystemInfo::get_npotSupport",
    "ZarvoEngine.SystemInfo::get_supportsSparseTextures",
    "ZarvoEngine.SystemInfo::SupportsRenderTextureFormat",
    nullptr,
};

// The constant functions repeat here, one slot for each name they serve. Slots 3 to 7 are one
// ReturnTrue and four ReturnFalse, matching vertex programs through vibration above.
const void* const s_SystemInfoFunctions[] = {
    NativeFunction(LayerMask_LayerToName),
    NativeFunction(LayerMask_NameToLayer),
    NativeFunction(SystemInfo_ReturnTrue),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_ReturnFalse),
    NativeFunction(SystemInfo_get_deviceType),
    NativeFunction(SystemInfo_get_graphicsDeviceName),
    NativeFunction(SystemInfo_get_graphicsDeviceVendor),
    NativeFunction(SystemInfo_get_graphicsDeviceVersion),
    NativeFunction(SystemInfo_get_graphicsDeviceVendorID),
    NativeFunction(SystemInfo_get_graphicsDeviceID),
    NativeFunction(SystemInfo_get_graphicsShaderLevel),
    NativeFunction(SystemInfo_get_graphicsMemorySize),
    NativeFunction(SystemInfo_get_maxTextureSize),
    NativeFunction(SystemInfo_get_supportedRenderTargetCount),
    NativeFunction(SystemInfo_get_supports3DTextures),
    NativeFunction(SystemInfo_get_supportsComputeShaders),
    NativeFunction(SystemInfo_get_supportsInstancing),
    NativeFunction(SystemInfo_get_supportsStencil),
    NativeFunction(SystemInfo_get_supportsRenderToCubemap),
    NativeFunction(SystemInfo_get_npotSupport),
    NativeFunction(SystemInfo_get_supportsSparseTextures),
    NativeFunction(SystemInfo_SupportsRenderTextureFormat),
};

// 25 functions against 26 name slots with the terminator; the order still has to be checked by
// eye.
static_assert(sizeof(s_SystemInfoNames) / sizeof(s_SystemInfoNames[0]) ==
              sizeof(s_SystemInfoFunctions) / sizeof(s_SystemInfoFunctions[0]) + 1);
} // namespace

void RegisterLayerMaskAndSystemInfoBindings()
{
    RegisterInternalCallTable(s_SystemInfoNames, s_SystemInfoFunctions);
}
