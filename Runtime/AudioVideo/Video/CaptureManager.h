#pragma once
// The web-camera capture layer: up to 20 open devices (Platform/Capture's
// Video4Linux2 nodes and file-backed test devices), each handing its newest
// frame to the main thread through a one-frame buffer. The main thread polls
// (HasNewFrame), copies (CopyFrame) and reopens a device whose frames stopped.
//
//   CaptureManager& capture = GetCaptureManager();
//   capture.SetRequestedFrameRate(0, 15);
//   if (capture.OpenDevice(0, 320, 240) && capture.HasNewFrame(0) == 1)
//       capture.CopyFrame(0, texels, capture.FrameWidth(0) * 4);

#include "Platform/Capture/CaptureSource.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Receives a device's frames on its thread; holds one unread frame.
class CaptureCallback
{
public:
    void SampleCB(const uint8_t* data, size_t length);
    // The frame in the buffer is still unread (the event is signalled).
    bool IsFrameWaiting();
    // Waits up to the time for an unread frame.
    bool WaitForFrame(int milliseconds);
    void ResetEvent();

    int m_FreezeCount = 0;
    size_t m_LastSampleSize = 0;
    size_t m_ExpectedSize = 0;
    bool m_NewFrame = false;
    bool m_BufferSetUp = false;
    std::vector<uint8_t> m_Buffer;
    std::mutex m_Lock;

private:
    std::mutex m_EventLock;
    std::condition_variable m_EventChanged;
    bool m_Signalled = false;
};

struct CaptureDevice
{
    CaptureDevice();
    ~CaptureDevice();
    void AllocateFrameBuffers(int width, int height);
    void Teardown();

    int m_FrameByteSize = 0;
    int m_FrameWidth = 0;
    int m_FrameHeight = 0;
    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    std::unique_ptr<CaptureSource> m_Source;
    CaptureFormat m_MediaType;
    int m_ConnectionType = kCaptureInputComposite;
    int m_ConnectionIndex = 0;
    bool m_TryRequestedSize = false;
    bool m_UseCrossbar = false;
    bool m_ReadyToCapture = false;
    bool m_FrameSizeSet = false;
    bool m_SetupStarted = false;
    bool m_AutoReconnect = true;
    int m_FramesForReconnect = 60;
    int m_FramesPolled = 0;
    int m_Index = -1;
    int64_t m_RequestedFrameTime = -1;
    std::string m_DevicePath;
    std::vector<uint8_t> m_FrameBuffer;
    std::unique_ptr<CaptureCallback> m_Callback;
};

class CaptureManager
{
public:
    static constexpr int kMaxDevices = 20;

    CaptureManager();
    ~CaptureManager();
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    // Counts the devices and names the first 20.
    int EnumerateDeviceNames();
    // Null for an index of 20 or more.
    const char* DeviceName(int index) const;
    void SetRequestedFrameRate(int index, int framesPerSecond);
    bool OpenDevice(int index, int width, int height);
    // Opens with the physical input routing picks: 0 composite, 1 S-Video,
    // 2 tuner, 3 USB, 4 FireWire.
    bool OpenDeviceWithConnection(int index, int width, int height, int connection);
    // 1 a new frame, 0 none, -1 the device stalled and could not be reopened.
    int HasNewFrame(int index);
    // Converts the waiting frame into ARGB texels, rows pitch bytes apart.
    bool CopyFrame(int index, uint8_t* destination, int pitch);
    int FrameWidth(int index) const;
    int FrameHeight(int index) const;
    void CloseDevice(int index);

    // Waits up to the time until the open device has a frame waiting.
    bool WaitForFrame(int index, int milliseconds);
    // What a device asked for: for tests and the texture.
    int64_t RequestedFrameTime(int index) const;

    // Picks the size nearest the request among the capabilities; false when none fits.
    static bool ChooseCaptureFormat(const std::vector<CaptureCapability>& capabilities, int width, int height,
                                    int64_t& frameTime, int& chosenWidth, int& chosenHeight, uint32_t& subtype);

private:
    int CountVideoInputs();
    bool BindVideoInput(int index);
    bool OpenDeviceChecked(int index);
    bool BuildCaptureGraph(int index);
    bool ApplyCaptureFormat(CaptureDevice& device, int width, int height, uint32_t subtype);
    bool ReopenDevice(int index);
    void SetConnectionType(int index, int connection);
    void SelectCrossbarInput(CaptureDevice& device, int connectionType);

    int m_DeviceCount = 0;
    std::unique_ptr<CaptureDevice> m_Devices[kMaxDevices];
};

// Pixels stored blue, green, red, unused become texels whose bytes 1..3 are
// red, green, blue; byte 0 (alpha) is left as it is. Rows keep their order.
void CopyBGRXToARGB(const uint8_t* source, int width, int height, uint8_t* destination, int pitch);

// The process's capture layer (made when the web-camera class starts, gone at shutdown).
CaptureManager& GetCaptureManager();
void CreateCaptureManager();
void DestroyCaptureManager();
