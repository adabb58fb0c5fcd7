#pragma once
// Video capture devices as the web-camera layer sees them: a name, the sizes
// and frame intervals a device offers, input routing, and a stream of 32-bit
// frames (blue, green, red, unused; rows bottom-up) delivered on the device's
// own thread.
//
//   std::vector<std::unique_ptr<CaptureSource>> devices = EnumerateCaptureSources();
//   devices[0]->Start({640, 480, 333333, subtype}, [](const uint8_t* data, size_t size) {...},
//                     [] { return frameStillUnread; });
//
// The devices are the file-backed ones listed in ZARVO_CAPTURE_DEVICES (paths
// separated by ':'; the file format is below) followed by the machine's
// Video4Linux2 capture nodes (/dev/video*, named by what the driver reports).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One offered range of sizes and frame intervals (in 100 ns units).
struct CaptureCapability
{
    int minWidth = 0, maxWidth = 0, widthGranularity = 0;
    int minHeight = 0, maxHeight = 0, heightGranularity = 0;
    int64_t minFrameTime = 0, maxFrameTime = 0;
    // The device's own pixel format (a Video4Linux2 four-character code; 0 for file devices).
    uint32_t subtype = 0;
};

struct CaptureFormat
{
    int width = 0;
    int height = 0;
    // 100 ns units; 0 or less: the device's own.
    int64_t frameTime = 0;
    uint32_t subtype = 0;
};

// Physical input kinds for routing (the values the web-camera layer uses).
enum CaptureInputType
{
    kCaptureInputTuner = 1,
    kCaptureInputComposite = 2,
    kCaptureInputSVideo = 3,
    kCaptureInputFirewire = 10,
    kCaptureInputUSB = 11,
};

// The steps of opening, starting and stopping a device that can fail, so the
// web-camera layer can say which one did.
enum class CaptureStep
{
    kNone,
    kOpenNode,        // the conversion library cannot take the device
    kGetFormat,       // the device will not tell its current format
    kConversion,      // no 32-bit conversion of the chosen format
    kSetFormat,       // the device refuses the format
    kStartThread,     // the delivering thread cannot start
    kRequestBuffers,  // the device grants no buffers
    kMapBuffers,      // a buffer cannot be queried or mapped
    kQueueBuffers,    // a buffer cannot be queued
    kSetParameters,   // the frame interval is refused: the device keeps its own and goes on
    kStreamOn,        // streaming does not start
    kStreamOff,       // streaming does not stop
    kReleaseBuffers,  // the buffers cannot be given back
};

// What Start reports: the step that failed (kNone when started) with the
// system's reason, and kSetParameters in softFailure when the device started
// at its own frame interval.
struct CaptureStartReport
{
    CaptureStep failed = CaptureStep::kNone;
    CaptureStep softFailure = CaptureStep::kNone;
    std::string reason;
};

// What Stop reports: the teardown steps that failed (the device is stopped either way).
struct CaptureStopReport
{
    bool streamOffFailed = false;
    bool releaseFailed = false;
};

class CaptureSource
{
public:
    // A frame: width x height x 4 bytes. Called on the device's thread.
    typedef std::function<void(const uint8_t* data, size_t size)> FrameCallback;
    // True while the last delivered frame is still unread; test devices wait for it.
    typedef std::function<bool()> FrameWaiting;

    virtual ~CaptureSource() = default;
    virtual const std::string& Name() const = 0;
    // Where the device lives (a device node or a file).
    virtual const std::string& Path() const = 0;
    // The offered capabilities, in the device's order.
    virtual std::vector<CaptureCapability> Capabilities() = 0;
    // Takes the device for capture; false with the reason when it cannot be taken.
    virtual bool Open(std::string* /*reason*/) { return true; }
    // The format the device would deliver unasked; false when it will not say.
    virtual bool CurrentFormat(CaptureFormat& format) = 0;
    // The device's inputs' kinds; empty when it has nothing to route.
    virtual std::vector<int> InputTypes() { return {}; }
    virtual bool SelectInput(int /*index*/) { return false; }
    // The format the device would really deliver for the one asked (a driver
    // may round the size); false when it delivers nothing like it.
    virtual bool TryFormat(CaptureFormat& format) { return format.width > 0 && format.height > 0; }
    // Starts delivering frames of the format; false with the failed step when it cannot.
    virtual bool Start(const CaptureFormat& format, FrameCallback frame, FrameWaiting waiting,
                       CaptureStartReport& report) = 0;
    // Stops the thread; no frame callback runs after it returns.
    virtual CaptureStopReport Stop() = 0;
};

std::vector<std::unique_ptr<CaptureSource>> EnumerateCaptureSources();

// ---- File-backed devices. A text file, one directive a line ('#' starts a comment):
//   name <the device's name>                       (default: the file's name)
//   rate <frames per second>                       (the device's own rate, default 30)
//   size <minW> <maxW> <stepW> <minH> <maxH> <stepH> [<min fps> <max fps>]
//                                                  one offered capability each (at least one)
//   frame <r> <g> <b> [<r> <g> <b>]                a frame in one colour, or its top and bottom
//                                                  halves in two; frames repeat in turn
//   stop <count>                                   no frame after count frames were delivered
//   inputs <type>...                               the physical inputs routing chooses from
//                                                  (CaptureInputType values)
//   fail <step>                                    the step fails each time: open, get-format,
//                                                  conversion, set-format, thread,
//                                                  request-buffers, map-buffers, queue-buffers,
//                                                  set-parameters, stream-on, stream-off,
//                                                  release-buffers
struct FileCaptureDevice
{
    std::string name;
    double framesPerSecond = 30.0;
    std::vector<CaptureCapability> capabilities;
    struct Frame
    {
        uint8_t top[3];
        uint8_t bottom[3];
    };
    std::vector<Frame> frames;
    // -1: never stops.
    int64_t stopAfter = -1;
    std::vector<int> inputs;
    std::vector<CaptureStep> failures;
};
// The step a "fail" directive names; kNone for a name that is none.
CaptureStep CaptureStepFromName(const std::string& name);
// False with the reason for a file that does not describe a device.
bool ParseFileCaptureDevice(const std::string& text, const std::string& defaultName, FileCaptureDevice& device,
                            std::string* error);
// A device source over a parsed description (what ZARVO_CAPTURE_DEVICES lists).
std::unique_ptr<CaptureSource> MakeFileCaptureSource(const FileCaptureDevice& device, const std::string& path);
// Fills a width x height frame of 32-bit blue, green, red, unused pixels, rows bottom-up.
void FillFileCaptureFrame(const FileCaptureDevice::Frame& frame, int width, int height, uint8_t* pixels);
