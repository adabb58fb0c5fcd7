#pragma once
// WebCamTexture: a texture that shows a web camera's live picture. The
// capture layer (CaptureManager.h) delivers frames; each new one is copied
// into the image and uploaded. Opening needs the user's permission for the
// web camera (UserAuthorizationService). Pausing keeps the device open,
// stopping closes it and frees the image.
//
//   texture->SetDeviceName("Cam 1");        // empty: the first device
//   texture->SetRequestedSize(320, 240);    // 0 x 0: the device's own
//   texture->SetRequestedFPS(15);
//   texture->Play();

#include "Runtime/AudioVideo/Video/VideoTexture.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"

#include <functional>
#include <string>
#include <vector>

struct WebCamDevice
{
    std::string name;
    int frontFacing = 1;
};

class WebCamTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS(WebCamTexture, VideoTexture)
public:
    WebCamTexture(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass();

    void Update() override;
    void Play() override;
    void Pause() override;
    void Stop() override;

    void SetDeviceName(const std::string& name) { m_DeviceName = name; }
    // The stored name, else the first device's, else "no camera available.".
    std::string GetDeviceName() const;
    void SetRequestedWidth(int width) { m_RequestedWidth = width; }
    int GetRequestedWidth() const { return m_RequestedWidth; }
    void SetRequestedHeight(int height) { m_RequestedHeight = height; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    void SetRequestedFPS(float fps) { m_RequestedFPS = fps; }
    float GetRequestedFPS() const { return m_RequestedFPS; }
    bool IsDeviceOpen() const { return m_DeviceOpen; }
    int GetDeviceIndex() const { return m_DeviceIndex; }

    // The devices by name, made unique ("Cam", "Cam 1", ...); refresh counts them again.
    static void EnumerateDevices(std::vector<WebCamDevice>& devices, bool refresh = true);

    // ---- Pixels of the last captured frame (x, y from the bottom left).
    // Logs and answers false while the camera does not run.
    bool CheckReadable() const;
    ColorRGBAf GetPixel(int x, int y) const;
    // A block inside the image into width x height colours; false (nothing
    // copied) for an empty, negative or outside block, or a camera that does not run.
    bool GetPixelBlock(int x, int y, int width, int height, ColorRGBAf* colours) const;
    // The whole frame as RGBA32 into bytes (at least width x height x 4).
    bool GetPixels32Into(ColorRGBA32* colours, size_t bytes) const;
    bool IsReadable() const { return m_Readable; }

protected:
    ~WebCamTexture() override;

private:
    bool OpenDevice();
    int FindDeviceIndex(const std::string& name) const;

    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    float m_RequestedFPS = 0.0f;
    std::string m_DeviceName;
    bool m_DeviceOpen = false;
    int m_DeviceIndex = -1;
    bool m_Readable = true;
};

// Cameras other code offers (a plug-in's, a stream's): listed with the
// devices and made by their factory when a texture names them.
typedef std::function<WebCamTexture*()> VirtualWebCamFactory;
void RegisterVirtualWebCamDevice(const std::string& name, bool frontFacing, VirtualWebCamFactory factory);
void UnregisterVirtualWebCamDevice(const std::string& name);
bool IsVirtualWebCamDevice(const std::string& name);
WebCamTexture* CreateVirtualWebCamTexture(const std::string& name);
// Appends the registered devices whose names the list lacks.
void AddVirtualWebCamDevices(std::vector<WebCamDevice>& devices);

void EnumerateWebCamDevices(std::vector<WebCamDevice>& devices, bool refresh);
