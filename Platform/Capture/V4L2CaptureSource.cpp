// Video4Linux2 capture nodes. libv4l2 converts whatever the camera sends into
// BGR24; the thread widens it to 32 bits and turns the rows bottom-up, the
// order the web-camera layer expects.

#include "Platform/Capture/CaptureSource.h"
#include "Platform/Posix/PosixSharedLibrary.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace
{
// libv4l2 is opened when a capture node is found, not at start: few machines
// running a game have a camera, and it brings its converters and a JPEG
// decoder with it.
#define ZARVO_V4L2_FUNCTIONS(X)                                                                                        \
    X(v4l2_fd_open)                                                                                                    \
    X(v4l2_close)                                                                                                      \
    X(v4l2_ioctl)                                                                                                      \
    X(v4l2_mmap)                                                                                                       \
    X(v4l2_munmap)
// Finds the machine's cameras and streams from them through the dynamically opened libv4l2.
// EnumerateCaptureSources lists the file devices first, then each node that can capture and
// stream, and gives its descriptor to a V4L2CaptureSource. Start sets a BGR24 format, maps and
// queues the driver's buffers, turns streaming on and starts the thread; Stop undoes this in
// reverse. Deliver takes a filled buffer, converts it for the callback and queues it again. The
// size, pitch and buffers are written only while no thread runs, so m_Stopping is the one member
// that changes under a running thread, and it is atomic.
ZARVO_LIBRARY_FUNCTIONS(V4L2Functions, ZARVO_V4L2_FUNCTIONS)

// Null when the library cannot be used: the capture nodes are then left out.
const V4L2Functions* V4L2()
{
    return V4L2Functions::Open("libv4l2.so.0", "video capture devices are not listed");
}

int Ioctl(int fd, unsigned long request, void* argument)
{
    // A node the library could not take answers nothing.
    if (fd < 0)
    {
        // Sets errno as a failing system call would, so callers need no separate check: the lists
        // come back empty, and the format calls and Start fail.
        errno = ENODEV;
        return -1;
    }
    int result;
    // A signal can interrupt the call before it does anything; it is then simply repeated.
    do
        result = V4L2()->v4l2_ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

int64_t FrameTime(const v4l2_fract& interval)
{
    // Seconds as a fraction become 100 ns units, rounded down: 1/30 gives 333333 and 1001/30000
    // gives 333666. The product is formed in 64 bits, where a 32-bit numerator cannot overflow it.
    // A zero denominator gives 0, which the callers take as unknown.
    return interval.denominator ? int64_t(interval.numerator) * 10000000 / interval.denominator : 0;
}

class V4L2CaptureSource : public CaptureSource
{
public:
    // fd is the library's descriptor, or -1 with the raw node's when the library could not take it.
    V4L2CaptureSource(int fd, int rawFd, const std::string& path, const std::string& name)
        : m_Fd(fd), m_RawFd(rawFd), m_Path(path), m_Name(name)
    {
    }
    ~V4L2CaptureSource() override
    {
        // Streaming ends and the buffers are unmapped before the descriptor they belong to is
        // closed. Only one of the two descriptors is held, and each is closed by the side that
        // owns it.
        Stop();
        if (m_Fd >= 0)
            V4L2()->v4l2_close(m_Fd);
        else if (m_RawFd >= 0)
            close(m_RawFd);
    }

    bool Open(std::string* reason) override
    {
        // The node was opened during enumeration, so this only reports whether the library took it
        // then.
        if (m_Fd >= 0)
            return true;
        if (reason)
            *reason = "the conversion library cannot take " + m_Path;
        return false;
    }

    const std::string& Name() const override { return m_Name; }
    const std::string& Path() const override { return m_Path; }

    std::vector<CaptureCapability> Capabilities() override
    {
        std::vector<CaptureCapability> result;
        v4l2_fmtdesc format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver lists its formats by index and fails past the last one, which ends the loop.
        // The size loop inside works the same way, giving one capability for each format and size.
        for (format.index = 0; Ioctl(m_Fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index)
        {
            v4l2_frmsizeenum size{};
            size.pixel_format = format.pixelformat;
            for (size.index = 0; Ioctl(m_Fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
            {
                CaptureCapability capability;
                capability.subtype = format.pixelformat;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                {
                    capability.minWidth = capability.maxWidth = int(size.discrete.width);
                    capability.minHeight = capability.maxHeight = int(size.discrete.height);
                    // A fixed size is a range with equal ends, for which a step of 1 is harmless.
                    capability.widthGranularity = capability.heightGranularity = 1;
                }
                else
                {
                    capability.minWidth = int(size.stepwise.min_width);
                    capability.maxWidth = int(size.stepwise.max_width);
                    capability.minHeight = int(size.stepwise.min_height);
                    capability.maxHeight = int(size.stepwise.max_height);
                    // A continuous range has no steps of its own: every whole pixel.
                    capability.widthGranularity =
                        size.type == V4L2_FRMSIZE_TYPE_STEPWISE ? int(size.stepwise.step_width) : 1;
                    capability.heightGranularity =
                        size.type == V4L2_FRMSIZE_TYPE_STEPWISE ? int(size.stepwise.step_height) : 1;
                }
                // Intervals are asked for at the largest size only, so in a stepwise range smaller
                // pictures may allow rates that are not listed.
                FrameIntervals(format.pixelformat, capability.maxWidth, capability.maxHeight, capability);
                result.push_back(capability);
                // A stepwise or continuous answer describes the whole range in its first entry;
                // there are no further ones to ask for.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break;
            }
        }
        return result;
    }

    bool CurrentFormat(CaptureFormat& result) override
    {
        result = CaptureFormat();
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(m_Fd, VIDIOC_G_FMT, &format) != 0)
            return false;
        result.width = int(format.fmt.pix.width);
        result.height = int(format.fmt.pix.height);
        result.subtype = format.fmt.pix.pixelformat;
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The interval is optional: when the driver will not tell it, frameTime stays 0, meaning
        // the device's own, and the call still succeeds.
        if (Ioctl(m_Fd, VIDIOC_G_PARM, &parameters) == 0)
            result.frameTime = FrameTime(parameters.parm.capture.timeperframe);
        return true;
    }

    std::vector<int> InputTypes() override
    {
        std::vector<int> types;
        v4l2_input input{};
        for (input.index = 0; Ioctl(m_Fd, VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
        {
            const std::string name = reinterpret_cast<const char*>(input.name);
            // USB is the answer when nothing else fits. Only tuners have a type of their own among
            // these kinds, so the others are recognised by words in the driver's input name.
            int type = kCaptureInputUSB;
            if (input.type == V4L2_INPUT_TYPE_TUNER)
                type = kCaptureInputTuner;
            else if (name.find("Composite") != std::string::npos)
                type = kCaptureInputComposite;
            else if (name.find("S-Video") != std::string::npos || name.find("SVideo") != std::string::npos)
                type = kCaptureInputSVideo;
            else if (name.find("1394") != std::string::npos || name.find("Firewire") != std::string::npos)
                type = kCaptureInputFirewire;
            // One entry for each input, in the driver's order, so a position in this list is the
            // index SelectInput passes back to the driver.
            types.push_back(type);
        }
        // One input leaves nothing to route.
        if (types.size() < 2)
            types.clear();
        return types;
    }

    bool SelectInput(int index) override { return Ioctl(m_Fd, VIDIOC_S_INPUT, &index) == 0; }

    bool TryFormat(CaptureFormat& wanted) override
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(wanted.width);
        format.fmt.pix.height = uint32_t(wanted.height);
        // Asks for BGR24 rather than the wanted subtype, because Start captures in nothing else;
        // the library converts from a format the camera has.
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The call may succeed with another pixel format put in place of the one asked, so the
        // answer has to be checked as well.
        if (Ioctl(m_Fd, VIDIOC_TRY_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24)
            return false;
        // Only the size is passed back; the frame time and subtype stay as the caller set them.
        wanted.width = int(format.fmt.pix.width);
        wanted.height = int(format.fmt.pix.height);
        return wanted.width > 0 && wanted.height > 0;
    }

    bool Start(const CaptureFormat& wanted, FrameCallback frame, FrameWaiting, CaptureStartReport& report) override
    {
        // An earlier stream must be off and its buffers released first, since a driver refuses a
        // new format while buffers are in use.
        Stop();
        report = CaptureStartReport();
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(wanted.width);
        format.fmt.pix.height = uint32_t(wanted.height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(m_Fd, VIDIOC_S_FMT, &format) != 0)
            return Failed(report, CaptureStep::kSetFormat, "VIDIOC_S_FMT");
        // As in TryFormat, success does not mean BGR24 was granted. Deliver reads three bytes a
        // pixel, so any other format stops here.
        if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24)
        {
            report.failed = CaptureStep::kConversion;
            report.reason = "no BGR24 conversion";
            return false;
        }
        // The driver may round the size: frames are delivered in the size it took.
        m_Width = int(format.fmt.pix.width);
        m_Height = int(format.fmt.pix.height);
        // Rows may be padded, so the driver's pitch counts, but never less than the pixels need: a
        // width of 640 takes at least 1920 bytes even if the driver reports 0.
        m_Pitch = std::max<size_t>(format.fmt.pix.bytesperline, size_t(m_Width) * 3);
        if (wanted.frameTime > 0)
        {
            v4l2_streamparm parameters{};
            parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The interval is given as a fraction of a second, so 333333 over 10000000 is about 30
            // frames per second. The numerator has 32 bits, hence the clamp for very long times.
            parameters.parm.capture.timeperframe.numerator = uint32_t(std::min<int64_t>(wanted.frameTime, 0x7fffffff));
            parameters.parm.capture.timeperframe.denominator = 10000000;
            // A camera without the setting keeps its own rate and still captures.
            if (Ioctl(m_Fd, VIDIOC_S_PARM, &parameters) != 0)
                report.softFailure = CaptureStep::kSetParameters;
        }
        v4l2_requestbuffers request{};
        // Four is a request: the driver may grant another number and writes it back, so the loop
        // below goes by request.count. Several buffers let the camera fill one while Deliver
        // converts another.
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(m_Fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
            return Failed(report, CaptureStep::kRequestBuffers, "VIDIOC_REQBUFS");
        for (uint32_t i = 0; i < request.count; ++i)
        {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(m_Fd, VIDIOC_QUERYBUF, &buffer) != 0)
                return Unmap(), Failed(report, CaptureStep::kMapBuffers, "VIDIOC_QUERYBUF");
            void* start = V4L2()->v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, buffer.m.offset);
            if (start == MAP_FAILED)
                return Unmap(), Failed(report, CaptureStep::kMapBuffers, "mmap");
            // Stored before the buffer is queued, so Unmap also covers this one if queueing fails.
            // Buffers are added in index order, which lets Deliver look them up by the driver's
            // index.
            m_Buffers.push_back({start, buffer.length});
            if (Ioctl(m_Fd, VIDIOC_QBUF, &buffer) != 0)
                return Unmap(), Failed(report, CaptureStep::kQueueBuffers, "VIDIOC_QBUF");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Comes after all the buffers are queued, so the camera has somewhere to put its first
        // frames.
        if (Ioctl(m_Fd, VIDIOC_STREAMON, &type) != 0)
            return Unmap(), Failed(report, CaptureStep::kStreamOn, "VIDIOC_STREAMON");
        // Cleared before the thread exists; left set by an earlier Stop, it would end Deliver at
        // once.
        m_Stopping = false;
        try
        {
            m_Thread = std::thread([this, frame = std::move(frame)] { Deliver(frame); });
        }
        catch (const std::system_error& error)
        {
            // Streaming is already on when the thread cannot be created, and Stop does nothing
            // without a thread, so the teardown is done here.
            Ioctl(m_Fd, VIDIOC_STREAMOFF, &type);
            Unmap();
            report.failed = CaptureStep::kStartThread;
            report.reason = error.what();
            return false;
        }
        return true;
    }

    CaptureStopReport Stop() override
    {
        CaptureStopReport report;
        // A joinable thread is the sign that streaming is on and buffers are mapped; without one
        // there is nothing to undo, and the report shows no failure.
        if (!m_Thread.joinable())
            return report;
        m_Stopping = true;
        // Deliver reads the mapped buffers, so it must have ended before they go. It looks at the
        // flag at least every 100 ms while waiting, but a running frame callback is waited for.
        // The callback itself must not call Stop, since a thread cannot join itself.
        m_Thread.join();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        report.streamOffFailed = Ioctl(m_Fd, VIDIOC_STREAMOFF, &type) != 0;
        report.releaseFailed = !Unmap();
        return report;
    }

private:
    struct Mapped
    {
        void* start;
        size_t length;
    };

    static bool Failed(CaptureStartReport& report, CaptureStep step, const char* call)
    {
        report.failed = step;
        report.reason = std::string(call) + ": " + std::strerror(errno);
        return false;
    }

    // False when the device would not take its buffers back.
    bool Unmap()
    {
        // Unmapped before the release below, because a driver may refuse to free buffers that are
        // still mapped.
        for (const Mapped& mapped : m_Buffers)
            V4L2()->v4l2_munmap(mapped.start, mapped.length);
        m_Buffers.clear();
        // The count stays zero, which asks the driver to free its buffers instead of granting new
        // ones.
        v4l2_requestbuffers release{};
        release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        release.memory = V4L2_MEMORY_MMAP;
        return Ioctl(m_Fd, VIDIOC_REQBUFS, &release) == 0;
    }

    void FrameIntervals(uint32_t pixelFormat, int width, int height, CaptureCapability& capability)
    {
        v4l2_frmivalenum interval{};
        interval.pixel_format = pixelFormat;
        interval.width = uint32_t(width);
        interval.height = uint32_t(height);
        // Zero stands for "nothing found yet" in the loop, so the first interval is taken as it is
        // and does not lose to the initial 0 in std::min.
        capability.minFrameTime = capability.maxFrameTime = 0;
        for (interval.index = 0; Ioctl(m_Fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index)
        {
            int64_t shortest, longest;
            if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE)
                shortest = longest = FrameTime(interval.discrete);
            else
            {
                shortest = FrameTime(interval.stepwise.min);
                longest = FrameTime(interval.stepwise.max);
            }
            // Widens the range over all the listed intervals: 1/30 and then 1/15 give a minimum of
            // 333333 and a maximum of 666666.
            capability.minFrameTime = capability.minFrameTime ? std::min(capability.minFrameTime, shortest) : shortest;
            capability.maxFrameTime = std::max(capability.maxFrameTime, longest);
            if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                break;
        }
        // A driver that lists no usable interval is given about 30 frames per second, so the
        // capability still carries a rate.
        if (capability.maxFrameTime == 0)
            capability.minFrameTime = capability.maxFrameTime = 333333;
    }

    void Deliver(const FrameCallback& frame)
    {
        std::vector<uint8_t> pixels(size_t(m_Width) * size_t(m_Height) * 4);
        while (!m_Stopping)
        {
            pollfd ready{m_Fd, POLLIN, 0};
            // The timeout bounds how long Stop waits for a camera that sends nothing. Timeouts and
            // interrupted waits both go back to the check of m_Stopping.
            if (poll(&ready, 1, 100) <= 0)
                continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(m_Fd, VIDIOC_DQBUF, &buffer) != 0)
            {
                // EAGAIN only means that no frame is ready after all. Other errors may come back
                // at once, as when a camera is unplugged, and the pause keeps the loop from
                // spinning on them.
                if (errno != EAGAIN)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const Mapped& mapped = m_Buffers[buffer.index];
            // Skips frames cut short and sizes beyond the mapping. The last row need not carry its
            // padding: 640 x 480 with a pitch of 2048 needs 2048 * 479 + 1920 = 982912 bytes.
            if (buffer.bytesused >= m_Pitch * size_t(m_Height - 1) + size_t(m_Width) * 3 &&
                buffer.bytesused <= mapped.length)
            {
                // Top-down BGR rows become bottom-up BGRX rows.
                const uint8_t* source = static_cast<const uint8_t*>(mapped.start);
                for (int row = 0; row < m_Height; ++row)
                {
                    // Output row 0 is read from the last source row: with a height of 480, row 0
                    // comes from 479 and row 479 from 0. The source advances by the padded pitch,
                    // the output by exactly four bytes a pixel.
                    const uint8_t* in = source + size_t(m_Height - 1 - row) * m_Pitch;
                    uint8_t* out = pixels.data() + size_t(row) * size_t(m_Width) * 4;
                    for (int x = 0; x < m_Width; ++x, in += 3, out += 4)
                    {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                        out[3] = 0;
                    }
                }
                // The callback gets the converted copy, which the next frame overwrites; it has to
                // take what it needs before returning.
                frame(pixels.data(), pixels.size());
            }
            // Skipped frames are queued again too; otherwise each would cost the driver a buffer
            // until it had none left to fill.
            Ioctl(m_Fd, VIDIOC_QBUF, &buffer);
        }
    }

    int m_Fd;
    // Set only when m_Fd is -1, and kept just so that the destructor can close the node.
    int m_RawFd;
    std::string m_Path;
    std::string m_Name;
    int m_Width = 0;
    int m_Height = 0;
    size_t m_Pitch = 0;
    std::vector<Mapped> m_Buffers;
    // Set by Stop and read by Deliver without a lock.
    std::atomic<bool> m_Stopping{false};
    std::thread m_Thread;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Drops the last extension only: "/tmp/front.left.txt" gives "front.left". A leading dot
    // starts the name rather than an extension, so ".camera" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
} // namespace

std::vector<std::unique_ptr<CaptureSource>> EnumerateCaptureSources()
{
    std::vector<std::unique_ptr<CaptureSource>> sources;
    if (const char* list = std::getenv("ZARVO_CAPTURE_DEVICES"))
    {
        std::istringstream paths(list);
        std::string path;
        while (std::getline(paths, path, ':'))
        {
            if (path.empty())
                continue;
            std::ifstream probe(path);
            if (!probe)
                continue;  // a device that is gone is not there
            FileCaptureDevice device;
            // Passing no error string means a file that does not parse is left out silently, like
            // one that cannot be opened.
            if (ParseFileCaptureDevice(ReadText(path), FileName(path), device, nullptr))
                sources.push_back(MakeFileCaptureSource(device, path));
        }
    }
    std::vector<std::string> nodes;
    if (DIR* folder = opendir("/dev"))
    {
        while (dirent* entry = readdir(folder))
            if (std::strncmp(entry->d_name, "video", 5) == 0)
                nodes.push_back(std::string("/dev/") + entry->d_name);
        closedir(folder);
    }
    // /dev/video2 before /dev/video10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // Shorter names sort first, so the numbers order by value without being parsed; names of
        // equal length compare as text.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& node : nodes)
    {
        // Non-blocking, so that a read without a finished frame returns EAGAIN instead of holding
        // up Deliver, and close-on-exec, so that child processes do not inherit the camera.
        const int raw = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0)
            continue;
        v4l2_capability capability{};
        if (ioctl(raw, VIDIOC_QUERYCAP, &capability) != 0)
        {
            close(raw);
            continue;
        }
        // capabilities covers the whole physical device, device_caps just this node. Where the
        // driver fills it in, the narrower set keeps out a camera's other nodes, such as those
        // carrying only metadata.
        const uint32_t caps =
            (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        {
            close(raw);
            continue;
        }
        // Asked only once a usable capture node is found, so a machine without one does not load
        // the library.
        if (!V4L2())
        {
            close(raw);
            continue;
        }
        // A node the library cannot take is still listed: opening it says so.
        const int fd = V4L2()->v4l2_fd_open(raw, 0);
        // The source takes over the descriptor: the library's if it took the node, else the raw
        // one, with -1 for the other. The driver's name sits in a fixed-size field, so its length
        // is bounded by the field rather than trusting a terminator.
        sources.push_back(std::make_unique<V4L2CaptureSource>(
            fd, fd < 0 ? raw : -1, node, std::string(reinterpret_cast<const char*>(capability.card),
                                  strnlen(reinterpret_cast<const char*>(capability.card), sizeof(capability.card)))));
    }
    return sources;
}
