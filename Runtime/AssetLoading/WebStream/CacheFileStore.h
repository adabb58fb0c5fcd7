#pragma once
// File stores that write a streamed bundle's payload straight into the bundle
// cache instead of memory: each file of the payload's directory becomes a file
// of a temporary folder (held by an open "__lock", so no other player cleans
// it away), and when the payload ends the folder gets its folder info and is
// moved into place as the URL's bundle folder. A download that ends early
// removes the earlier copy of the same version and leaves nothing behind.

#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"

#include <memory>

class BundleCacheWriter;

class LzmaCacheFileStore : public LzmaMemoryFileStore
{
public:
    LzmaCacheFileStore(const EngineString& url, int version);
    ~LzmaCacheFileStore() override;
    void Finish() override;
    void Abort() override;
    int GetType() const override { return kLzmaCacheFileStore; }
    bool CanWrite() const;

private:
    void WriteDecoded(size_t count) override;
    std::unique_ptr<BundleCacheWriter> m_Writer;
};

class RawCacheFileStore : public RawMemoryFileStore
{
public:
    static constexpr size_t kStagingSize = 262144;

    RawCacheFileStore(const EngineString& url, int version, std::uint32_t expectedSize);
    ~RawCacheFileStore() override;
    void Feed(const std::uint8_t* bytes, size_t length) override;
    void Finish() override;
    void Abort() override;
    int GetType() const override { return kRawCacheFileStore; }
    bool CanWrite() const;

private:
    std::unique_ptr<BundleCacheWriter> m_Writer;
    std::vector<std::uint8_t> m_Staging;
};

// The store a stream with a cache URL writes into; null (and the store's
// error in error) when the cache cannot take it, so the stream keeps the payload in memory.
StreamFileStore* CreateCacheFileStore(bool compressed, const EngineString& url, int version,
                                      std::uint32_t rawExpectedSize);
