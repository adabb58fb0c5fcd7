#pragma once
// What the settings managers ask of the graphics device. The device layer sits
// above the scene, so it installs its answers when it starts:
//
//   class DeviceSettingsAnswers : public GraphicsDeviceServices { ... overrides ... };
//   SetGraphicsDeviceServices(&s_Answers);
//
// Until then, and in a batch-mode run without a device, this base class answers
// as a player without a device: no device, and so no sRGB reads and writes.

class GraphicsDeviceServices
{
public:
    virtual ~GraphicsDeviceServices();

    // Whether a graphics device exists.
    virtual bool IsGfxDevice() const;
    // The device capabilities' flag that sRGB textures and render targets are read and written with conversion.
    virtual bool HasSRGBReadWrite() const;
};

// The installed services, or the "no device" ones. Never null.
GraphicsDeviceServices& GetGraphicsDeviceServices();
// Null restores "no device". The caller keeps ownership.
void SetGraphicsDeviceServices(GraphicsDeviceServices* services);
