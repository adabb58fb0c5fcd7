/*
 * Moves a bundle request through a cache lookup, a download and a second cache lookup, as a state
 * machine that has no thread of its own. Asking whether the request is done runs Update, which
 * tells the stage by whether m_Download or m_CacheLoad is set. A miss starts a download that
 * writes into the cache, and the bundle is then loaded from there. With the cache disabled or not
 * ready, or after that route fails, the bytes stay in memory and GetAssetBundle builds the bundle
 * from the download's stream. Both pointers are counted references that this object releases
 * itself.
 */
#include "Runtime/AssetLoading/WWW/WWWCached.h"

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Cache/LoadCachedAssetBundleOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Thread.h"

namespace
{
// Both wait loops check again after this pause, so a finished load is noticed up to 0.05 seconds
// late.
constexpr double kWaitStepSeconds = 0.05;
constexpr char kDataRefused[] = "WWWCached data can only be accessed using the assetBundle property!";
} // namespace

WWWCached* WWWCached::Create(const char* url, int version, std::uint32_t expectedCrc)
{
    return ZARVO_NEW(WWWCached, kMemManager)(url, version, expectedCrc);
}

WWWCached::WWWCached(const char* url, int version, std::uint32_t expectedCrc)
    : WWW(expectedCrc), m_Url(url ? url : ""), m_CacheVersion(version)
{
    if (GetCachingManager().IsEnabled())
        StartCacheLoad();
    else
        StartDownload(false);
}

WWWCached::~WWWCached()
{
    // Must come first: once this destructor has run, the object is a plain WWW again, whose
    // IsDownloadDone is pure virtual.
    Unlist();
    ReleaseCacheLoad();
    if (m_Download)
        m_Download->Release();
}

void WWWCached::StartCacheLoad()
{
    ReleaseCacheLoad();
    m_CacheLoad = GetCachingManager().LoadCachedAssetBundle(EngineString(m_Url.c_str()), m_CacheVersion, m_ExpectedCrc);
}

void WWWCached::ReleaseCacheLoad()
{
    if (m_CacheLoad)
    {
        m_CacheLoad->Release();
        m_CacheLoad = nullptr;
    }
}

void WWWCached::StartDownload(bool cache)
{
    if (m_Download)
        m_Download->Release();
    PrintConsole("starting www download: %s\n", m_Url.c_str());
    m_Download = WWW::Create(m_Url.c_str(), nullptr, -1, Headers(), cache, m_CacheVersion, m_ExpectedCrc);
    m_Download->SetThreadPriority(m_ThreadPriority);
}

bool WWWCached::IsCacheLoadComplete() const
{
    return m_CacheLoad && m_CacheLoad->IsDone() && m_CacheLoad->GetResult() != 0;
}

// Takes at most one step per call and returns true when GetAssetBundle has a source to use. The
// call that fails sets m_Done but still returns false, which is why IsDownloadDone also tests
// m_Done.
bool WWWCached::Update()
{
    if (m_Done)
        return true;
    if (!m_Download)
    {
        if (m_CacheLoad && m_CacheLoad->IsDone())
        {
            if (m_CacheLoad->GetResult() != 0)
            {
                AssetBundle* bundle = GetAssetBundleFromInstanceID(m_CacheLoad->GetResult());
                if (!bundle)
                    return true;
                EngineString error;
                if (CheckAssetBundleCompatibility(*bundle, EngineString(m_Url.c_str()), error))
                    return true;
                SetError(error.c_str());
                m_Done = true;
                return false;
            }
            if (m_CacheLoad->HasNameClash())
            {
                SetError(m_CacheLoad->GetError().c_str());
                m_Done = true;
            }
            else if (m_LoadingAfterDownload)
                StartDownload(false);
            else
                // Until the scan has indexed the cache, space checks would miscount: download plainly.
                StartDownload(GetCachingManager().GetCurrentCache().IsReady());
            // The finished lookup has no bundle to offer, so it is dropped; on the next call
            // Update follows the download, or returns at once after a name clash.
            ReleaseCacheLoad();
        }
        return false;
    }
    if (!m_Download->IsDone())
        return false;
    WebStream* stream = m_Download->GetWebStream();
    // A stream is done once its levels are there, but the bundle is in the
    // cache only when its writer has committed at the stream's end.
    if (m_Download->IsCaching() && stream && !stream->IsFinished() && !stream->HasError())
        return false;
    const std::string downloadError = m_Download->GetError();
    if (m_Download->IsCaching() && downloadError.empty())
    {
        // Remembers that the cache route has been tried. If this second lookup misses too, the
        // next download is a plain one, so the request cannot circle between download and cache.
        m_LoadingAfterDownload = true;
        PrintConsole("loading from cache: %s\n", m_Url.c_str());
        StartCacheLoad();
        m_Download->Release();
        m_Download = nullptr;
        return false;
    }
    if (m_Download->IsCaching() && stream && stream->HasError())
    {
        // The cache could not be written: the same bytes once more, into memory.
        StartDownload(false);
        return false;
    }
    if (!m_Download->IsCaching() && downloadError.empty())
        return true;
    SetError(downloadError);
    m_Done = true;
    m_Download->Release();
    m_Download = nullptr;
    return false;
}

bool WWWCached::IsDownloadDone() const
{
    // The update moves the request on; IsDone is asked from the main thread only.
    return const_cast<WWWCached*>(this)->Update() || m_Done;
}

const std::uint8_t* WWWCached::GetData()
{
    ErrorString(kDataRefused);
    return nullptr;
}

std::uint32_t WWWCached::GetSize()
{
    ErrorString(kDataRefused);
    return 0;
}

std::uint32_t WWWCached::GetPartialSize()
{
    ErrorString(kDataRefused);
    return 0;
}

double WWWCached::GetETA()
{
    if (m_LoadingAfterDownload || IsCacheLoadComplete())
        return 0.0;
    return m_Download ? m_Download->GetETA() : 0.0;
}

float WWWCached::GetProgress() const
{
    if (m_LoadingAfterDownload || IsCacheLoadComplete())
        return 1.0f;
    return m_Download ? m_Download->GetProgress() : 0.0f;
}

std::string WWWCached::GetError()
{
    // The request's own error goes first because Update copies a failed download's text here
    // before it releases that download.
    std::string own = WWW::GetError();
    if (!own.empty())
        return own;
    return m_Download ? m_Download->GetError() : std::string();
}

bool WWWCached::HasDownloadedOrMayBlock()
{
    if (!CheckNoDownloadError())
        return false;
    return m_Download ? m_Download->HasDownloadedOrMayBlock() : true;
}

void WWWCached::BlockUntilDone()
{
    if (IsDone())
        return;
    // Each IsDone may replace the download with a cache load or the reverse, so both pointers are
    // tested anew on every pass.
    do
    {
        if (m_Download)
            m_Download->BlockUntilDone();
        if (m_CacheLoad)
            GetPreloadManager().UpdatePreloading();
        Thread::Sleep(kWaitStepSeconds);
    } while (!IsDone());
}

void WWWCached::SetThreadPriority(int priority)
{
    m_ThreadPriority = priority;
    if (m_Download)
        m_Download->SetThreadPriority(priority);
}

void WWWCached::Cancel()
{
    if (m_Download)
        m_Download->Cancel();
    // A bundle already handed out stays loaded for its user. Otherwise the load is waited for,
    // since its bundle can be unloaded only once it exists.
    if (m_CacheLoad && !m_BundleHandedOut)
    {
        while (!m_CacheLoad->IsDone())
        {
            GetPreloadManager().UpdatePreloading();
            Thread::Sleep(kWaitStepSeconds);
        }
        if (m_CacheLoad->GetResult() != 0)
            if (AssetBundle* bundle = GetAssetBundleFromInstanceID(m_CacheLoad->GetResult()))
                UnloadAssetBundle(*bundle, true);
    }
    m_Done = true;
}

AssetBundle* WWWCached::GetAssetBundle()
{
    // Settles which source is left: a plain download that is still held supplies its stream, else
    // the cache load supplies the bundle. With neither, as after a failed download, the result is
    // null.
    BlockUntilDone();
    if (m_Download && !m_Download->IsCaching())
        return CreateAssetBundleFromWebStream(m_Download->GetWebStream(), EngineString(m_Url.c_str()), true);
    if (!m_CacheLoad)
        return nullptr;
    m_BundleHandedOut = true;
    return GetAssetBundleFromInstanceID(m_CacheLoad->GetResult());
}
