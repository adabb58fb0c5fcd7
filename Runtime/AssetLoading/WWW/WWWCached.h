#pragma once
// A web request for an asset bundle that goes through the bundle cache: it
// loads the URL's version from the cache when the cache holds it (with the
// right CRC), else downloads it into the cache and loads it from there. Its
// bytes are not readable: only its bundle (GetAssetBundle).
//
//   WWW* request = WWWCached::Create("https://example.org/ships.zarvo3d", 3, crc);
//   ...frames...
//   AssetBundle* bundle = static_cast<WWWCached*>(request)->GetAssetBundle();

#include "Runtime/AssetLoading/WWW/WWW.h"

class AssetBundle;
class LoadCachedAssetBundleOperation;

class WWWCached : public WWW
{
public:
    static WWWCached* Create(const char* url, int version, std::uint32_t expectedCrc);

    const std::uint8_t* GetData() override;
    std::uint32_t GetSize() override;
    std::uint32_t GetPartialSize() override;
    double GetETA() override;
    void Cancel() override;
    float GetProgress() const override;
    float GetUploadProgress() const override { return 0.0f; }
    std::string GetError() override;
    const char* GetUrl() const override { return m_Url.c_str(); }
    std::string GetResponseHeaders() override { return std::string(); }
    bool HasDownloadedOrMayBlock() override;
    void BlockUntilDone() override;
    int GetType() const override { return 2; }
    // Kept for every later download, and passed to the current one.
    void SetThreadPriority(int priority) override;
    bool IsDownloadDone() const override;

    // Waits until done; the bundle from the cache (or from a plain download), or null.
    AssetBundle* GetAssetBundle();
    WWW* GetDownload() const { return m_Download; }

private:
    WWWCached(const char* url, int version, std::uint32_t expectedCrc);
    ~WWWCached() override;

    bool Update();
    void StartDownload(bool cache);
    void StartCacheLoad();
    void ReleaseCacheLoad();
    bool IsCacheLoadComplete() const;

    std::string m_Url;
    int m_CacheVersion;
    bool m_LoadingAfterDownload = false;
    bool m_Done = false;
    WWW* m_Download = nullptr;
    LoadCachedAssetBundleOperation* m_CacheLoad = nullptr;
    bool m_BundleHandedOut = false;
};
