#include "Runtime/AudioVideo/Video/WebCamTexture.h"

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"

IMPLEMENT_CLASS_HAS_INIT(WebCamTexture)

namespace
{
// Devices counted by the last enumeration; 0 makes the next one count again.
int s_DeviceCount = 0;

void MakeDeviceNameUnique(const std::vector<WebCamDevice>& devices, WebCamDevice& device)
{
    const std::string base = device.name;
    auto taken = [&](const std::string& name) {
        for (const WebCamDevice& earlier : devices)
            if (earlier.name == name)
                return true;
        return false;
    };
    for (int suffix = 1; taken(device.name); ++suffix)
        device.name = base + " " + std::to_string(suffix);
}
} // namespace

void EnumerateWebCamDevices(std::vector<WebCamDevice>& devices, bool refresh)
{
    CaptureManager& capture = GetCaptureManager();
    if (s_DeviceCount == 0 || refresh)
        s_DeviceCount = capture.EnumerateDeviceNames();
    devices.clear();
    for (int index = 0; index < s_DeviceCount; ++index)
    {
        WebCamDevice device;
        const char* name = capture.DeviceName(index);
        device.name = name ? name : "";
        MakeDeviceNameUnique(devices, device);
        devices.push_back(device);
    }
}

WebCamTexture::WebCamTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode)
{
}

WebCamTexture::~WebCamTexture() = default;

void WebCamTexture::InitializeClass()
{
    CreateCaptureManager();
}

void WebCamTexture::CleanupClass()
{
    DestroyCaptureManager();
}

void WebCamTexture::EnumerateDevices(std::vector<WebCamDevice>& devices, bool refresh)
{
    EnumerateWebCamDevices(devices, refresh);
}

int WebCamTexture::FindDeviceIndex(const std::string& name) const
{
    std::vector<WebCamDevice> devices;
    EnumerateWebCamDevices(devices, false);
    if (name.empty())
    {
        if (!devices.empty())
            return 0;
        ErrorString("No available webcams are found. Either there is no webcam connected, or they are all in use by "
                    "other applications (like Skype).");
        return -1;
    }
    for (size_t index = 0; index < devices.size(); ++index)
        if (devices[index].name == name)
            return int(index);
    ErrorString("Cannot find webcam device " + name + ".");
    return -1;
}

bool WebCamTexture::OpenDevice()
{
    if (!UserAuthorizationService::Get().HasUserAuthorization(1))
    {
        ErrorString("Cannot use web cam, since the user has not authorized this!");
        return false;
    }
    m_DeviceIndex = FindDeviceIndex(m_DeviceName);
    if (m_DeviceIndex == -1)
        return false;
    m_DeviceOpen = false;
    CaptureManager& capture = GetCaptureManager();
    if (m_RequestedFPS > 0.0f)
        capture.SetRequestedFrameRate(m_DeviceIndex, int(m_RequestedFPS));
    if (!capture.OpenDevice(m_DeviceIndex, m_RequestedWidth, m_RequestedHeight))
    {
        m_DeviceIndex = -1;
        return false;
    }
    m_DeviceOpen = true;
    AllocateImage(capture.FrameWidth(m_DeviceIndex), capture.FrameHeight(m_DeviceIndex));
    return true;
}

void WebCamTexture::Play()
{
    if (!m_DeviceOpen)
        OpenDevice();
    if (m_DeviceOpen)
        VideoTexture::Play();
}

void WebCamTexture::Pause()
{
    VideoTexture::Pause();
}

void WebCamTexture::Stop()
{
    if (m_DeviceIndex != -1)
    {
        GetCaptureManager().CloseDevice(m_DeviceIndex);
        m_DeviceOpen = false;
        FreeImage();
    }
    VideoTexture::Stop();
}

void WebCamTexture::Update()
{
    if (!m_DeviceOpen)
        return;
    CaptureManager& capture = GetCaptureManager();
    const int state = capture.HasNewFrame(m_DeviceIndex);
    if (state == 0)
        return;
    if (state == -1)
    {
        ErrorString("Error capturing camera feed. Maybe the camera has been disconnected?");
        Stop();
        return;
    }
    if (GetImageBuffer() &&
        capture.CopyFrame(m_DeviceIndex, reinterpret_cast<uint8_t*>(GetImageBuffer()), GetPaddedWidth() * 4))
        UploadImage();
}

std::string WebCamTexture::GetDeviceName() const
{
    if (!m_DeviceName.empty())
        return m_DeviceName;
    std::vector<WebCamDevice> devices;
    EnumerateWebCamDevices(devices, true);
    return devices.empty() ? std::string("no camera available.") : devices.front().name;
}
