#pragma once
// Stand-ins for the subsystems above the scene that the settings managers talk
// to through their service interfaces: each records what it was told and
// answers as the real one would. Construct one to install it; its destructor
// uninstalls it.

#include "Runtime/Scene/Settings/Services/GraphicsDeviceServices.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"
#include "Runtime/Scene/Settings/Services/TextureServices.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class TestGraphicsDevice : public GraphicsDeviceServices
{
public:
    TestGraphicsDevice(bool sRGB) : hasSRGB(sRGB) { GraphicsDeviceServices::Install(this); }
    ~TestGraphicsDevice() override { GraphicsDeviceServices::Install(nullptr); }
    bool IsGfxDevice() const override { return true; }
    bool HasSRGBReadWrite() const override { return hasSRGB; }
    bool hasSRGB;
};

class RecordingTextures : public TextureServices
{
public:
    RecordingTextures() { TextureServices::Install(this); }
    ~RecordingTextures() override { TextureServices::Install(nullptr); }
    void SetAnisotropicFiltering(int mode) override { anisotropic.push_back(mode); }
    void SetMasterTextureLimit(int limit, bool reupload) override
    {
        limits.push_back(limit);
        reuploads.push_back(reupload);
    }
    std::vector<int> anisotropic;
    std::vector<int> limits;
    std::vector<bool> reuploads;
};

// The registries of the render loops: the scene renderer registry keeps the
// occlusion data it was built from until it is invalidated (it rebuilds lazily).
class RecordingRenderLoops : public RenderingServices,
                             public SceneRendererRegistryInterface,
                             public LevelOfDetailRegistryInterface
{
public:
    explicit RecordingRenderLoops(bool withLevelOfDetail = true) : hasLevelOfDetail(withLevelOfDetail)
    {
        RenderingServices::Install(this);
    }
    ~RecordingRenderLoops() override { RenderingServices::Install(nullptr); }

    void CreateSceneRendererRegistry() override { registryExists = true; }
    void DestroySceneRendererRegistry() override { registryExists = false; }
    SceneRendererRegistryInterface* GetSceneRendererRegistry() override { return registryExists ? this : nullptr; }
    LevelOfDetailRegistryInterface* GetLevelOfDetailRegistry() override { return hasLevelOfDetail ? this : nullptr; }

    void InvalidateOcclusion() override
    {
        ++invalidations;
        currentData = nullptr;
    }
    const VisibilityData* GetCurrentOcclusionData() const override { return currentData; }

    void SetLODBias(float bias) override { lodBias.push_back(bias); }
    void SetMaximumLODLevel(int level) override { maximumLOD.push_back(level); }

    bool hasLevelOfDetail;
    bool registryExists = false;
    int invalidations = 0;
    const VisibilityData* currentData = nullptr;
    std::vector<float> lodBias;
    std::vector<int> maximumLOD;
};

// A runtime that knows the header of its visibility blocks: the format word
// (0xD600 in the upper half, the version in the lower, version 18 only) and
// the block's total size at byte 8. Loaded blocks are 16-byte aligned copies.
class TestOcclusionRuntime : public OcclusionServices
{
public:
    static constexpr uint32_t kFormatWord = (0xD600u << 16) | 18u;

    TestOcclusionRuntime() { OcclusionServices::Install(this); }
    ~TestOcclusionRuntime() override { OcclusionServices::Install(nullptr); }

    // A block of size bytes (a multiple of 4, at least 12) with the given format word.
    static std::vector<uint8_t> MakeBlock(uint32_t formatWord, uint32_t size)
    {
        std::vector<uint8_t> block(size);
        for (uint32_t i = 0; i < size; ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memcpy(block.data(), &formatWord, 4);
        std::memcpy(block.data() + 8, &size, 4);
        return block;
    }

    VisibilityData* LoadOcclusionData(const void* bytes, size_t size) override
    {
        ++loads;
        uint32_t declared = 0;
        if (size < 12)
            return nullptr;
        std::memcpy(&declared, static_cast<const uint8_t*>(bytes) + 8, 4);
        if (declared < 12 || declared > size)
            return nullptr;
        void* block = std::aligned_alloc(16, (declared + 15) / 16 * 16);
        std::memcpy(block, bytes, declared);
        ++live;
        return static_cast<VisibilityData*>(block);
    }
    int ValidateOcclusionData(const VisibilityData* data) override
    {
        if (!data)
            return 1;
        uint32_t format = 0;
        std::memcpy(&format, data, 4);
        if ((format >> 16) != 0xD600u)
            return 2;
        return (format & 0xFFFFu) == 18u ? 0 : 3;
    }
    void ReleaseOcclusionData(VisibilityData* data) override
    {
        if (!data)
            return;
        --live;
        std::free(data);
    }
    size_t GetOcclusionDataSize(const VisibilityData* data) override
    {
        uint32_t size = 0;
        if (data)
            std::memcpy(&size, reinterpret_cast<const uint8_t*>(data) + 8, 4);
        return size;
    }
    const void* GetOcclusionDataBytes(const VisibilityData* data) override { return data; }

    int loads = 0;
    int live = 0;
};
