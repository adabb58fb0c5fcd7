#pragma once
// Loads a bundle that a cached download left in the bundle cache: on the
// loading thread it finds the URL's folder, marks it used, checks the files'
// CRC when one is expected (a mismatch deletes the folder, so the next request
// downloads again) and registers the files with the object store under their
// names; the main thread then finds or makes the AssetBundle.
//
//   LoadCachedAssetBundleOperation* load = GetCachingManager().LoadCachedAssetBundle(url, 3, crc);
//   ...frames (UpdatePreloading)...
//   if (load->IsDone() && load->GetResult()) ...Object::IDToPointer(load->GetResult())...
//   load->Release();

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>
#include <vector>

class AssetBundle;

class LoadCachedAssetBundleOperation : public PreloadManagerOperation
{
public:
    LoadCachedAssetBundleOperation(const EngineString& url, int version, std::uint32_t expectedCrc);

    void Perform() override;
    void IntegrateMainThread() override;
    bool HasIntegrateMainThread() override { return true; }

    // Read once done: the bundle's instance ID (0 when nothing was loaded).
    InstanceID GetResult() const { return m_Result; }
    const EngineString& GetError() const { return m_Error; }
    // Loading failed because a file of the bundle is loaded already.
    bool HasNameClash() const { return m_NameClash; }

private:
    bool RegisterFiles(const EngineString& folder);

    InstanceID m_Result = 0;
    EngineString m_Url;
    EngineString m_Error;
    int m_Version;
    std::uint32_t m_ExpectedCrc;
    bool m_NameClash = false;
    // Registered on the loading thread, made into the bundle on the main thread.
    std::vector<EngineString> m_Names;
    bool m_Registered = false;
};

// The CRC-32 of the files, read from disk in order (files that do not open are skipped).
std::uint32_t ComputeCachedFilesCrc(const EngineString& folder, const std::vector<EngineString>& names);
