#pragma once
// A web request whose bytes the caller hands over in parts, for sounds and
// movies that play while they download. It knows its whole length, as one
// with a Content-Length does; the last part ends the download.
//
//   auto* request = new HandedDownload("http://host/tone.ogg", bytes);
//   request->Arrive(4096);
//   ...
//   request->Release();

#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/CoreServices/Threads/Mutex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class HandedDownload : public WWW
{
public:
    HandedDownload(const char* url, std::vector<uint8_t> whole) : WWW(0), m_Url(url), m_Whole(std::move(whole)) {}

    // The next count bytes arrive; the last of them ends the download.
    void Arrive(size_t count)
    {
        Mutex::AutoLock lock(m_Lock);
        count = std::min(count, m_Whole.size() - m_Bytes.size());
        m_Bytes.insert(m_Bytes.end(), m_Whole.begin() + long(m_Bytes.size()),
                       m_Whole.begin() + long(m_Bytes.size() + count));
        m_Size = uint32_t(m_Bytes.size());
    }
    void ArriveAll() { Arrive(m_Whole.size()); }
    void SetETA(double seconds) { m_ETA = seconds; }

    const std::uint8_t* GetData() override { return m_Bytes.data(); }
    std::uint32_t GetSize() override { return m_Size; }
    std::uint32_t GetPartialSize() override { return m_Size; }
    void LockPartialData() override { m_Lock.Lock(); }
    void UnlockPartialData() override { m_Lock.Unlock(); }
    const std::uint8_t* GetPartialData() override { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
    double GetETA() override { return m_ETA; }
    void Cancel() override {}
    float GetProgress() const override { return float(m_Size.load()) / float(m_Whole.size()); }
    float GetUploadProgress() const override { return 1.0f; }
    const char* GetUrl() const override { return m_Url.c_str(); }
    std::string GetResponseHeaders() override { return std::string(); }
    bool HasDownloadedOrMayBlock() override { return IsDone(); }
    void BlockUntilDone() override {}
    int GetType() const override { return 0; }
    bool IsDownloadDone() const override { return m_Size.load() == m_Whole.size(); }

protected:
    ~HandedDownload() override { Unlist(); }

private:
    std::string m_Url;
    std::vector<uint8_t> m_Whole;
    std::vector<uint8_t> m_Bytes;
    std::atomic<uint32_t> m_Size{0};
    std::atomic<double> m_ETA{0.0};
    Mutex m_Lock;
};
