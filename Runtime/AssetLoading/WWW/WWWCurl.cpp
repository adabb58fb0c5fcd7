// The plain download over libcurl: one easy handle on the request's own
// thread. Peers and host names are verified against the system's CA store,
// only http, https and file are spoken, and redirects lead only to http and
// https.

#include "Runtime/AssetLoading/WWW/WWW.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/Windows/WinHttp.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
// libcurl is opened by the first download, not at start: most games never
// download, and it brings twenty-odd libraries of its own.
struct CurlFunctions
{
    // decltype only takes the type from curl's header, so these pointers match its signatures
    // without linking the program to the library.
    decltype(&::curl_easy_init) easyInit = nullptr;
    // This function is variadic, so numbers are not converted to the type an option expects; they
    // must be passed as long, as in 1L.
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    std::string error;  // why the table is empty
};

const CurlFunctions& GetCurl()
{
    // The static is initialised once, even when several download threads arrive together. A
    // failure is kept as well, so later requests report the same error without trying the library
    // again.
    static const CurlFunctions functions = [] {
        CurlFunctions loaded;
        const char* reason = nullptr;
        void* library = OpenSharedLibrary("libcurl.so.4", kSharedLibraryResolveNow | kSharedLibraryKeepMapped, &reason);
        if (!library)
        {
            loaded.error = std::string("libcurl could not be loaded: ") + reason;
            return loaded;
        }
        if (!FindSharedLibraryFunction(library, "curl_easy_init", loaded.easyInit) ||
            !FindSharedLibraryFunction(library, "curl_easy_setopt", loaded.easySetopt) ||
            !FindSharedLibraryFunction(library, "curl_easy_perform", loaded.easyPerform) ||
            !FindSharedLibraryFunction(library, "curl_easy_cleanup", loaded.easyCleanup) ||
            !FindSharedLibraryFunction(library, "curl_easy_strerror", loaded.easyStrerror) ||
            !FindSharedLibraryFunction(library, "curl_slist_append", loaded.slistAppend) ||
            !FindSharedLibraryFunction(library, "curl_slist_free_all", loaded.slistFreeAll))
        {
            // Empties a half-filled table, so that testing easyInit alone tells whether all the
            // functions are there.
            loaded = CurlFunctions();
            loaded.error = "libcurl lacks a function downloads need";
        }
        return loaded;
    }();
    return functions;
}

// A server's announced length sizes the buffer once, up to this much; larger
// bodies grow the buffer as their bytes really arrive.
constexpr std::uint64_t kMaxPreallocation = 64u * 1024u * 1024u;

std::string ProxyFromDesktop()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::string();
    std::string text;
    if (config.lpszProxy)
        for (const WCHAR* c = config.lpszProxy; *c; ++c)
            text += static_cast<char>(*c < 0x80 ? *c : '?');
    // The strings belong to the caller after a successful call, so all three are freed, including
    // the two that are not used here.
    for (LPWSTR block : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (block)
            GlobalFree(block);
    // The setting is either one address for every protocol or a list by protocol.
    // "https=b:2;http=a:1" gives "a:1", since "http=" does not match inside "https=". "a:1;b:2"
    // gives "a:1", and a list without an http entry gives no proxy.
    const size_t http = text.find("http=");
    if (http != std::string::npos)
    {
        const size_t start = http + 5;
        return text.substr(start, text.find(';', start) - start);
    }
    if (text.find('=') == std::string::npos)
        return text.substr(0, text.find(';'));
    return std::string();
}
} // namespace

// The proxy address with any user name and password replaced, for the log.
std::string MaskProxyCredentials(const std::string& proxy)
{
    const size_t scheme = proxy.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = proxy.find('@', start);
    if (at == std::string::npos)
        return proxy;
    const bool hasPassword = proxy.find(':', start) < at;
    return proxy.substr(0, start) + (hasPassword ? "****:****" : "****") + proxy.substr(at);
}

namespace
{
// The constructor starts the thread, and curl's callbacks run on it inside Perform. They fill the
// buffer and feed the stream, while other threads read the atomics or take m_Lock. The thread
// borrows this object without holding a reference, so the destructor has to wait for it.
class WWWCurl : public WWW
{
public:
    WWWCurl(const char* url, const std::uint8_t* postData, int postLength, const Headers& headers, bool cache,
            int cacheVersion, std::uint32_t expectedCrc)
        : WWW(expectedCrc), m_Url(url ? url : ""), m_Headers(headers), m_Cache(cache), m_CacheVersion(cacheVersion)
    {
        m_StartTime = GetTimeSinceStartup();
        m_CurlError[0] = 0;
        // Both refusals below return before the thread is started. The request then counts as done
        // at once, because IsDownloadDone is true when no thread runs.
        if (!postData && postLength > 0)
        {
            SetError("Internal error when creating request. Post data is NULL but length is larger than 0");
            m_Progress = 1.0f;
            return;
        }
        if (postData && postLength == 0)
        {
            SetError("Error when creating request. POST request with a zero-sized post buffer is not supported.");
            m_Progress = 1.0f;
            return;
        }
        if (postData && postLength > 0)
        {
            // The bytes are copied because the thread sends them after the constructor has
            // returned, when the caller's buffer may be gone.
            m_PostData.assign(postData, postData + postLength);
            m_PostLength = postLength;
        }
        m_Thread.SetName("ZarvoWWW");
        // Comes last, since the new thread reads the URL, headers and post data straight away.
        m_Thread.Run(&DownloadThread, this);
    }

    ~WWWCurl() override
    {
        Unlist();
        // The callbacks check this flag and make curl give up. The thread has to end before m_Data
        // is freed below, because it writes into that buffer.
        m_Abort = true;
        m_Thread.WaitForExit(false);
        if (WebStream* stream = m_WebStream.load())
            stream->Stop();
        if (m_Data)
            ZARVO_FREE(m_Data, kMemFile);
    }

    const std::uint8_t* GetData() override
    {
        BlockUntilDone();
        return m_Data;
    }
    std::uint32_t GetSize() override
    {
        BlockUntilDone();
        return m_Size.load();
    }
    std::uint32_t GetPartialSize() override { return m_Size.load(); }
    // The buffer moves only while it grows, which takes the same lock.
    void LockPartialData() override { m_Lock.Lock(); }
    void UnlockPartialData() override { m_Lock.Unlock(); }
    const std::uint8_t* GetPartialData() override { return m_Data; }
    // Infinite until curl has reported a total length and at least one received byte.
    double GetETA() override { return IsDone() ? 0.0 : m_TimeLeft.load(); }
    void Cancel() override
    {
        // The text is set before the abort, so Perform finds an error already there and does not
        // replace it with curl's message about a stopped callback.
        SetError("WWW request was cancelled");
        if (m_Thread.IsRunning())
            m_Abort = true;
    }
    float GetProgress() const override
    {
        // Once the response's length is known, progress is the bytes kept over it,
        // so a reader holding the partial-data lock sees the size and the progress
        // of one moment; curl's own report comes only after the first bytes.
        const float reported = m_Progress.load();
        const std::uint64_t expected = m_ExpectedSize.load();
        const std::uint32_t size = m_Size.load();
        // With 300 of 1200 bytes kept this gives 0.25. Perform sets the reported value to 1 at the
        // end even for a short or failed transfer, and that value then wins. If more bytes came
        // than announced, curl's figure is used.
        if (reported < 1.0f && expected > 0 && size <= expected)
            return static_cast<float>(double(size) / double(expected));
        return reported;
    }
    float GetUploadProgress() const override { return m_UploadProgress.load(); }
    const char* GetUrl() const override { return m_Url.c_str(); }
    std::string GetResponseHeaders() override
    {
        Mutex::AutoLock lock(m_Lock);
        return m_ResponseHeaders;
    }
    bool HasDownloadedOrMayBlock() override
    {
        if (!CheckNoDownloadError())
            return false;
        if (IsDone())
            return true;
        if (strncasecmp(m_Url.c_str(), "file://", 7) == 0)
            return true;
        ErrorString("You are trying to load data from a www stream which has not completed the download yet.\nYou "
                    "need to yield the download or wait until isDone returns true.");
        return false;
    }
    void BlockUntilDone() override
    {
        // The order matters: the thread creates the stream, so only after it has ended is the
        // pointer final. It also marks the stream's end on success and on failure, so the wait
        // that follows is not left expecting more bytes.
        m_Thread.WaitForExit(false);
        if (WebStream* stream = m_WebStream.load())
            stream->WaitUntilDone();
    }
    int GetType() const override { return 0; }
    bool IsCaching() const override { return m_Cache; }
    void SetThreadPriority(int priority) override
    {
        WWW::SetThreadPriority(priority);
        m_Thread.SetPriority(static_cast<ThreadPriority>(priority));
    }
    // m_ThreadEnded becomes true slightly before the thread itself is gone; the first test covers
    // requests whose thread was never started.
    bool IsDownloadDone() const override { return !m_Thread.IsRunning() || m_ThreadEnded.load(); }

private:
    static void* DownloadThread(void* self)
    {
        WWWCurl& request = *static_cast<WWWCurl*>(self);
        // A completed transfer is not yet a success: a 404 page can arrive in full, but its status
        // leaves an error text and the request takes the failure branch.
        const bool transferred = request.Perform();
        if (!request.m_Abort && request.GetError().empty() && transferred)
            request.FeedStream(true);
        else
        {
            request.m_DownloadFailed = true;
            // The stream ends too (short), so nothing waits for bytes that will never come.
            if (WebStream* stream = request.m_WebStream.load())
                stream->FeedData(nullptr, 0, true);
        }
        // Set after the final feed and the failure flag, so whoever sees the download as done also
        // sees their results.
        request.m_ThreadEnded = true;
        return nullptr;
    }

    bool Perform()
    {
        const CurlFunctions& api = GetCurl();
        CURL* curl = api.easyInit ? api.easyInit() : nullptr;
        bool transferred = false;
        if (!api.easyInit)
        {
            ErrorString(api.error.c_str());
            SetError(api.error);
        }
        if (curl)
        {
            api.easySetopt(curl, CURLOPT_URL, m_Url.c_str());
            api.easySetopt(curl, CURLOPT_WRITEDATA, this);
            api.easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
            // The system's CA store vouches for the peer, and the certificate must name the host.
            api.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            api.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
            api.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            // Without this, libcurl may use signals for timeouts, which do not suit a process with
            // several threads.
            api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
            // Asks for an uncompressed body, so that the announced length and the number of bytes
            // kept measure the same thing.
            api.easySetopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
            if (m_PostLength >= 0)
            {
                m_PostRead = 0;
                // No post fields are given to curl, so it fetches the body piece by piece through
                // ReadCallback.
                api.easySetopt(curl, CURLOPT_POST, 1L);
                api.easySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_PostLength));
                api.easySetopt(curl, CURLOPT_READDATA, this);
                api.easySetopt(curl, CURLOPT_READFUNCTION, &ReadCallback);
                // Replaces an entry of the same name from the caller, so the header agrees with
                // the bytes that are sent.
                m_Headers["Content-Length"] = std::to_string(m_PostLength);
            }
            curl_slist* headerList = nullptr;
            for (const auto& header : m_Headers)
                headerList = api.slistAppend(headerList, (header.first + ": " + header.second).c_str());
            if (headerList)
                api.easySetopt(curl, CURLOPT_HTTPHEADER, headerList);
            // Progress reports are off by default, and XFERINFOFUNCTION is called only when they
            // are on. That callback also lets an abort through while no data is arriving.
            api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
            api.easySetopt(curl, CURLOPT_XFERINFODATA, this);
            api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
            api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            api.easySetopt(curl, CURLOPT_ERRORBUFFER, m_CurlError);
            const std::string agent = std::string("ZarvoPlayer/") + GetWebRequestVersionText() + " (https://zarvo.example)";
            api.easySetopt(curl, CURLOPT_USERAGENT, agent.c_str());
            api.easySetopt(curl, CURLOPT_HEADERDATA, this);
            api.easySetopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCallback);
            // When the choice is empty the option is left alone, and libcurl's own proxy
            // environment variables still apply.
            const std::string proxy = ChooseProxy();
            if (!proxy.empty())
                api.easySetopt(curl, CURLOPT_PROXY, proxy.c_str());

            // Blocks for the whole transfer, with redirects, and runs every callback on this
            // thread.
            const CURLcode result = api.easyPerform(curl);
            transferred = result == CURLE_OK;
            api.easyCleanup(curl);
            // libcurl copies string options but not this list, so it has to outlive the transfer
            // and the handle. Freeing a null list does nothing.
            api.slistFreeAll(headerList);
            // The last response decides: a redirect's own status does not count.
            const std::string status = StatusError();
            if (!status.empty())
                SetError(status);
            else if (!transferred && GetError().empty())
                SetError(m_CurlError[0] ? m_CurlError : api.easyStrerror(result));
        }
        // Reached on every path, even when the library could not be loaded, so a failed request
        // does not show a bar that stands still.
        m_Progress = 1.0f;
        m_UploadProgress = 1.0f;
        m_TimeLeft = 0.0;
        return transferred;
    }

    std::string ChooseProxy()
    {
        if (const char* configured = std::getenv("ZARVO_PROXYSERVER"))
        {
            PrintConsole("Setting up proxyserver from ZARVO_PROXYSERVER environment variable. Setting to: %s\n",
                         MaskProxyCredentials(configured).c_str());
            return configured;
        }
        return ProxyFromDesktop();
    }

    // The status code and reason of the latest status line when it is 400 or more.
    std::string StatusError()
    {
        // For "HTTP/1.1 404 Not Found" the part after the first blank starts with 404, which atoi
        // reads, so that part becomes the error. A 200 gives an empty text, and so does a transfer
        // that had no status line, such as a file.
        Mutex::AutoLock lock(m_Lock);
        const std::string& line = m_StatusLine;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return std::string();
        const std::string part = line.substr(blank + 1);
        return std::atoi(part.c_str()) > 399 ? part : std::string();
    }

    size_t Append(const std::uint8_t* bytes, size_t count)
    {
        // Only the download thread changes the size, so it can be read here without the lock.
        // Returning fewer bytes than were offered makes curl stop the transfer with a write error.
        const std::uint32_t size = m_Size.load();
        if (std::uint64_t(size) + count > 0xFFFFFFFFu)
        {
            ErrorString("WWW: out of memory");
            return 0;
        }
        if (size + count > m_Capacity)
        {
            Mutex::AutoLock lock(m_Lock);
            std::uint64_t target = m_ExpectedSize;
            WebStream* stream = m_WebStream.load();
            if (target == 0 && stream && stream->IsHeaderParsed())
                target = stream->GetHeader().completeFileSize;
            // If the known total has room for this piece, the buffer goes to that total in one
            // step. Otherwise it grows by half plus the piece: a capacity of 100000 and 16384 new
            // bytes give 166384. The cap below still leaves enough room, because larger sums were
            // refused above.
            std::uint64_t capacity = std::uint64_t(m_Capacity) + count <= target
                                         ? target
                                         : static_cast<std::uint64_t>(m_Capacity * 1.5) + count;
            capacity = std::max<std::uint64_t>(capacity, std::uint64_t(size) + count);
            capacity = std::min<std::uint64_t>(capacity, 0xFFFFFFFFu);
            std::uint8_t* grown = static_cast<std::uint8_t*>(ZARVO_REALLOC_NULL(kMemFile, m_Data, capacity));
            if (!grown)
            {
                // The old buffer and size stay as they were for readers.
                ErrorString("WWW: out of memory");
                return 0;
            }
            m_Data = grown;
            m_Capacity = static_cast<std::uint32_t>(capacity);
        }
        if (count == 0 || !bytes)
            return 0;
        // Copied without the lock because these bytes lie beyond m_Size, where readers do not
        // look. They become visible when the size is stored, after the copy.
        std::memcpy(m_Data + size, bytes, count);
        // Under the partial-data lock: its holder reads the size and the progress together.
        Mutex::AutoLock lock(m_Lock);
        m_Size.store(static_cast<std::uint32_t>(size + count));
        return count;
    }

    void FeedStream(bool final)
    {
        Mutex::AutoLock lock(m_Lock);
        // The header is tried again with each piece until it parses or proves invalid, or the
        // download ends. If it is incomplete at 40 bytes and 1000 more complete it, the new stream
        // receives all 1040, and the next feed starts at offset 1040. Data of another kind simply
        // stays in the buffer.
        if (!m_StreamHeaderChecked)
        {
            WebStreamHeader header;
            const int parsed = ParseWebStreamHeader(header, m_Data, m_Data + m_Size.load());
            if (parsed == kWebStreamParsed)
            {
                WebStream* stream = ZARVO_NEW(WebStream, kMemFile)(
                    m_ExpectedCrc, m_Cache ? EngineString(m_Url.c_str()) : EngineString(), m_CacheVersion);
                stream->Retain();
                m_WebStream.store(stream);
                // After the store: a priority the main thread sets meanwhile
                // either is read here or finds the stream there.
                stream->SetThreadPriority(static_cast<ThreadPriority>(m_ThreadPriority.load()));
                m_StreamHeaderChecked = true;
            }
            else if (parsed == kWebStreamInvalid || final)
                m_StreamHeaderChecked = true;
        }
        if (WebStream* stream = m_WebStream.load())
        {
            const std::uint32_t size = m_Size.load();
            stream->FeedData(m_Data + m_StreamFedBytes, size - m_StreamFedBytes, final);
            m_StreamFedBytes = size;
        }
    }

    static size_t WriteCallback(char* data, size_t itemSize, size_t itemCount, void* user)
    {
        WWWCurl& request = *static_cast<WWWCurl*>(user);
        if (request.m_Abort)
            return CURL_WRITEFUNC_ERROR;
        const size_t appended = request.Append(reinterpret_cast<const std::uint8_t*>(data), itemSize * itemCount);
        request.FeedStream(false);
        return appended;
    }

    static size_t ReadCallback(char* buffer, size_t itemSize, size_t itemCount, void* user)
    {
        WWWCurl& request = *static_cast<WWWCurl*>(user);
        if (request.m_Abort)
            return CURL_READFUNC_ABORT;
        // Sends what fits: a post of 100000 bytes with room for 65536 goes out as 65536 and then
        // 34464. The following call returns 0, which tells curl that the body is complete.
        const size_t count =
            std::min<size_t>(itemSize * itemCount, static_cast<size_t>(request.m_PostLength - request.m_PostRead));
        std::memcpy(buffer, request.m_PostData.data() + request.m_PostRead, count);
        request.m_PostRead += static_cast<int>(count);
        return count;
    }

    static int ProgressCallback(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                                curl_off_t uploaded)
    {
        WWWCurl& request = *static_cast<WWWCurl*>(user);
        // Any value other than zero makes curl abort the transfer.
        if (request.m_Abort)
            return 1;
        if (downloadTotal > 0)
        {
            request.m_ExpectedSize = static_cast<std::uint64_t>(downloadTotal);
            request.m_Progress = static_cast<float>(double(downloaded) / double(downloadTotal));
            const double remaining = std::max<double>(double(downloadTotal - downloaded), 0.0);
            // Time runs from the request's creation, and at least 0.1 seconds are assumed to keep
            // early estimates steady. With 250 of 1000 bytes after 2 seconds the rate is 125 per
            // second, and the remaining 750 need 6 seconds.
            const double elapsed = std::max(GetTimeSinceStartup() - request.m_StartTime, 0.1);
            request.m_TimeLeft = downloaded > 0 ? remaining / (double(downloaded) / elapsed)
                                                : std::numeric_limits<double>::infinity();
            request.m_UploadProgress = 1.0f;
        }
        else if (uploadTotal > 0)
            request.m_UploadProgress = static_cast<float>(double(uploaded) / double(uploadTotal));
        return 0;
    }

    static size_t HeaderCallback(char* bytes, size_t itemSize, size_t itemCount, void* user)
    {
        WWWCurl& request = *static_cast<WWWCurl*>(user);
        if (request.m_Abort)
            return CURL_WRITEFUNC_ERROR;
        const size_t count = itemSize * itemCount;
        // Curl does not end the header data with a zero, so the length given bounds the copy.
        const std::string line(bytes, strnlen(bytes, count));
        Mutex::AutoLock lock(request.m_Lock);
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
        {
            // Unsigned, and only a size hint: the buffer is sized once up to a cap.
            char* end = nullptr;
            const unsigned long long length = std::strtoull(line.c_str() + 15, &end, 10);
            // The test for '-' is needed because strtoull accepts a negative number and wraps it
            // to a huge one. A length that the buffer already holds changes nothing.
            if (end != line.c_str() + 15 && line.find('-') == std::string::npos && length > request.m_Capacity)
            {
                request.m_ExpectedSize = length;
                // An announced 200 MiB reserves only 64 MiB here, while m_ExpectedSize keeps the
                // full 200. If the allocation fails, the old buffer stays and Append tries again
                // when bytes arrive.
                const std::uint64_t capacity = std::min<std::uint64_t>(length, kMaxPreallocation);
                if (capacity > request.m_Capacity)
                    if (std::uint8_t* grown =
                            static_cast<std::uint8_t*>(ZARVO_REALLOC_NULL(kMemFile, request.m_Data, capacity)))
                    {
                        request.m_Data = grown;
                        request.m_Capacity = static_cast<std::uint32_t>(capacity);
                    }
            }
        }
        // Each response overwrites the line, so after a redirect the 302 is gone and StatusError
        // judges the final answer. The header text below, in contrast, gathers the lines of all
        // the responses.
        if (line.rfind("HTTP", 0) == 0)
            request.m_StatusLine = line.substr(0, line.find('\n'));
        request.m_ResponseHeaders += line;
        request.m_ResponseHeaders += "\r\n";
        return count;
    }

    std::string m_Url;
    Headers m_Headers;
    bool m_Cache;
    int m_CacheVersion;
    // Guards moves of the buffer, the stored size, the response headers and status line, and
    // feeding the stream. A reader that holds it for long therefore stalls the download.
    Mutex m_Lock;
    // Bytes allocated at m_Data; m_Size never exceeds it.
    std::uint32_t m_Capacity = 0;
    std::atomic<std::uint32_t> m_Size{0};
    std::uint8_t* m_Data = nullptr;
    std::atomic<bool> m_Abort{false};
    std::atomic<bool> m_ThreadEnded{false};
    std::atomic<float> m_Progress{0.0f};
    std::atomic<float> m_UploadProgress{0.0f};
    // Zero means that no length is known yet. It is a hint for progress and buffer growth, not a
    // limit on what is accepted.
    std::atomic<std::uint64_t> m_ExpectedSize{0};
    std::atomic<double> m_TimeLeft{std::numeric_limits<double>::infinity()};
    double m_StartTime = 0.0;
    std::vector<std::uint8_t> m_PostData;
    // Stays at -1 when there is nothing to post, which is what Perform tests.
    int m_PostLength = -1;
    int m_PostRead = 0;
    std::string m_StatusLine;
    char m_CurlError[CURL_ERROR_SIZE];
    Thread m_Thread;
};
} // namespace

WWW* WWW::Create(const char* url, const std::uint8_t* postData, int postLength, const Headers& headers,
                 std::uint32_t expectedCrc)
{
    return Create(url, postData, postLength, headers, false, 0, expectedCrc);
}

WWW* WWW::Create(const char* url, const std::uint8_t* postData, int postLength, const Headers& headers, bool cache,
                 int cacheVersion, std::uint32_t expectedCrc)
{
    // A copy, because the caller's map is const and the version header is added to it, replacing
    // an entry of the same name.
    Headers sent = headers;
    if (url && std::strlen(url) > 3 && std::strncmp(url, "http", 4) == 0)
        sent["X-Zarvo-Version"] = GetWebRequestVersionText();
    return ZARVO_NEW(WWWCurl, kMemManager)(url, postData, postLength, sent, cache, cacheVersion, expectedCrc);
}
