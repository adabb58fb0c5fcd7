#pragma once
// ProceduralMaterial: a Material whose textures the procedural-texture engine
// generates from a package (SubstanceArchive) and a set of named inputs. It
// keeps the inputs and their values, its generated textures, its loading
// behaviour and cache settings, and applies input values: clamped to their
// ranges and enumerations, marked changed only when they change. Presets
// write and read all input values as one text.
//
//   material->SetInputFloat("roughness", 0.4f);
//   std::string preset = material->GetPreset();
//   material->SetPreset(preset);
//
// Generation runs on SubstanceSystem's worker: a value set on a linked
// material waits in the system's queues until a rebuild is asked, and the
// finished outputs upload on the main thread (SubstanceSystem::Update).

#include "Runtime/ProceduralMaterials/SubstanceInput.h"
#include "Runtime/Shaders/Material.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Image;
class ProceduralMaterial;
class ProceduralTexture;
class SubstanceArchive;
struct EngineTextureInput;
struct SubstanceHandle;
struct SubstanceLinkerHandle;
struct SubstanceOutput;

// The linked data of one batch of materials and its engine handle, shared by
// the materials linked together; the last one releases it.
struct LinkedSubstanceData
{
    UInt8* data = nullptr;
    size_t size = 0;
    SubstanceHandle* handle = nullptr;
    int refCount = 0;
    // The data is the package's stored copy: not freed with the handle.
    bool packageOwned = false;
};

// Links a batch of materials into one engine handle; on the worker.
void PackSubstances(const std::vector<ProceduralMaterial*>& batch);
// One output per texture assembled from its own output and its alpha source;
// 0 or the engine's error code.
unsigned ShuffleOutputs(SubstanceLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                        std::vector<SubstanceInput>& inputs);

// The 16 bytes that name a material's disk-cache folder.
struct SubstanceHash
{
    UInt8 bytes[16] = {};
    static const char* GetTypeString() { return "Hash128"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const names[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]", "bytes[4]",  "bytes[5]",
                                              "bytes[6]",  "bytes[7]",  "bytes[8]",  "bytes[9]", "bytes[10]", "bytes[11]",
                                              "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(bytes[i], names[i]);
    }
};

// Material flags.
enum ProceduralMaterialFlags : unsigned
{
    kProceduralStoredLoadingBehavior = 0x1,
    kProceduralAnimated = 0x4,
    kProceduralClone = 0x8,
    kProceduralFixedSizeAndSeed = 0x20,
    kProceduralRebuildRequested = 0x40,
    kProceduralSharedLinkedData = 0x80,
    kProceduralCannotGenerate = 0x800,
    kProceduralReadable = 0x1000,
    kProceduralIdleAfterCompute = 0x2000,
    kProceduralRemoved = 0x4000,
    kProceduralCacheSaved = 0x8000,
    kProceduralInputsChangedSinceCache = 0x10000,
};

class ProceduralMaterial : public Material
{
    REGISTER_DERIVED_CLASS(ProceduralMaterial, Material)
    DECLARE_OBJECT_SERIALIZE()
public:
    ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode);

    // ---- Inputs, by exact name.
    SubstanceInput* FindInput(const std::string& name);
    const SubstanceInput* FindInput(const std::string& name) const;
    bool HasInput(const std::string& name) const { return FindInput(name) != nullptr; }
    bool GetInputBool(const std::string& name) const;
    float GetInputFloat(const std::string& name) const;
    // Four zeros when absent.
    void GetInputVector(const std::string& name, float out[4]) const;
    // The index of the enumeration item of the value; -1 when none.
    int GetInputEnum(const std::string& name) const;
    // An image input's texture; null for other inputs.
    Texture2D* GetInputTexture(const std::string& name) const;
    // Binds the texture (or none) to the k-th texture input when it has an image-input entry.
    void SetInputTexture(const std::string& name, Texture2D* texture);
    // The first generated texture of that exact name; null when none.
    ProceduralTexture* GetGeneratedTexture(const std::string& name) const;
    void SetInputValue(const std::string& name, const float value[4]);
    void SetInputFloat(const std::string& name, float value);
    void SetInputBool(const std::string& name, bool value);
    void SetInputEnum(const std::string& name, int index);
    bool IsInputCached(const std::string& name) const;
    void SetInputCached(const std::string& name, bool cached);
    // Clears every input's cached flag and asks for a rebuild.
    void ClearCache();

    // Clamps to the input's enumeration or range, and applies the value:
    // marked changed only when a component of the input's type differs
    // (a texture input every time).
    void ApplyInputValue(const std::string& name, const SubstanceValue& value);
    static void ClampInputValue(const SubstanceInput& input, SubstanceValue& value);

    // ---- Settings. GetCacheSize answers the processing cache size, one step larger.
    void SetCacheSize(int size);
    int GetCacheSize() const { return m_ProcessingCacheSize; }
    int GetProcessingCacheSize() const { return m_ProcessingCacheSize; }
    void SetProcessingCacheSize(int size) { m_ProcessingCacheSize = size; }
    int GetStoredCacheSize() const { return m_CacheSize; }
    uint32_t GetLoadGeneration() const { return m_LoadGeneration; }
    // The main thread reads it while the worker links: atomic.
    LinkedSubstanceData* GetLinkedData() const { return m_LinkedData.load(std::memory_order_acquire); }
    void SetLinkedData(LinkedSubstanceData* linked) { m_LinkedData.store(linked, std::memory_order_release); }
    // Drops this material's reference to its engine handle (the last one releases it).
    void ReleaseHandle();
    const SubstanceHash& GetHash() const { return m_Hash; }
    SubstanceHash& GetHash() { return m_Hash; }
    int GetLoadingBehavior() const { return m_LoadingBehavior; }
    void SetLoadingBehavior(int behavior) { m_LoadingBehavior = behavior; }
    // The worker and the main thread both change the flags: each change is one atomic step.
    unsigned GetFlags() const { return __atomic_load_n(&m_Flags, __ATOMIC_ACQUIRE); }
    void SetFlags(unsigned flags) { __atomic_store_n(&m_Flags, flags, __ATOMIC_RELEASE); }
    void AddFlags(unsigned flags) { __atomic_fetch_or(&m_Flags, flags, __ATOMIC_ACQ_REL); }
    void ClearFlags(unsigned flags) { __atomic_fetch_and(&m_Flags, ~flags, __ATOMIC_ACQ_REL); }
    int GetAnimationUpdateRate() const { return m_AnimationUpdateRate; }
    void SetAnimationUpdateRate(int milliseconds) { m_AnimationUpdateRate = milliseconds; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    bool GetGenerateMipmaps() const { return m_GenerateMipmaps; }
    void SetGenerateMipmaps(bool generate) { m_GenerateMipmaps = generate; }
    const std::string& GetPrototypeName() const { return m_PrototypeName; }
    void SetPrototypeName(const std::string& name) { m_PrototypeName = name; }
    std::vector<SubstanceInput>& GetInputs() { return m_Inputs; }
    const std::vector<SubstanceInput>& GetInputs() const { return m_Inputs; }
    std::vector<PPtr<ProceduralTexture>>& GetTextureReferences() { return m_Textures; }
    PPtr<SubstanceArchive> GetSubstancePackage() const { return m_SubstancePackage; }
    void SetSubstancePackage(PPtr<SubstanceArchive> package) { m_SubstancePackage = package; }

    // ---- Image inputs: one entry per input of internal type 5, in input order.
    struct ImageInputEntry
    {
        Texture2D* texture = nullptr;
        std::unique_ptr<Image> image;
        std::unique_ptr<EngineTextureInput> record;
        uint16_t* buffer16 = nullptr;
    };
    // The package, the image inputs' textures and the generated textures
    // (which get this material as owner); flag 0x800 when textures or a
    // package the behaviour needs are missing.
    // threaded: on the loading thread, through the thread-safe lookup.
    void ResolveReferences(bool threaded = false);
    // The image-input entries and their textures from the inputs' references.
    void ResolveImageInputs(bool threaded = false);
    SubstanceArchive* GetResolvedPackage() const { return m_ResolvedPackage; }
    // One per entry of m_Textures, null where a reference resolved to nothing.
    const std::vector<ProceduralTexture*>& GetResolvedTextures() const { return m_ResolvedTextures; }
    std::vector<ImageInputEntry>& GetImageInputs() { return m_ImageInputs; }
    // What the engine asks for an image input (the input's index on the
    // handle): the entry's image in the requested size and format, filled
    // from its texture (red when it cannot be read, clear without one);
    // the request comes back as the entry's record, pointing at the pixels.
    void ApplyTextureInput(unsigned inputIndex, EngineTextureInput& request);
    void FreeTextureInputImages();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;

    // A copy for a renderer: the source's package, prototype, size, inputs,
    // behaviour and the same texture references (it shows the source's
    // textures until it is rebuilt); flags 0x8 and 0x80 set, 0x20 cleared.
    static ProceduralMaterial* Clone(const ProceduralMaterial& source);
    // A clone's own textures, made on its first rebuild: copies of the
    // source's (placeholders until generated) that the clone's property
    // sheet takes over; a baked material while playing keeps the source's.
    void CloneTextures();
    // After every texture was unloaded from the device and/or uploaded again:
    // baked textures upload their pixels again, generated ones are marked
    // never generated and their materials rebuilt.
    static void ReloadAll(bool unload, bool reload);
    // Advances "$time" and rebuilds once per update rate (or when time went back).
    void UpdateAnimation(float time);

    // ---- Generation requests.
    void RebuildTextures();
    // Waits until the material is generated, yet always answers false.
    bool RebuildTexturesImmediately();
    bool IsProcessing() const;
    // Queued rebuild requests of every material are dropped; running ones finish.
    static void ClearRebuildQueue();
    // The system's processor usage (1 one processor, 2 half, 3 all); any
    // integer is accepted as scripts set it.
    static int GetProcessorUsage();
    static void SetProcessorUsage(int usage);

    // ---- Generation, on the worker (ProceduralMaterialGeneration.cpp).
    // False when nothing needed computing (the request is then dropped).
    bool StartComputation(std::map<ProceduralTexture*, SubstanceOutput>& outputs);
    void PushInputs(bool& changed, bool hint, std::set<unsigned>& altered);
    void PushOutputs(bool& changed, bool hint, std::set<unsigned>& altered, const std::set<unsigned>& cached);
    static void OnLinkerUIDChanged(SubstanceLinkerHandle* linker, unsigned kind, unsigned oldUID, unsigned newUID);
    void FixAlphaSourceUIDs();
    // A destroyed texture leaves its slot empty, and the material can no longer be generated.
    void ForgetTexture(ProceduralTexture* texture);

    // ---- The disk cache (ProceduralMaterialCache.cpp), for loading behaviours 4 and 5.
    bool LoadFromCache(std::set<unsigned>& cached);
    void SaveToCache(std::map<ProceduralTexture*, SubstanceOutput>& outputs, const std::set<unsigned>& cached);
    bool IsCachedDataAvailable() const;
    // The folder named by m_Hash in the current cache, created when missing; empty when it cannot be.
    std::string GetCacheFolder() const;
    // checkOnly: only whether the file is complete and of the texture's shape.
    bool ReadCacheFile(std::string& path, std::map<ProceduralTexture*, SubstanceOutput>& outputs,
                       const std::string& folder, ProceduralTexture& texture, bool checkOnly) const;
    bool WriteCacheFile(std::string& path, const std::string& folder, ProceduralTexture& texture,
                        const SubstanceOutput& output) const;

    // ---- Presets.
    std::string GetPreset() const;
    // False only when the first line lacks the format version.
    bool SetPreset(const std::string& preset);
    // The characters from position up to the next newline (excluded) or the end; position moves past it.
    static std::string ReadPresetLine(size_t& position, const std::string& text);
    // The comma-separated pieces of the first occurrence of attribute="...", and their count.
    static int ParsePresetAttribute(const std::string& line, const std::string& attribute,
                                    std::vector<std::string>& values);

protected:
    ~ProceduralMaterial() override;

private:
    void MarkChanged(SubstanceInput& input);

    int m_ProcessingCacheSize;
    int m_CacheSize;
    PPtr<SubstanceArchive> m_SubstancePackage;
    SubstanceArchive* m_ResolvedPackage;
    std::string m_PrototypeName;
    int m_Width;
    int m_Height;
    bool m_GenerateMipmaps;
    std::vector<PPtr<ProceduralTexture>> m_Textures;
    std::vector<ProceduralTexture*> m_ResolvedTextures;
    std::vector<SubstanceInput> m_Inputs;
    SubstanceHash m_Hash;
    std::vector<ImageInputEntry> m_ImageInputs;
    int m_AnimationUpdateRate;
    float m_LastAnimationUpdate;
    unsigned m_Flags;
    int m_LoadingBehavior;
    uint32_t m_LoadGeneration;
    std::atomic<LinkedSubstanceData*> m_LinkedData;
};
