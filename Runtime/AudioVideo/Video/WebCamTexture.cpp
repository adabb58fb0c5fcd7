/*
 * Keeps a camera's latest frame in the texture's image, polling the capture layer for it. Play
 * opens the device when needed, after a permission check and a name lookup, and sizes the image to
 * the device's frames. Update copies a new frame into the buffer and uploads it, and Stop closes
 * the device and frees the image. Pixel reads pass CheckReadable first and then use the buffer,
 * not the device texture. The device count is shared by all textures, and the capture manager must
 * be created by InitializeClass before any of this runs. Virtual cameras sit in a separate
 * process-wide list with their own lookup and factories.
 */
#include "Runtime/AudioVideo/Video/WebCamTexture.h"

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"

#include <algorithm>

IMPLEMENT_CLASS_HAS_INIT(WebCamTexture)

namespace
{
// Devices counted by the last enumeration; 0 makes the next one count again.
int s_DeviceCount = 0;

// Suffixes go on the original name, and earlier entries count as already renamed. With "Cam" and
// "Cam 1" listed, another "Cam" finds "Cam 1" taken and becomes "Cam 2", not "Cam 1 1".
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
    // Only the count is cached; names are read again on each call. A count of zero is never kept,
    // so a camera plugged in later is found without a refresh.
    if (s_DeviceCount == 0 || refresh)
        s_DeviceCount = capture.EnumerateDeviceNames();
    devices.clear();
    for (int index = 0; index < s_DeviceCount; ++index)
    {
        WebCamDevice device;
        const char* name = capture.DeviceName(index);
        // A device without a name still gets an entry, because a position in this list must equal
        // the capture index that FindDeviceIndex returns.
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

// Matches the names after they were made unique, so "Cam 1" can select the second of two cameras
// both called "Cam". Returns -1, with an error logged, when nothing fits.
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
    // The fraction is dropped, so 29.97 asks for 29. A rate of zero or less sends no request at
    // all.
    if (m_RequestedFPS > 0.0f)
        capture.SetRequestedFrameRate(m_DeviceIndex, int(m_RequestedFPS));
    if (!capture.OpenDevice(m_DeviceIndex, m_RequestedWidth, m_RequestedHeight))
    {
        // Stop closes any index other than -1, so a device that failed to open must not leave its
        // index behind.
        m_DeviceIndex = -1;
        return false;
    }
    m_DeviceOpen = true;
    // The size comes from the opened device, which may differ from the requested one; it can be
    // read only after the open succeeded.
    AllocateImage(capture.FrameWidth(m_DeviceIndex), capture.FrameHeight(m_DeviceIndex));
    // The fresh image holds no picture yet: only a camera frame counts as an update.
    ClearUpdatedThisFrame();
    return true;
}

// After a pause the device is still open, so only the playing flag changes. If opening fails the
// flag stays as it was, and a later Play tries again.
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
        // With the flag down Update returns at once and CheckReadable refuses, so neither uses the
        // freed image. The next Play looks the device up again.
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
    // 0 means no new frame and -1 a failed feed; other values go on to the copy.
    const int state = capture.HasNewFrame(m_DeviceIndex);
    if (state == 0)
        return;
    if (state == -1)
    {
        ErrorString("Error capturing camera feed. Maybe the camera has been disconnected?");
        // Stopping closes the device flag, so a lost camera logs its error once rather than on
        // each update.
        Stop();
        return;
    }
    // CopyFrame is given the row length in bytes: a padded width of 320 texels makes 1280. A
    // failed copy skips the upload, so the device texture keeps its last picture.
    if (GetImageBuffer() &&
        capture.CopyFrame(m_DeviceIndex, reinterpret_cast<uint8_t*>(GetImageBuffer()), GetPaddedWidth() * 4))
        UploadImage();
}

std::string WebCamTexture::GetDeviceName() const
{
    if (!m_DeviceName.empty())
        return m_DeviceName;
    std::vector<WebCamDevice> devices;
    // Asks for a fresh count, so the default name follows cameras that come and go.
    EnumerateWebCamDevices(devices, true);
    return devices.empty() ? std::string("no camera available.") : devices.front().name;
}

// A paused camera is refused too, since the playing flag must be set even though the image still
// exists.
bool WebCamTexture::CheckReadable() const
{
    if (!m_DeviceOpen || !m_IsPlaying || GetImageBuffer() == nullptr)
    {
        ErrorString("Cannot get pixels when webcam is not running");
        return false;
    }
    if (!m_Readable)
    {
        ErrorString("Cannot get pixels when webcam is non-readable");
        return false;
    }
    return true;
}

namespace
{
// Texels hold alpha, red, green, blue in their bytes.
ColorRGBA32 TexelColour(const uint32_t* texel)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(texel);
    // Alpha moves from the first byte to the last argument. Reading bytes instead of shifting the
    // word gives the same channels on either byte order.
    return ColorRGBA32(bytes[1], bytes[2], bytes[3], bytes[0]);
}

ColorRGBAf ToFloat(const ColorRGBA32& colour)
{
    return ColorRGBAf(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
}
} // namespace

ColorRGBAf WebCamTexture::GetPixel(int x, int y) const
{
    if (!CheckReadable())
        return ColorRGBAf(0, 0, 0, 0);
    const int width = GetDataWidth(), height = GetDataHeight();
    if (GetWrapMode() == kTexWrapClamp)
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
    }
    else
    {
        // In C++ the remainder of a negative number is negative, hence the second step: x = -1
        // with width 320 gives -1, then 319, the last column. Wrap modes other than clamp all
        // repeat here.
        x = ((x % width) + width) % width;
        y = ((y % height) + height) % height;
    }
    return ToFloat(TexelColour(GetImageBuffer() + size_t(y) * size_t(GetPaddedWidth()) + size_t(x)));
}

bool WebCamTexture::GetPixelBlock(int x, int y, int width, int height, ColorRGBAf* colours) const
{
    // Empty blocks are turned away before CheckReadable, so they fail without logging an error.
    if (width == 0 || height == 0 || !CheckReadable())
        return false;
    // A block that reaches outside the frame reads nothing rather than past it.
    if (width < 0 || height < 0 || x < 0 || y < 0 || int64_t(x) + width > GetDataWidth() ||
        int64_t(y) + height > GetDataHeight())
        return false;
    // The output is packed at the block's width, while source rows are a padded width apart.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            colours[size_t(row) * size_t(width) + size_t(column)] = ToFloat(
                TexelColour(GetImageBuffer() + size_t(y + row) * size_t(GetPaddedWidth()) + size_t(x + column)));
    return true;
}

bool WebCamTexture::GetPixels32Into(ColorRGBA32* colours, size_t bytes) const
{
    if (!CheckReadable())
        return false;
    const size_t width = size_t(GetDataWidth()), height = size_t(GetDataHeight());
    // The size is checked before the first write, so a short buffer stays untouched. A 320 x 240
    // frame needs 307200 bytes.
    if (bytes < width * height * 4)
    {
        ErrorString("Buffer is too small to get image data");
        return false;
    }
    for (size_t row = 0; row < height; ++row)
        for (size_t column = 0; column < width; ++column)
            colours[row * width + column] = TexelColour(GetImageBuffer() + row * size_t(GetPaddedWidth()) + column);
    return true;
}

namespace
{
struct VirtualWebCam
{
    std::string name;
    bool frontFacing;
    VirtualWebCamFactory factory;
};

std::vector<VirtualWebCam>& VirtualWebCams()
{
    // Built on first use, so cameras can be registered even while other static objects are still
    // being constructed.
    static std::vector<VirtualWebCam> cameras;
    return cameras;
}
} // namespace

// Registering a name again replaces its entry and moves it to the end of the list.
void RegisterVirtualWebCamDevice(const std::string& name, bool frontFacing, VirtualWebCamFactory factory)
{
    UnregisterVirtualWebCamDevice(name);
    VirtualWebCams().push_back({name, frontFacing, std::move(factory)});
}

void UnregisterVirtualWebCamDevice(const std::string& name)
{
    auto& cameras = VirtualWebCams();
    cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                                 [&](const VirtualWebCam& camera) { return camera.name == name; }),
                  cameras.end());
}

bool IsVirtualWebCamDevice(const std::string& name)
{
    for (const VirtualWebCam& camera : VirtualWebCams())
        if (camera.name == name)
            return true;
    return false;
}

WebCamTexture* CreateVirtualWebCamTexture(const std::string& name)
{
    // An entry with an empty factory is passed over, because calling an empty std::function
    // throws.
    for (const VirtualWebCam& camera : VirtualWebCams())
        if (camera.name == name && camera.factory)
            return camera.factory();
    return nullptr;
}

void AddVirtualWebCamDevices(std::vector<WebCamDevice>& devices)
{
    for (const VirtualWebCam& camera : VirtualWebCams())
    {
        bool listed = false;
        // The test also sees entries appended by this loop, and a device already in the list hides
        // a virtual camera of the same name.
        for (const WebCamDevice& device : devices)
            listed = listed || device.name == camera.name;
        if (!listed)
            devices.push_back({camera.name, camera.frontFacing ? 1 : 0});
    }
}
