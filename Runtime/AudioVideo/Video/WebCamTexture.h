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
};

void EnumerateWebCamDevices(std::vector<WebCamDevice>& devices, bool refresh);
