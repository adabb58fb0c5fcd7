// Pads in memory. Notifications run on the caller's thread, outside the
// source's own lock, so the HID model may call back into the source.

#include "Platform/Windows/WinHid.h"

#include <deque>
#include <map>
#include <mutex>

// One lock covers the devices, their queues and the callback. Parsed events and raw reports are
// separate queues, filled and read by separate calls.
struct FakeHidDeviceSource::State
{
    struct Device
    {
        HidSourceDevice description;
        bool accessDenied = false;
        bool open = false;
        std::vector<HidSourceEvent> events;
        std::deque<std::vector<uint8_t>> rawReports;
    };
    std::mutex lock;
    std::map<std::string, Device> devices;
    void (*notify)(const std::string& key, bool arrived) = nullptr;
};

FakeHidDeviceSource::FakeHidDeviceSource() : m_State(std::make_unique<State>()) {}
// Defined here, where State is complete, so that the owning pointer can delete it.
FakeHidDeviceSource::~FakeHidDeviceSource() = default;

// Plugging a key that is already present starts it afresh: closed, with both queues empty, and
// announced as an arrival again.
void FakeHidDeviceSource::Plug(const std::string& key, const HidSourceDevice& device, bool accessDenied)
{
    void (*notify)(const std::string&, bool);
    {
        std::lock_guard<std::mutex> guard(m_State->lock);
        State::Device& entry = m_State->devices[key];
        entry = State::Device{};
        entry.description = device;
        entry.accessDenied = accessDenied;
        // Copied under the lock and called after its release. std::mutex is not recursive, so a
        // callback that went on to Describe or Open would otherwise deadlock.
        notify = m_State->notify;
    }
    if (notify)
        notify(key, true);
}

void FakeHidDeviceSource::Unplug(const std::string& key)
{
    void (*notify)(const std::string&, bool);
    {
        std::lock_guard<std::mutex> guard(m_State->lock);
        // An unknown key is ignored without a notification. A known one loses its queues too, and
        // later reads of it fail.
        if (!m_State->devices.erase(key))
            return;
        notify = m_State->notify;
    }
    if (notify)
        notify(key, false);
}

void FakeHidDeviceSource::Send(const std::string& key, const std::vector<HidSourceEvent>& events)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    // Events for a closed or unknown device are dropped, as a real device delivers only to those
    // who have it open.
    if (found != m_State->devices.end() && found->second.open)
        found->second.events.insert(found->second.events.end(), events.begin(), events.end());
}

void FakeHidDeviceSource::SendRawReport(const std::string& key, const std::vector<uint8_t>& report)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    // Reports are kept whole and in order, one queue entry for each call.
    if (found != m_State->devices.end() && found->second.open)
        found->second.rawReports.push_back(report);
}

std::vector<std::string> FakeHidDeviceSource::List()
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    std::vector<std::string> keys;
    // The map keeps its keys sorted, so the order does not depend on the order of plugging.
    for (const auto& entry : m_State->devices)
        keys.push_back(entry.first);
    return keys;
}

// A device that refuses access is still described in full; only Open turns it down.
bool FakeHidDeviceSource::Describe(const std::string& key, HidSourceDevice* device)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    if (found == m_State->devices.end())
        return false;
    *device = found->second.description;
    return true;
}

DWORD FakeHidDeviceSource::Open(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    if (found == m_State->devices.end())
        return ERROR_DEVICE_NOT_CONNECTED;
    if (found->second.accessDenied)
        return ERROR_ACCESS_DENIED;
    found->second.open = true;
    // Events left from before are not delivered to the new user. Opening again while open drops
    // waiting events as well.
    found->second.events.clear();
    return ERROR_SUCCESS;
}

void FakeHidDeviceSource::Close(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    if (found != m_State->devices.end())
        found->second.open = false;
}

// Moves all waiting events to the end of the caller's vector. True with nothing added means no
// input; false means the device is not plugged in.
bool FakeHidDeviceSource::Read(const std::string& key, std::vector<HidSourceEvent>* events)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    if (found == m_State->devices.end())
        return false;
    events->insert(events->end(), found->second.events.begin(), found->second.events.end());
    found->second.events.clear();
    return true;
}

// Hands out one report per call, oldest first: after two reports were sent, the third call returns
// false. False therefore covers both an empty queue and an unknown device.
bool FakeHidDeviceSource::ReadRawReport(const std::string& key, std::vector<uint8_t>* report)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    auto found = m_State->devices.find(key);
    if (found == m_State->devices.end() || found->second.rawReports.empty())
        return false;
    *report = std::move(found->second.rawReports.front());
    found->second.rawReports.pop_front();
    return true;
}

// Replaces the callback, and null ends notifications. Devices already plugged in are not
// announced, so a caller learns of them from List.
void FakeHidDeviceSource::Watch(void (*notify)(const std::string& key, bool arrived))
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->notify = notify;
}
