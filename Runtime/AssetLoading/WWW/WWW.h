#pragma once
// A web request: downloads one URL (http, https or file) on a thread of its
// own, optionally posting data with request headers, and keeps the bytes,
// the response headers, progress and an error text. Bytes that form a
// streamed web file go on to a WebStream that unpacks them while they
// arrive; a bundle is later made from that stream. Requests are counted
// references shared by the script object, a waiting coroutine and readers.
//
//   WWW* request = WWW::Create("https://example.org/ships.zarvo3d", nullptr, -1, {});
//   ...frames (UpdateWebRequests resumes a coroutine that yielded it)...
//   if (request->IsDone() && request->GetError().empty()) ...request->GetData()...
//   request->Release();

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class WebStream;

class WWW : public AsyncOperation
{
public:
    typedef std::map<std::string, std::string> Headers;

    // A new request (one reference, the caller's), already downloading. A
    // post length of -1 means no post data. URLs of http and https carry the
    // "X-Zarvo-Version" header.
    static WWW* Create(const char* url, const std::uint8_t* postData, int postLength, const Headers& headers,
                       std::uint32_t expectedCrc = 0);
    // With cache, a bundle's payload is written into the bundle cache under
    // the URL and version (when the cache can take it) instead of memory.
    static WWW* Create(const char* url, const std::uint8_t* postData, int postLength, const Headers& headers,
                       bool cache, int cacheVersion, std::uint32_t expectedCrc);

    // The received bytes once the download ended (waits for it).
    virtual const std::uint8_t* GetData() = 0;
    virtual std::uint32_t GetSize() = 0;
    virtual std::uint32_t GetPartialSize() = 0;
    // The bytes received so far, for readers that follow the download (sounds
    // and movies played while they arrive): between Lock and Unlock the
    // pointer and the first GetPartialSize() bytes stay valid. Null before any.
    virtual void LockPartialData() {}
    virtual void UnlockPartialData() {}
    virtual const std::uint8_t* GetPartialData() { return nullptr; }
    virtual double GetETA() = 0;
    virtual void Cancel() = 0;
    float GetProgress() const override = 0;
    virtual float GetUploadProgress() const = 0;
    // Empty when there is none; a stream's error comes with " URL: " and the URL.
    virtual std::string GetError();
    void SetError(const std::string& text);
    virtual const char* GetUrl() const = 0;
    virtual std::string GetResponseHeaders() = 0;
    // Whether the data may be read now (logs why not).
    virtual bool HasDownloadedOrMayBlock() = 0;
    virtual void BlockUntilDone() = 0;
    // 1 when the cross-domain policy lets scripts read the data. This player
    // applies no policy, so its requests are always 1; tests set another
    // state to reach the readers' refusal.
    int GetSecurityPolicy() const { return m_SecurityPolicy; }
    void SetSecurityPolicyForTests(int state) { m_SecurityPolicy = state; }
    virtual int GetType() const = 0;
    WebStream* GetWebStream() const { return m_WebStream.load(); }
    int GetThreadPriority() const { return m_ThreadPriority; }
    virtual void SetThreadPriority(int priority);
    virtual bool IsDownloadDone() const = 0;
    // The download writes its bundle into the bundle cache.
    virtual bool IsCaching() const { return false; }

    bool IsDone() const override;

protected:
    WWW(std::uint32_t expectedCrc);
    ~WWW() override;
    // Leaves the list of live requests; a kind's destructor does so first.
    void Unlist();
    // Logs the download's error for a reader of its data; false when there is one.
    bool CheckNoDownloadError();

    // Made by the download thread once the bytes show a streamed web file.
    std::atomic<WebStream*> m_WebStream{nullptr};
    // The download ended without its final bytes (a transfer error): a stream
    // that waits for them would never finish.
    std::atomic<bool> m_DownloadFailed{false};
    bool m_StreamHeaderChecked = false;
    std::uint32_t m_StreamFedBytes = 0;
    // Written under m_ErrorLock: the download thread and the main thread both set it.
    std::string m_Error;
    mutable Mutex m_ErrorLock;
    std::uint32_t m_ExpectedCrc;
    std::atomic<int> m_ThreadPriority{2};
    std::string m_ResponseHeaders;
    int m_SecurityPolicy = 1;
};

// Main thread, once a frame: resumes the coroutines that wait on requests now done.
void UpdateWebRequests();

// The proxy address with any user name and password replaced, for the log.
std::string MaskProxyCredentials(const std::string& proxy);

// The engine version text requests announce ("X-Zarvo-Version", the user agent).
const char* GetWebRequestVersionText();
