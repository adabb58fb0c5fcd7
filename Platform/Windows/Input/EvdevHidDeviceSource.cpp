// The kernel's input devices through libevdev: /dev/input/event*, each read
// without blocking, and an inotify watch on /dev/input for arrivals and
// removals (a device node appears, goes, or becomes readable to the user).

#include "Platform/Windows/Input/HidDeviceSources.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

// Joysticks are read through libevdev, opened when the first input device is
// described or opened rather than at every start.
#define ZARVO_EVDEV_FUNCTIONS(X)                                                                                       \
    X(libevdev_free) X(libevdev_get_abs_info) X(libevdev_get_id_bustype) X(libevdev_get_id_product)                   \
        X(libevdev_get_id_vendor) X(libevdev_get_id_version) X(libevdev_get_name) X(libevdev_get_phys)                \
            X(libevdev_has_event_code) X(libevdev_new_from_fd) X(libevdev_next_event)
ZARVO_LIBRARY_FUNCTIONS(EvdevFunctions, ZARVO_EVDEV_FUNCTIONS)

namespace
{
// May give null when the library cannot be opened, so Describe and Open check it before their
// first libevdev call.
const EvdevFunctions* Evdev()
{
    return EvdevFunctions::Open("libevdev.so.2", "no joystick or game pad can be used");
}

const char kInputFolder[] = "/dev/input";

bool IsEventNode(const char* name)
{
    // The digit test turns away a bare "event", where name[5] is the terminator, as well as other
    // nodes such as "js0" or "mouse0".
    return std::strncmp(name, "event", 5) == 0 && name[5] >= '0' && name[5] <= '9';
}

// The driver behind the device node, from sysfs ("xpad" for the pads XInput serves).
std::string DriverOf(const std::string& key)
{
    // "/dev/input/event7" gives "event7", whose sysfs link ends in the driver's name: a target of
    // "../../bus/usb/drivers/xpad" gives "xpad". A device without such a link gives an empty
    // string.
    const std::string node = key.substr(key.rfind('/') + 1);
    char target[PATH_MAX];
    const std::string link = "/sys/class/input/" + node + "/device/device/driver";
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0)
        return std::string();
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

// A plain pair without a destructor, so it can be copied into the map. CloseDevice must release
// each stored pair exactly once.
struct OpenDevice
{
    int fd = -1;
    libevdev* device = nullptr;
};

// m_Lock guards the map of open devices. The watch thread uses neither, only its own copies of the
// descriptors and the callback, so notify runs on that thread with no lock held and may call Open,
// Read or Close. It must not call Watch, which would make the thread join itself.
class EvdevHidDeviceSource : public HidDeviceSource
{
public:
    ~EvdevHidDeviceSource() override
    {
        // The thread has to end first: destroying a joinable std::thread terminates the process.
        Watch(nullptr);
        for (auto& entry : m_Open)
            CloseDevice(entry.second);
    }

    // Looks at names only and opens no device, so nodes that are no joystick or cannot be read are
    // listed as well. The order is that of the folder, not sorted.
    std::vector<std::string> List() override
    {
        std::vector<std::string> keys;
        if (DIR* folder = opendir(kInputFolder))
        {
            while (const dirent* entry = readdir(folder))
                if (IsEventNode(entry->d_name))
                    keys.push_back(std::string(kInputFolder) + "/" + entry->d_name);
            closedir(folder);
        }
        return keys;
    }

    bool Describe(const std::string& key, HidSourceDevice* description) override
    {
        // Describe uses a descriptor of its own and leaves the map alone, so it needs no lock and
        // works whether or not the device is open.
        const int fd = open(key.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            // Unreadable to this user: still listed, and its open is refused.
            if (errno != EACCES && errno != EPERM)
                return false;
            *description = HidSourceDevice{};
            description->physicalPath = key;
            return true;
        }
        libevdev* device = nullptr;
        // libevdev does not take ownership of the descriptor, so each way out of this function has
        // to close it.
        if (!Evdev() || Evdev()->libevdev_new_from_fd(fd, &device) < 0)
        {
            close(fd);
            return false;
        }
        *description = HidSourceDevice{};
        description->name = Evdev()->libevdev_get_name(device) ? Evdev()->libevdev_get_name(device) : "";
        const char* phys = Evdev()->libevdev_get_phys(device);
        // Many virtual devices report no physical path; the node's path then stands in, so the
        // field is not left empty.
        description->physicalPath = phys && *phys ? phys : key;
        description->bus = static_cast<uint16_t>(Evdev()->libevdev_get_id_bustype(device));
        description->vendor = static_cast<uint16_t>(Evdev()->libevdev_get_id_vendor(device));
        description->product = static_cast<uint16_t>(Evdev()->libevdev_get_id_product(device));
        description->version = static_cast<uint16_t>(Evdev()->libevdev_get_id_version(device));
        // Mouse buttons lie below this range and tablet tools begin at BTN_DIGI, so neither makes
        // a device a joystick. The list ends up in ascending order of code, with the extra
        // "trigger happy" buttons last.
        for (int code = BTN_JOYSTICK; code < BTN_DIGI; ++code)
            if (Evdev()->libevdev_has_event_code(device, EV_KEY, static_cast<unsigned>(code)))
                description->buttons.push_back(code);
        for (int code = BTN_TRIGGER_HAPPY; code <= BTN_TRIGGER_HAPPY40; ++code)
            if (Evdev()->libevdev_has_event_code(device, EV_KEY, static_cast<unsigned>(code)))
                description->buttons.push_back(code);
        // Buttons alone decide: a device that has only axes is not a joystick here.
        description->joystick = !description->buttons.empty();
        description->gamePad = Evdev()->libevdev_has_event_code(device, EV_KEY, BTN_GAMEPAD);
        // The range takes in sticks, throttle, wheel, pedals and hats. libevdev gives null for an
        // axis the device lacks, so just the existing ones are added.
        for (int code = ABS_X; code <= ABS_HAT3Y; ++code)
            if (const input_absinfo* info = Evdev()->libevdev_get_abs_info(device, static_cast<unsigned>(code)))
                description->axes.push_back({code, info->minimum, info->maximum});
        description->xpad = DriverOf(key) == "xpad";
        Evdev()->libevdev_free(device);
        close(fd);
        return true;
    }

    // Opening an open device succeeds without a second descriptor. Opens are not counted, so a
    // single Close ends it.
    DWORD Open(const std::string& key) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto found = m_Open.find(key);
        if (found != m_Open.end())
            return ERROR_SUCCESS;
        OpenDevice device;
        device.fd = open(key.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Missing permission is told apart from the other failures, which all count as an absent
        // device.
        if (device.fd < 0)
            return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED;
        if (!Evdev() || Evdev()->libevdev_new_from_fd(device.fd, &device.device) < 0)
        {
            close(device.fd);
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        // Stored only after both steps have succeeded, so each entry holds a live descriptor and
        // libevdev handle; Read uses the handle without checking it.
        m_Open[key] = device;
        return ERROR_SUCCESS;
    }

    void Close(const std::string& key) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto found = m_Open.find(key);
        if (found == m_Open.end())
            return;
        CloseDevice(found->second);
        m_Open.erase(found);
    }

    // Appends everything waiting to events and returns true once the queue is empty, even if
    // nothing came. False means the key is not open or reading failed, as when the device is gone;
    // events read before the failure stay in the vector.
    bool Read(const std::string& key, std::vector<HidSourceEvent>* events) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto found = m_Open.find(key);
        if (found == m_Open.end())
            return false;
        libevdev* device = found->second.device;
        // The flag holds the mode of the loop: normal reading, or replaying state after a loss.
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;)
        {
            input_event event{};
            const int status = Evdev()->libevdev_next_event(device, flags, &event);
            if (status == LIBEVDEV_READ_STATUS_SYNC)
            {
                // Events were dropped: the device's state is replayed before going on.
                flags = LIBEVDEV_READ_FLAG_SYNC;
                events->push_back({event.type, event.code, event.value});
                continue;
            }
            if (status == LIBEVDEV_READ_STATUS_SUCCESS)
            {
                events->push_back({event.type, event.code, event.value});
                continue;
            }
            // In replay mode -EAGAIN only says that the replay is complete. Newer events may be
            // queued, so reading goes on in normal mode, and only -EAGAIN there ends the loop with
            // success.
            if (status == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC)
            {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return status == -EAGAIN;
        }
    }

    // Replaces the current watch, or just ends it when notify is null. Because the old thread is
    // joined, its callback does not run again after that. If inotify cannot be set up, the call
    // returns with no watch running.
    void Watch(void (*notify)(const std::string& key, bool arrived)) override
    {
        if (m_Thread.joinable())
        {
            // An eventfd takes an 8-byte value; a nonzero one makes it readable and wakes the
            // poll, which has no timeout.
            const uint64_t one = 1;
            (void)!write(m_Stop, &one, sizeof(one));
            m_Thread.join();
            // Closed only after the join, since the thread polls this descriptor until it ends.
            close(m_Stop);
            m_Stop = -1;
        }
        if (!notify)
            return;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0)
            return;
        if (inotify_add_watch(watch, kInputFolder, IN_CREATE | IN_DELETE | IN_ATTRIB) < 0)
        {
            close(watch);
            return;
        }
        m_Stop = eventfd(0, EFD_CLOEXEC);
        // The thread gets a copy so that it does not read m_Stop while another thread changes it.
        const int stop = m_Stop;
        m_Thread = std::thread([watch, stop, notify] {
            alignas(inotify_event) char buffer[4096];
            for (;;)
            {
                pollfd waits[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
                // After an interrupting signal both revents are still 0 and the non-blocking read
                // below usually finds nothing; its -1 makes the inner loop run zero times.
                if (poll(waits, 2, -1) < 0 && errno != EINTR)
                    break;
                if (waits[1].revents)
                    break;
                const ssize_t length = read(watch, buffer, sizeof(buffer));
                for (ssize_t at = 0; at < length;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Records without a name concern the folder itself. Creation and attribute
                    // changes both count as arrivals, so notify may be told of the same key more
                    // than once.
                    if (event->len > 0 && IsEventNode(event->name))
                        notify(std::string(kInputFolder) + "/" + event->name, (event->mask & IN_DELETE) == 0);
                    // Records vary in size: len counts the name with its padding, so a 16-byte
                    // header with a len of 16 moves on by 32 bytes.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            // The thread owns the inotify descriptor and closes it on each way out of the loop.
            close(watch);
        });
    }

private:
    // The libevdev handle goes before the descriptor it was made from. The checks allow for a
    // half-filled pair.
    static void CloseDevice(OpenDevice& device)
    {
        if (device.device)
            Evdev()->libevdev_free(device.device);
        if (device.fd >= 0)
            close(device.fd);
    }

    std::mutex m_Lock;
    std::map<std::string, OpenDevice> m_Open;
    std::thread m_Thread;
    int m_Stop = -1;
};
} // namespace

std::unique_ptr<HidDeviceSource> CreateEvdevHidDeviceSource()
{
    return std::make_unique<EvdevHidDeviceSource>();
}
