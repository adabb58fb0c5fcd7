// The input laid out as a procedural material's disk-cache folder (its info
// file and one cache file per texture, see ProceduralCacheLayout.h) in the
// caching manager's cache under the target's private folder: the material
// asks whether cached data is available and loads its outputs from the cache
// as a computation would; every output a cache file gives is uploaded on the
// null device. A file is used only when it is complete and of its texture's
// shape, so no upload reads past the pixels it was given.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/ProceduralCache/ProceduralCacheLayout.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static const bool cacheHome = [] {
        setenv("XDG_CACHE_HOME", GetFuzzScratchFolder().c_str(), 1);
        ReleaseCachingManager();
        return true;
    }();
    (void)cacheHome;
    if (size < 1)
        return 0;
    const int formats[4] = {1, 0, 2, 3};
    const int format = formats[data[0] & 3];
    ++data;
    --size;

    auto* material = NewResetObject<ProceduralMaterial>();
    material->SetLoadingBehavior(4);
    material->GetHash().bytes[0] = 42;
    std::vector<ProceduralTexture*> textures;
    for (int t = 0; t < proceduralcache::kTextureCount; ++t)
    {
        auto* texture = NewResetObject<ProceduralTexture>();
        const UInt64 uid = proceduralcache::kFirstUID + unsigned(t);
        texture->SetSubstanceTextureUID(uid << 32 | uid);
        texture->SetFormat(format);
        textures.push_back(texture);
        material->GetTextureReferences().push_back(PPtr<ProceduralTexture>(texture));
    }
    material->ResolveReferences();

    const std::string folder = material->GetCacheFolder();
    if (!folder.empty())
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        std::string piece;
        if (proceduralcache::NextPiece(data, size, piece))
            std::ofstream(folder + "/__info", std::ios::binary).write(piece.data(), std::streamsize(piece.size()));
        for (int t = 0; t < proceduralcache::kTextureCount && proceduralcache::NextPiece(data, size, piece); ++t)
            std::ofstream(folder + "/" + std::to_string(proceduralcache::kFirstUID + unsigned(t)) + ".cache",
                          std::ios::binary)
                .write(piece.data(), std::streamsize(piece.size()));

        material->IsCachedDataAvailable();
        std::map<ProceduralTexture*, SubstanceOutput> outputs;
        for (ProceduralTexture* texture : textures)
        {
            std::string path;
            material->ReadCacheFile(path, outputs, folder, *texture, false);
        }
        for (auto& entry : outputs)
        {
            entry.first->UploadSubstanceTexture(entry.second);
            SubstanceSystem::OnFree(entry.second.buffer);
        }
        std::set<unsigned> cached;
        material->LoadFromCache(cached);
    }
    DestroyOneObject(material);
    for (ProceduralTexture* texture : textures)
        DestroyOneObject(texture);
    return 0;
}
