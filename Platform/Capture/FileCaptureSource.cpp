// File-backed capture devices: what tests and machines without a camera use.
// Frames come on a thread at the chosen frame interval, like a camera's; a
// frame is only delivered once the previous one was read, so a test knows
// exactly which frames arrived.

#include "Platform/Capture/CaptureSource.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
// Plays a described device as a camera would. ParseFileCaptureDevice turns the text into a
// FileCaptureDevice, and MakeFileCaptureSource wraps a copy of it in a source whose Start runs
// Deliver on a thread of its own. Deliver ticks at the chosen interval, paints the next described
// frame and hands it to the callback until Stop raises m_Stopping and joins the thread. That flag
// is what both threads touch while frames flow, and m_Mutex guards it. Steps listed in the
// description's failures are reported as failed at the point where Start, Stop, Open or
// CurrentFormat reaches them.
bool Fail(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Indexed by the numeric value of CaptureStep, so the order here must match the enum entry for
// entry; a step added in the middle of one has to be added at the same place in the other.
const char* const kStepNames[] = {"",         "open",          "get-format",      "conversion",
                                  "set-format", "thread",       "request-buffers", "map-buffers",
                                  "queue-buffers", "set-parameters", "stream-on",   "stream-off",
                                  "release-buffers"};

// Always returns false, so Start can fill the report and leave in one statement.
bool StartFailed(CaptureStartReport& report, CaptureStep step, const std::string& reason)
{
    report.failed = step;
    report.reason = reason;
    return false;
}

class FileCaptureSource : public CaptureSource
{
public:
    FileCaptureSource(const FileCaptureDevice& device, const std::string& path) : m_Device(device), m_Path(path) {}
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~FileCaptureSource() override { Stop(); }

    const std::string& Name() const override { return m_Device.name; }
    const std::string& Path() const override { return m_Path; }
    std::vector<CaptureCapability> Capabilities() override { return m_Device.capabilities; }
    bool Open(std::string* reason) override
    {
        if (!Fails(CaptureStep::kOpenNode))
            return true;
        if (reason)
            *reason = "the test device is told to refuse it";
        return false;
    }
    bool CurrentFormat(CaptureFormat& format) override
    {
        if (Fails(CaptureStep::kGetFormat))
            return false;
        const CaptureCapability& first = m_Device.capabilities.front();
        // The default format is the first capability's largest size at the device's own rate: 30
        // frames per second gives 1e7 / 30, rounded to 333333. front() needs a non-empty list,
        // which a successful parse guarantees.
        format = {first.maxWidth, first.maxHeight, int64_t(std::llround(1e7 / m_Device.framesPerSecond)), 0};
        return true;
    }
    std::vector<int> InputTypes() override { return m_Device.inputs; }
    bool SelectInput(int index) override { return index >= 0 && size_t(index) < m_Device.inputs.size(); }

    bool Start(const CaptureFormat& format, FrameCallback frame, FrameWaiting waiting,
               CaptureStartReport& report) override
    {
        // A restart first joins the old thread, which reads m_Format; from here on no other thread
        // looks at the members until the new one starts.
        Stop();
        report = CaptureStartReport();
        // The steps in the order a real device takes them.
        for (CaptureStep step : {CaptureStep::kConversion, CaptureStep::kSetFormat, CaptureStep::kRequestBuffers,
                                 CaptureStep::kMapBuffers, CaptureStep::kQueueBuffers})
            if (Fails(step))
                return StartFailed(report, step, "the test device is told to fail it");
        // Multiplied in 64 bits so that large sizes cannot overflow int. The limit is 67108864
        // pixels: 8192 x 8192 just passes, and needs a 256 MiB frame.
        if (format.width <= 0 || format.height <= 0 || int64_t(format.width) * format.height > (int64_t(1) << 26))
            return StartFailed(report, CaptureStep::kSetFormat,
                               "the test device cannot deliver " + std::to_string(format.width) + " x " +
                                   std::to_string(format.height));
        m_Format = format;
        if (Fails(CaptureStep::kSetParameters))
        {
            // Not fatal: clearing the frame time makes the next check fall back to the device's
            // own rate, and Start still succeeds.
            report.softFailure = CaptureStep::kSetParameters;
            m_Format.frameTime = 0;
        }
        if (m_Format.frameTime <= 0)
            m_Format.frameTime = int64_t(std::llround(1e7 / m_Device.framesPerSecond));
        if (Fails(CaptureStep::kStreamOn))
            return StartFailed(report, CaptureStep::kStreamOn, "the test device is told to fail it");
        if (Fails(CaptureStep::kStartThread))
            return StartFailed(report, CaptureStep::kStartThread, "the test device is told to fail it");
        m_Stopping = false;
        // The callbacks move into the thread's closure, so they live as long as Deliver runs and
        // the caller need not keep them.
        m_Thread = std::thread([this, frame = std::move(frame), waiting = std::move(waiting)] {
            Deliver(frame, waiting);
        });
        return true;
    }

    CaptureStopReport Stop() override
    {
        {
            // The flag changes under the mutex so that Deliver cannot test it, miss the
            // notification and then sleep out a whole interval.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_Wake.notify_all();
        CaptureStopReport report;
        // Covers a device never started, one whose Start failed and a second Stop: there is
        // nothing to tear down, so no failure is reported either.
        if (!m_Thread.joinable())
            return report;
        // Joined with the mutex released, because Deliver must take it again to see the flag. A
        // frame callback must not call Stop, since a thread cannot join itself.
        m_Thread.join();
        report.streamOffFailed = Fails(CaptureStep::kStreamOff);
        report.releaseFailed = Fails(CaptureStep::kReleaseBuffers);
        return report;
    }

private:
    bool Fails(CaptureStep step) const
    {
        for (CaptureStep failure : m_Device.failures)
            if (failure == step)
                return true;
        return false;
    }

    void Deliver(const FrameCallback& frame, const FrameWaiting& waiting)
    {
        std::vector<uint8_t> pixels(size_t(m_Format.width) * size_t(m_Format.height) * 4);
        // Frame times count 100 ns units: 333333 becomes 33333300 ns.
        const auto interval = std::chrono::nanoseconds(m_Format.frameTime * 100);
        int64_t delivered = 0;
        auto next = std::chrono::steady_clock::now() + interval;
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stopping)
        {
            // Sleeps until the frame is due, but wakes at once when Stop sets the flag, so even a
            // very slow rate does not delay stopping.
            m_Wake.wait_until(lock, next, [this] { return m_Stopping; });
            if (m_Stopping)
                break;
            next += interval;
            // Behind by more than a frame (a loaded machine): go on from now.
            const auto now = std::chrono::steady_clock::now();
            // With an interval of 33 ms, a frame due at 100 but reached at 150 would put the next
            // at 133, already past; it is moved to 183 instead of sending a burst to catch up.
            if (next < now)
                next = now + interval;
            // A skipped tick leaves delivered alone, so an unread frame delays the sequence
            // without dropping any of it. Once the stop count is reached the thread keeps ticking
            // idly until Stop. waiting runs with the mutex held, so it must not call Stop.
            if (m_Device.frames.empty() || (m_Device.stopAfter >= 0 && delivered >= m_Device.stopAfter) ||
                (waiting && waiting()))
                continue;
            // Frames repeat in turn: with three described, the fifth delivery (delivered is 4)
            // shows index 1.
            FillFileCaptureFrame(m_Device.frames[size_t(delivered % int64_t(m_Device.frames.size()))], m_Format.width,
                                 m_Format.height, pixels.data());
            ++delivered;
            // The callback runs unlocked, so Stop can set the flag meanwhile; the loop sees it as
            // soon as the lock is back.
            lock.unlock();
            frame(pixels.data(), pixels.size());
            lock.lock();
        }
    }

    FileCaptureDevice m_Device;
    std::string m_Path;
    CaptureFormat m_Format;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::thread m_Thread;
};

bool ReadColour(std::istringstream& line, uint8_t colour[3])
{
    for (int i = 0; i < 3; ++i)
    {
        int value = -1;
        // Read as an int, because extracting into a uint8_t would take a single character rather
        // than a number.
        if (!(line >> value) || value < 0 || value > 255)
            return false;
        colour[i] = uint8_t(value);
    }
    return true;
}
} // namespace

bool ParseFileCaptureDevice(const std::string& text, const std::string& defaultName, FileCaptureDevice& device,
                            std::string* error)
{
    // Starts from the defaults, so nothing of an earlier description survives. After a failure the
    // device holds whatever was read so far and is not meant for use.
    device = FileCaptureDevice();
    device.name = defaultName;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw))
    {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t comment = raw.find('#');
        // Without a '#', comment is npos and the whole line is kept. The cut comes before any
        // directive is read, so a name cannot contain '#'.
        std::istringstream line(raw.substr(0, comment));
        std::string key;
        if (!(line >> key))
            continue;
        if (key == "name")
        {
            std::string rest;
            std::getline(line >> std::ws, rest);
            // The name runs to the end of the line, inner spaces included; trailing blanks and the
            // '\r' of a CRLF file are dropped.
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t'))
                rest.pop_back();
            if (rest.empty())
                return Fail(error, where + "a name is not empty");
            device.name = rest;
            continue;
        }
        if (key == "rate")
        {
            // The lower bound also keeps the later divisions of 1e7 by the rate away from zero.
            if (!(line >> device.framesPerSecond) || !(device.framesPerSecond >= 0.01 && device.framesPerSecond <= 10000))
                return Fail(error, where + "a rate is a number of frames per second from 0.01 to 10000");
        }
        else if (key == "size")
        {
            CaptureCapability capability;
            int* sizes[6] = {&capability.minWidth,  &capability.maxWidth,  &capability.widthGranularity,
                             &capability.minHeight, &capability.maxHeight, &capability.heightGranularity};
            for (int* size : sizes)
                if (!(line >> *size) || *size < 0 || *size > 4096)
                    return Fail(error, where + "a size line holds six whole numbers from 0 to 4096");
            double minRate = 0, maxRate = 0;
            if (line >> minRate)
            {
                if (!(line >> maxRate) || !(minRate >= 0.01 && maxRate >= minRate && maxRate <= 10000))
                    return Fail(error, where + "frame rates are a minimum and a maximum from 0.01 to 10000");
            }
            else
                minRate = maxRate = device.framesPerSecond;
            // The highest rate gives the shortest time: rates 15 to 30 become 333333 to 666667.
            // Without rates, both ends use the rate read so far, so a rate line counts only for
            // the size lines after it.
            capability.minFrameTime = int64_t(std::llround(1e7 / maxRate));
            capability.maxFrameTime = int64_t(std::llround(1e7 / minRate));
            device.capabilities.push_back(capability);
            continue;
        }
        else if (key == "frame")
        {
            FileCaptureDevice::Frame frame;
            if (!ReadColour(line, frame.top))
                return Fail(error, where + "a frame is one or two colours of three values from 0 to 255");
            std::memcpy(frame.bottom, frame.top, 3);
            std::string more;
            // The bottom half already holds the top colour; anything left on the line must be a
            // complete second colour.
            if ((line >> std::ws).peek() != EOF && !ReadColour(line, frame.bottom))
                return Fail(error, where + "a frame is one or two colours of three values from 0 to 255");
            device.frames.push_back(frame);
        }
        else if (key == "inputs")
        {
            int type = 0;
            while (line >> type)
            {
                if (type < 0 || type > 0xffff)
                    return Fail(error, where + "an input type is a number from 0 to 65535");
                device.inputs.push_back(type);
            }
            // The loop ends at the end of the line or at something that is not a number; only the
            // first is accepted.
            if (!line.eof())
                return Fail(error, where + "inputs are numbers");
            continue;
        }
        else if (key == "fail")
        {
            std::string name;
            const CaptureStep step = (line >> name) ? CaptureStepFromName(name) : CaptureStep::kNone;
            if (step == CaptureStep::kNone)
                return Fail(error, where + "fail names a step: open, get-format, conversion, set-format, thread, "
                                           "request-buffers, map-buffers, queue-buffers, set-parameters, "
                                           "stream-on, stream-off or release-buffers");
            device.failures.push_back(step);
        }
        else if (key == "stop")
        {
            if (!(line >> device.stopAfter) || device.stopAfter < 0)
                return Fail(error, where + "stop takes a frame count");
        }
        else
            return Fail(error, where + "unknown directive '" + key + "'");
        std::string extra;
        // Directives that did not continue above must have used up their line, so a stray word is
        // an error.
        if (line >> extra)
            return Fail(error, where + "unexpected '" + extra + "'");
    }
    if (device.capabilities.empty())
        return Fail(error, "a device offers at least one size");
    const CaptureCapability& first = device.capabilities.front();
    // CurrentFormat offers this size unasked, so it must be one that Start can deliver.
    if (first.maxWidth <= 0 || first.maxHeight <= 0)
        return Fail(error, "the first size's largest picture is not empty");
    return true;
}

CaptureStep CaptureStepFromName(const std::string& name)
{
    // Begins at 1 to pass over the entry for kNone; the position is the enum value, so "thread" at
    // 5 gives kStartThread.
    for (size_t i = 1; i < sizeof(kStepNames) / sizeof(kStepNames[0]); ++i)
        if (name == kStepNames[i])
            return CaptureStep(i);
    return CaptureStep::kNone;
}

std::unique_ptr<CaptureSource> MakeFileCaptureSource(const FileCaptureDevice& device, const std::string& path)
{
    return std::make_unique<FileCaptureSource>(device, path);
}

void FillFileCaptureFrame(const FileCaptureDevice::Frame& frame, int width, int height, uint8_t* pixels)
{
    // Rows bottom-up: the first rows written are the picture's bottom.
    for (int row = 0; row < height; ++row)
    {
        // With an odd height the extra row goes to the top half: of 5 rows, 0 and 1 take the
        // bottom colour and 2 to 4 the top one.
        const uint8_t* colour = row < height / 2 ? frame.bottom : frame.top;
        uint8_t* out = pixels + size_t(row) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, out += 4)
        {
            // The description lists red first and the pixel blue first, so the colour 255 0 0 is
            // written as 0, 0, 255, 0.
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
            out[3] = 0;
        }
    }
}
