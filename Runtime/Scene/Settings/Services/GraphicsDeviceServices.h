#pragma once
// What the settings managers ask of the graphics device. The device layer sits
// above the scene, so it installs its answers when it starts:
//
//   class DeviceSettingsAnswers : public GraphicsDeviceServices { ... overrides ... };
//   GraphicsDeviceServices::Install(&s_Answers);
//
// Until then, and in a batch-mode run without a device, this base class answers
// as a player without a device: no device, and so no sRGB reads and writes.

#include "Runtime/CoreServices/Modules/Service.h"

class GraphicsDeviceServices : public Service<GraphicsDeviceServices>
{
public:
    static constexpr const char* kServiceName = "The graphics device";
    static constexpr const char* kMissingText =
        "No graphics device is built into this program: the settings that need one are not applied";
    virtual ~GraphicsDeviceServices();

    // Whether a graphics device exists.
    virtual bool IsGfxDevice() const;
    // The device capabilities' flag that sRGB textures and render targets are read and written with conversion.
    virtual bool HasSRGBReadWrite() const;
};

