/*
 * Runs video capture devices in a fixed table of slots and hands out their frames, one at a time,
 * as ARGB pixels. Opening a slot recounts the devices, binds an enumerated source, settles a
 * format, sizes the buffers and starts the source, which then delivers frames to SampleCB. A
 * delivered frame stays in the callback's buffer until CopyFrame converts it and lowers the
 * signal; frames that arrive in between are dropped. Closing a slot, or failing to open it, puts a
 * fresh device there, so it can be opened again. Polling and copying need a slot whose open has
 * succeeded.
 */
#include "Runtime/AudioVideo/Video/CaptureManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{
// The names of the first 20 devices, as the last enumeration found them.
char s_DeviceNames[CaptureManager::kMaxDevices][255];

CaptureManager* s_CaptureManager = nullptr;

// Checks the index against the table, not against the devices present; callers that need a running
// device also test the device count and the ready flag.
bool ValidSlot(int index)
{
    return index >= 0 && index < CaptureManager::kMaxDevices;
}
} // namespace

// ---- CaptureCallback

void CaptureCallback::SampleCB(const uint8_t* data, size_t length)
{
    // The previous frame is unread: this one is lost.
    if (IsFrameWaiting() || data == nullptr)
        return;
    // The copy below relies on this check: the buffer holds exactly the size set by
    // AllocateFrameBuffers, for example 640 x 480 x 4 = 1228800 bytes.
    if (length != m_ExpectedSize)
    {
        ErrorString("SampleCB() - buffer sizes do not match");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LastSampleSize = length;
        std::memcpy(m_Buffer.data(), data, length);
        m_NewFrame = true;
        // HasNewFrame adds one at each poll, so the count tells how many polls have passed since
        // the last accepted frame.
        m_FreezeCount = 1;
    }
    {
        // The signal goes up after the whole frame is stored, so a woken waiter finds it complete.
        // m_Lock is already released here: the two locks are taken one after the other, not
        // nested.
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Signalled = true;
    }
    m_EventChanged.notify_all();
}

// The source also gets this as a callback at its start, so it can ask whether the last frame is
// still unread.
bool CaptureCallback::IsFrameWaiting()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    return m_Signalled;
}

// Returns at once when a frame is already waiting, and false when the time runs out. The predicate
// keeps a spurious wake-up from counting as a frame. The signal stays up afterwards, so a wait
// followed by CopyFrame sees the same frame.
bool CaptureCallback::WaitForFrame(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_EventLock);
    return m_EventChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_Signalled; });
}

// Lets the next frame in: until this runs, SampleCB drops whatever arrives.
void CaptureCallback::ResetEvent()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Signalled = false;
}

// ---- CaptureDevice

CaptureDevice::CaptureDevice() : m_Callback(std::make_unique<CaptureCallback>())
{
}

CaptureDevice::~CaptureDevice()
{
    Teardown();
}

// Takes a size once in the life of a device; another size needs a fresh device, which CloseDevice
// provides. BuildCaptureGraph calls this before it starts the source, so the first frame already
// finds a buffer of the right size.
void CaptureDevice::AllocateFrameBuffers(int width, int height)
{
    if (m_FrameSizeSet)
    {
        ErrorString("Error camera size should not be set more than once");
        return;
    }
    m_FrameWidth = width;
    m_FrameHeight = height;
    m_FrameByteSize = width * height * 4;
    m_FrameSizeSet = true;
    m_FrameBuffer.assign(size_t(m_FrameByteSize), 0);
    if (m_Callback && !m_Callback->m_BufferSetUp)
    {
        std::lock_guard<std::mutex> lock(m_Callback->m_Lock);
        m_Callback->m_ExpectedSize = size_t(m_FrameByteSize);
        m_Callback->m_Buffer.assign(size_t(m_FrameByteSize), 0);
        m_Callback->m_NewFrame = false;
        m_Callback->m_BufferSetUp = true;
    }
}

// Can run twice on one device, from CloseDevice and again from the destructor; the second run
// finds no source and nothing left to release.
void CaptureDevice::Teardown()
{
    // The thread stops first: no frame reaches the callback after this.
    if (m_Source)
    {
        // A failed stop is logged and the teardown goes on, so the buffers are released in either
        // case.
        const CaptureStopReport stopped = m_Source->Stop();
        if (stopped.streamOffFailed)
            ErrorString("Could not stop pControl");
        if (stopped.releaseFailed)
            ErrorString("pGraph->RemoveFilter() failed.");
    }
    // The source goes before the callback because the functions given to it at its start hold a
    // bare pointer to that callback.
    m_Source.reset();
    m_Callback.reset();
    m_FrameBuffer.clear();
    m_FrameBuffer.shrink_to_fit();
    m_ReadyToCapture = false;
}

// ---- CaptureManager

CaptureManager::CaptureManager()
{
    // Each slot holds a device from here on, and CloseDevice puts a new one in at once, so code
    // with a valid index uses the pointer without a null test.
    for (auto& device : m_Devices)
        device = std::make_unique<CaptureDevice>();
}

CaptureManager::~CaptureManager()
{
    for (auto& device : m_Devices)
        device.reset();
}

// The returned count can be larger than the name table; the names past its end cannot be read
// through DeviceName.
int CaptureManager::EnumerateDeviceNames()
{
    const std::vector<std::unique_ptr<CaptureSource>> sources = EnumerateCaptureSources();
    int count = 0;
    for (const auto& source : sources)
    {
        // Names beyond the table are counted, never written.
        if (count < kMaxDevices)
        {
            const std::string& name = source->Name();
            // At most 253 bytes are copied, which leaves room for the terminating zero in a row of
            // 255.
            const size_t length = std::min<size_t>(name.size(), 253);
            std::memcpy(s_DeviceNames[count], name.data(), length);
            s_DeviceNames[count][length] = 0;
        }
        ++count;
    }
    // Empties the rows left over, so the name of a device that has gone does not linger.
    for (int unused = count; unused < kMaxDevices; ++unused)
        s_DeviceNames[unused][0] = 0;
    m_DeviceCount = count;
    return count;
}

// The pointer leads into the shared table, and the next enumeration rewrites the text behind it. A
// valid slot without a device gives an empty string, an index outside the table null.
const char* CaptureManager::DeviceName(int index) const
{
    return ValidSlot(index) ? s_DeviceNames[index] : nullptr;
}

int CaptureManager::CountVideoInputs()
{
    return int(EnumerateCaptureSources().size());
}

// The index is the position in a fresh enumeration, which may have shrunk since the caller
// counted, so it is tested again. That it also fits the slot table is the caller's duty;
// OpenDevice has checked it by then.
bool CaptureManager::BindVideoInput(int index)
{
    std::vector<std::unique_ptr<CaptureSource>> sources = EnumerateCaptureSources();
    if (index < 0 || size_t(index) >= sources.size())
        return false;
    CaptureDevice& device = *m_Devices[index];
    // The chosen source moves into the device; the others are destroyed with the list on return.
    device.m_Source = std::move(sources[size_t(index)]);
    device.m_DevicePath = device.m_Source->Path();
    return true;
}

void CaptureManager::SetRequestedFrameRate(int index, int framesPerSecond)
{
    if (!ValidSlot(index) || m_Devices[index]->m_ReadyToCapture || framesPerSecond <= 0)
        return;
    // The time of one frame in units of 100 nanoseconds, rounded down: 30 frames per second give
    // 333333. It is read while the device is being opened, so a running device ignores the call.
    m_Devices[index]->m_RequestedFrameTime = 10000000 / framesPerSecond;
}

// An invalid slot answers -1, the same value that marks a device without a requested rate.
int64_t CaptureManager::RequestedFrameTime(int index) const
{
    return ValidSlot(index) ? m_Devices[index]->m_RequestedFrameTime : -1;
}

bool CaptureManager::OpenDevice(int index, int width, int height)
{
    if (!ValidSlot(index))
        return false;
    // An open device keeps its request; the check says it is busy.
    if (m_Devices[index]->m_ReadyToCapture)
        return OpenDeviceChecked(index) && false;
    // The request is stored before the open because BuildCaptureGraph reads it from the device. A
    // width and height that are both 0 ask for the largest size of the first capability.
    m_Devices[index]->m_RequestedWidth = width;
    m_Devices[index]->m_RequestedHeight = height;
    m_Devices[index]->m_TryRequestedSize = true;
    return OpenDeviceChecked(index);
}

bool CaptureManager::OpenDeviceChecked(int index)
{
    // The fresh count also bounds the polling calls of the other slots: when fewer devices are
    // found, slots at or above the new count stop answering.
    m_DeviceCount = CountVideoInputs();
    if (index >= m_DeviceCount)
    {
        ErrorString(Format("Device %d not found - you have %d devices available", index, m_DeviceCount));
        return false;
    }
    CaptureDevice& device = *m_Devices[index];
    if (device.m_ReadyToCapture)
    {
        ErrorString(Format("Can't setup, device %d is currently being used", device.m_Index));
        return false;
    }
    return BuildCaptureGraph(index);
}

bool CaptureManager::BuildCaptureGraph(int index)
{
    CaptureDevice& device = *m_Devices[index];
    device.m_Index = index;
    device.m_SetupStarted = true;
    // CloseDevice replaces the device in the slot, so the reference taken above is dead after a
    // failure. That is why each use of this helper returns at once.
    auto fail = [&](const std::string& message) {
        ErrorString(message);
        CloseDevice(index);
        return false;
    };
    if (!BindVideoInput(index))
        return fail("ERROR - Could not find specified video device");
    std::string reason;
    if (!device.m_Source->Open(&reason))
        return fail("Could not create the Filter Graph Manager");
    if (device.m_UseCrossbar)
        SelectCrossbarInput(device, device.m_ConnectionType);
    const std::vector<CaptureCapability> capabilities = device.m_Source->Capabilities();
    if (capabilities.empty())
        return fail("Couldn't config the stream!");
    if (!device.m_Source->CurrentFormat(device.m_MediaType))
        return fail("Couldn't getFormat for pAmMediaType!");
    // A format without a size falls back to the largest size of the first capability, which exists
    // because an empty list has been refused above.
    if (device.m_MediaType.width <= 0 || device.m_MediaType.height <= 0)
    {
        device.m_MediaType.width = capabilities.front().maxWidth;
        device.m_MediaType.height = capabilities.front().maxHeight;
    }

    bool sized = false;
    if (device.m_TryRequestedSize)
    {
        int width = 0, height = 0;
        uint32_t subtype = 0;
        int64_t frameTime = device.m_RequestedFrameTime;
        const bool chosen = ChooseCaptureFormat(capabilities, device.m_RequestedWidth, device.m_RequestedHeight,
                                                frameTime, width, height, subtype);
        // Without a requested rate the -1 has to stay, although the choice may have clamped the
        // local copy to a real time; otherwise the device's own interval would be overridden
        // below.
        if (device.m_RequestedFrameTime != -1)
            device.m_RequestedFrameTime = frameTime;
        if (chosen && ApplyCaptureFormat(device, width, height, subtype))
        {
            device.AllocateFrameBuffers(device.m_MediaType.width, device.m_MediaType.height);
            sized = true;
        }
    }
    // Reached when no size was asked for, none fitted or the device refused it. The device's own
    // format is used then, with the requested frame time if there is one.
    if (!sized)
    {
        if (device.m_RequestedFrameTime != -1)
            device.m_MediaType.frameTime = device.m_RequestedFrameTime;
        device.AllocateFrameBuffers(device.m_MediaType.width, device.m_MediaType.height);
    }

    // The two functions below keep this bare pointer, which stays valid while the source runs
    // because Teardown stops the source before it frees the callback.
    CaptureCallback* callback = device.m_Callback.get();
    CaptureStartReport report;
    if (!device.m_Source->Start(
            device.m_MediaType, [callback](const uint8_t* data, size_t size) { callback->SampleCB(data, size); },
            [callback] { return callback->IsFrameWaiting(); }, report))
    {
        // Each step has its own message, so the log tells which one failed; other failures add the
        // source's reason when it gives one.
        switch (report.failed)
        {
        case CaptureStep::kConversion:
            return fail("Could not Create Sample Grabber - CoCreateInstance()");
        case CaptureStep::kSetFormat:
            return fail("Could not add Sample Grabber - AddFilter()");
        case CaptureStep::kStartThread:
            return fail("Problem setting callback");
        case CaptureStep::kRequestBuffers:
            return fail("Could not create filter - NullRenderer");
        case CaptureStep::kMapBuffers:
            return fail("Could not add filter - NullRenderer");
        case CaptureStep::kQueueBuffers:
            return fail("Could not connect pins - RenderStream()");
        default:
            return fail("Could not start graph" + (report.reason.empty() ? std::string() : " (" + report.reason + ")"));
        }
    }
    // The device runs at its own frame interval: said, and capture goes on.
    if (report.softFailure == CaptureStep::kSetParameters)
        ErrorString("Could not get IID_IMediaFilter interface");
    // Set last: until then polling, waiting and copying refuse the slot, so they cannot meet a
    // half-built device.
    device.m_ReadyToCapture = true;
    return true;
}

// Takes the first capability that offers the exact size, else the one whose nearest size has the
// smallest sum of width and height differences; the earlier wins a tie. For a request of 800 x
// 600, a fixed 640 x 480 is 160 + 120 = 280 away and a fixed 1280 x 720 is 480 + 120 = 600 away,
// so 640 x 480 is chosen.
bool CaptureManager::ChooseCaptureFormat(const std::vector<CaptureCapability>& capabilities, int width, int height,
                                         int64_t& frameTime, int& chosenWidth, int& chosenHeight, uint32_t& subtype)
{
    auto clamp = [](const CaptureCapability& capability, int64_t time) {
        if (time < capability.minFrameTime)
            return capability.minFrameTime;
        if (time > capability.maxFrameTime)
            return capability.maxFrameTime;
        return time;
    };
    // Kept apart because frameTime is overwritten with each better candidate; every clamp has to
    // start from the request and not from the range of an earlier capability.
    const int64_t requestedTime = frameTime;
    bool found = false;
    int64_t bestDistance = int64_t(9999999) * 2;
    for (const CaptureCapability& capability : capabilities)
    {
        // No size wanted: the first capability decides alone, at its largest size. One zero on its
        // own does not count and is matched like any other number.
        if (width == 0 && height == 0)
        {
            chosenWidth = capability.maxWidth;
            chosenHeight = capability.maxHeight;
            subtype = capability.subtype;
            frameTime = clamp(capability, requestedTime);
            return chosenWidth > 0 && chosenHeight > 0;
        }
        // A step of 0 or less would keep the search below from ever reaching the maximum.
        if (capability.widthGranularity <= 0 || capability.heightGranularity <= 0)
            continue;
        // The nearest width and height this capability offers (the first nearest wins).
        auto nearest = [](int minimum, int maximum, int step, int wanted, bool& exact) {
            int best = minimum;
            int64_t bestGap = INT64_MAX;
            exact = false;
            // The counter has 64 bits, so adding the step cannot overflow near the largest int.
            // With sizes from 160 to 1920 in steps of 16 and 1000 wanted, 992 and 1008 are both 8
            // away; the strict comparison keeps 992.
            for (int64_t value = minimum; value <= maximum; value += step)
            {
                const int64_t gap = std::llabs(value - wanted);
                if (gap < bestGap)
                {
                    bestGap = gap;
                    best = int(value);
                }
                if (gap == 0)
                {
                    exact = true;
                    break;
                }
            }
            return best;
        };
        bool exactWidth = false, exactHeight = false;
        const int nearWidth =
            nearest(capability.minWidth, capability.maxWidth, capability.widthGranularity, width, exactWidth);
        const int nearHeight =
            nearest(capability.minHeight, capability.maxHeight, capability.heightGranularity, height, exactHeight);
        if (nearWidth <= 0 || nearHeight <= 0)
            continue;
        // Nothing can beat an exact size, so the search ends here even when a later capability
        // would suit the frame time better.
        if (exactWidth && exactHeight)
        {
            chosenWidth = nearWidth;
            chosenHeight = nearHeight;
            subtype = capability.subtype;
            frameTime = clamp(capability, requestedTime);
            return true;
        }
        const int64_t distance = std::llabs(int64_t(height) - nearHeight) + std::llabs(int64_t(width) - nearWidth);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            chosenWidth = nearWidth;
            chosenHeight = nearHeight;
            subtype = capability.subtype;
            frameTime = clamp(capability, requestedTime);
            found = true;
        }
    }
    return found;
}

// Tries the change on a copy, so a refusal leaves m_MediaType as it was for BuildCaptureGraph to
// fall back on.
bool CaptureManager::ApplyCaptureFormat(CaptureDevice& device, int width, int height, uint32_t subtype)
{
    CaptureFormat format = device.m_MediaType;
    format.width = width;
    format.height = height;
    format.subtype = subtype;
    if (device.m_RequestedFrameTime != -1)
        format.frameTime = device.m_RequestedFrameTime;
    // The old format stays when the device cannot deliver the new one.
    if (!device.m_Source->TryFormat(format))
        return false;
    device.m_MediaType = format;
    return true;
}

// Gives 1 for an unread frame, 0 for none or a slot that is not running, and -1 when a stalled
// device could not be reopened. After such a failure the slot is closed, so later polls give 0.
int CaptureManager::HasNewFrame(int index)
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture)
        return 0;
    CaptureDevice& device = *m_Devices[index];
    bool newFrame, stalled;
    {
        std::lock_guard<std::mutex> lock(device.m_Callback->m_Lock);
        newFrame = device.m_Callback->m_NewFrame;
        // A stall counts once the device has been polled more than 400 times. With a limit of 50,
        // the 51st poll after the last frame is the first to find the count above it, since a
        // frame sets the count to 1.
        stalled = device.m_FramesPolled > 400 && device.m_Callback->m_FreezeCount > device.m_FramesForReconnect;
        ++device.m_Callback->m_FreezeCount;
    }
    ++device.m_FramesPolled;
    // The lock is released before this point because reopening destroys the callback together with
    // its mutex. The device reference must not be used after it either.
    if (stalled && device.m_AutoReconnect && !ReopenDevice(index))
        return -1;
    return newFrame ? 1 : 0;
}

bool CaptureManager::CopyFrame(int index, uint8_t* destination, int pitch)
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture ||
        destination == nullptr)
        return false;
    CaptureDevice& device = *m_Devices[index];
    CaptureCallback& callback = *device.m_Callback;
    // Blocks the caller for up to a second when no frame is waiting.
    if (!callback.WaitForFrame(1000))
        return false;
    {
        std::lock_guard<std::mutex> lock(callback.m_Lock);
        if (callback.m_Buffer.size() >= size_t(device.m_FrameByteSize))
            CopyBGRXToARGB(callback.m_Buffer.data(), device.m_FrameWidth, device.m_FrameHeight, destination, pitch);
        callback.m_NewFrame = false;
    }
    // The signal is lowered last. While it is up SampleCB drops new frames, so m_NewFrame above
    // cannot be cleared for a frame that nobody has read.
    callback.ResetEvent();
    return true;
}

bool CaptureManager::WaitForFrame(int index, int milliseconds)
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture)
        return false;
    return m_Devices[index]->m_Callback->WaitForFrame(milliseconds);
}

int CaptureManager::FrameWidth(int index) const
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture)
        return 0;
    return m_Devices[index]->m_FrameWidth;
}

int CaptureManager::FrameHeight(int index) const
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture)
        return 0;
    return m_Devices[index]->m_FrameHeight;
}

// The fresh device also forgets the requested rate, the connection and the reconnect settings; a
// caller that wants them back has to save them first, as ReopenDevice does.
void CaptureManager::CloseDevice(int index)
{
    if (!ValidSlot(index))
        return;
    m_Devices[index]->Teardown();
    m_Devices[index] = std::make_unique<CaptureDevice>();
}

bool CaptureManager::ReopenDevice(int index)
{
    if (index < 0 || index >= m_DeviceCount || !ValidSlot(index) || !m_Devices[index]->m_ReadyToCapture)
        return false;
    // The settings are copied out because this reference dies with CloseDevice. The size is that
    // of the frames in use, which may differ from the one first asked for.
    const CaptureDevice& old = *m_Devices[index];
    const int connection = old.m_ConnectionIndex;
    const int width = old.m_FrameWidth;
    const int height = old.m_FrameHeight;
    const bool autoReconnect = old.m_AutoReconnect;
    const int framesForReconnect = old.m_FramesForReconnect;
    const int64_t frameTime = old.m_RequestedFrameTime;
    CloseDevice(index);
    // Has to be restored before the open, which reads it while choosing the format.
    if (frameTime != -1)
        m_Devices[index]->m_RequestedFrameTime = frameTime;
    if (!OpenDeviceWithConnection(index, width, height, connection))
        return false;
    // Restored after a successful open only, because a failed one puts yet another fresh device
    // into the slot.
    if (autoReconnect)
    {
        m_Devices[index]->m_AutoReconnect = true;
        m_Devices[index]->m_FramesForReconnect = framesForReconnect;
    }
    return true;
}

bool CaptureManager::OpenDeviceWithConnection(int index, int width, int height, int connection)
{
    SetConnectionType(index, connection);
    return OpenDevice(index, width, height);
}

// The choice takes effect at the next open, when BuildCaptureGraph routes the input. A connection
// outside 0 to 4 leaves the device as it is, and OpenDeviceWithConnection still goes on to open
// it.
void CaptureManager::SetConnectionType(int index, int connection)
{
    static const int kTypes[] = {kCaptureInputComposite, kCaptureInputSVideo, kCaptureInputTuner, kCaptureInputUSB,
                                 kCaptureInputFirewire};
    if (!ValidSlot(index) || connection < 0 || connection > 4)
        return;
    m_Devices[index]->m_ConnectionType = kTypes[connection];
    m_Devices[index]->m_ConnectionIndex = connection;
    m_Devices[index]->m_UseCrossbar = true;
}

// Picks the first input of the wanted type; its position in the list is the number the source is
// given. When none matches, the device keeps its current input and the open goes on.
void CaptureManager::SelectCrossbarInput(CaptureDevice& device, int connectionType)
{
    const std::vector<int> inputs = device.m_Source->InputTypes();
    // A device without inputs to route keeps its own.
    if (inputs.empty())
        return;
    for (size_t input = 0; input < inputs.size(); ++input)
    {
        if (inputs[input] != connectionType)
            continue;
        const char* label = connectionType == kCaptureInputTuner       ? " - Tuner"
                            : connectionType == kCaptureInputComposite  ? " - Composite"
                            : connectionType == kCaptureInputSVideo     ? " - S-Video"
                            : connectionType == kCaptureInputFirewire   ? " - Firewire"
                                                                        : " - USB";
        LogString(label);
        device.m_Source->SelectInput(int(input));
        return;
    }
    LogString("Didn't find specified Physical Connection type. Using Default.");
}

namespace
{
// One row as whole words: a pixel's word (little-endian blue, green, red, x)
// byte-swapped is x, red, green, blue; the destination keeps its own alpha
// byte. Plain word arithmetic the compiler turns into vector shuffles. No
// clones under the thread checker: their resolver runs while the loader
// relocates, before the checker's runtime can take its instrumented calls.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void ConvertRow(const uint8_t* source, int width, uint8_t* destination)
{
    for (int x = 0; x < width; ++x)
    {
        uint32_t pixel, texel;
        // Copying through memcpy lets both rows start at any address, without 4-byte alignment.
        std::memcpy(&pixel, source + size_t(x) * 4, 4);
        std::memcpy(&texel, destination + size_t(x) * 4, 4);
        // With source bytes 10 20 30 40 (hex) the word is 40302010, swapped 10203040; masked and
        // joined with a destination alpha of FF it is 102030FF, stored as FF 30 20 10.
        texel = (texel & 0x000000ffu) | (__builtin_bswap32(pixel) & 0xffffff00u);
        std::memcpy(destination + size_t(x) * 4, &texel, 4);
    }
}
} // namespace

// Source rows are packed, so a width of 640 steps by 2560 bytes, while destination rows lie pitch
// bytes apart; the bytes between the end of a row and the next pitch stay untouched.
void CopyBGRXToARGB(const uint8_t* source, int width, int height, uint8_t* destination, int pitch)
{
    for (int row = 0; row < height; ++row)
        ConvertRow(source + size_t(row) * size_t(width) * 4, width, destination + size_t(row) * size_t(pitch));
}

// Builds the manager on the first call, so it works without CreateCaptureManager, which merely
// brings that moment forward.
CaptureManager& GetCaptureManager()
{
    if (!s_CaptureManager)
        s_CaptureManager = new CaptureManager();
    return *s_CaptureManager;
}

void CreateCaptureManager()
{
    GetCaptureManager();
}

// Tears down all devices through the manager's destructor. References from GetCaptureManager are
// dead afterwards, and the pointer is cleared so that the next call builds a new manager.
void DestroyCaptureManager()
{
    delete s_CaptureManager;
    s_CaptureManager = nullptr;
}
