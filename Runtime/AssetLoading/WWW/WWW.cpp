/*
 * Keeps the state of a web request that sits beside its download: an error text, a thread
 * priority, an optional WebStream and the resumption of waiting coroutines. A request enters a
 * process-wide list on construction and leaves it through Unlist, at the latest in the destructor;
 * UpdateWebRequests goes through that list to resume the coroutines of finished requests. The list
 * has its own lock, separate from the one that guards a request's error text.
 */
#include "Runtime/AssetLoading/WWW/WWW.h"

#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineVersion.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Live requests, for the per-frame resumption of waiting coroutines.
Mutex& RequestListLock()
{
    static Mutex lock;
    return lock;
}
std::vector<WWW*>& LiveRequests()
{
    static std::vector<WWW*> requests;
    return requests;
}
} // namespace

WWW::WWW(std::uint32_t expectedCrc) : m_ExpectedCrc(expectedCrc)
{
    Mutex::AutoLock lock(RequestListLock());
    LiveRequests().push_back(this);
}

void WWW::Unlist()
{
    Mutex::AutoLock lock(RequestListLock());
    std::vector<WWW*>& requests = LiveRequests();
    requests.erase(std::remove(requests.begin(), requests.end(), this), requests.end());
}

WWW::~WWW()
{
    Unlist();
    if (WebStream* stream = m_WebStream.load())
        stream->Release();
}

// The stream's error is copied only once the stream is done and while no error is set, so an
// earlier text wins and stays.
std::string WWW::GetError()
{
    Mutex::AutoLock lock(m_ErrorLock);
    WebStream* stream = m_WebStream.load();
    if (m_Error.empty() && stream && stream->HasError() && stream->IsDone())
        m_Error = std::string(stream->GetError().c_str()) + " URL: " + GetUrl();
    return m_Error;
}

void WWW::SetError(const std::string& text)
{
    Mutex::AutoLock lock(m_ErrorLock);
    m_Error = text;
}

bool WWW::CheckNoDownloadError()
{
    const std::string error = GetError();
    if (error.empty())
        return true;
    ErrorString(("You are trying to load data from a www stream which had the following error when downloading.\n" +
                 error)
                    .c_str());
    return false;
}

void WWW::SetThreadPriority(int priority)
{
    m_ThreadPriority = priority;
    if (WebStream* stream = m_WebStream.load())
        stream->SetThreadPriority(static_cast<ThreadPriority>(priority));
}

bool WWW::IsDone() const
{
    WebStream* stream = m_WebStream.load();
    if (!stream)
        return IsDownloadDone();
    // A finished download alone is not enough while the stream is still working; after a failed
    // download the stream's state no longer counts.
    return stream->IsDone() || (IsDownloadDone() && m_DownloadFailed.load());
}

void UpdateWebRequests()
{
    std::vector<WWW*> waited;
    {
        Mutex::AutoLock lock(RequestListLock());
        for (WWW* request : LiveRequests())
            if (request->HasCoroutineCallback())
            {
                request->Retain();
                waited.push_back(request);
            }
    }
    // Outside the lock: asking a cached request whether it is done may start
    // or drop the downloads it wraps, and a resumed script may do the same.
    for (WWW* request : waited)
    {
        // The callback is tested again because a script resumed earlier in this loop may have
        // cleared it.
        if (request->HasCoroutineCallback() && request->IsDone())
            request->InvokeCoroutine();
        request->Release();
    }
}

const char* GetWebRequestVersionText()
{
    return kZarvoEngineVersion;
}
