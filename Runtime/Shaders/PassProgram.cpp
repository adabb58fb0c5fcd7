/*
 * Turns the parsed sub-programs of one shader stage into a PassProgram and picks the variant that
 * fits a set of enabled keywords. BuildPassProgram groups the records by keyword mask, has
 * CreateShaderVariant make a GPU program with parameter layouts and channel binding for each
 * usable one, and hands the chosen variants to AddVariant, after which the PassProgram owns those
 * it keeps. FindVariant scores them on the first request for a mask and answers later ones from
 * VariantCache, which holds plain pointers. All variants therefore have to be added before the
 * first lookup.
 */
#include "Runtime/Shaders/PassProgram.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/GpuProgramSupport.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/Shaders/GpuProgramCreation.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include <bit>
#include <climits>
#include <cstring>
#include <string>

namespace
{
uint64_t KeywordBit(const char* name)
{
    // An index at or past the limit gives an empty mask, which adds nothing to a combined mask and
    // makes every test against it false.
    const int index = KeywordIndexTable::Create(name);
    return index < KeywordIndexTable::kMaxKeywords ? uint64_t(1) << index : 0;
}

bool IsNullRenderer()
{
    // Having no device counts as the null renderer; the short circuit also keeps GetGfxDevice from
    // being called in that case.
    return !IsGfxDevice() || GetGfxDevice().GetRenderer() == kGfxRendererNull;
}

uint32_t HashKey(uint64_t key)
{
    // A 64-bit finaliser: keyword sets differ in few, clustered bits.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return uint32_t(key);
}

void AddValueParams(ProgramParameterLayout& layout, const std::vector<ParserParam>& vectors,
                    const std::vector<ParserParam>& matrices, int constantBuffer, UsedProperties& used)
{
    // Vector records: name, type, register, components; matrix records: name, type, register, rows.
    for (const ParserParam& param : vectors)
    {
        layout.AddVectorParam(param.b, param.a, param.c, param.name.c_str(), constantBuffer, nullptr);
        used.Add(FastPropertyName(param.name.c_str()), ProgramParameterLayout::kVectorValueSize);
    }
    for (const ParserParam& param : matrices)
    {
        layout.AddMatrixParam(param.b, param.a, param.name.c_str(), param.c, 4, constantBuffer, nullptr);
        used.Add(FastPropertyName(param.name.c_str()), ProgramParameterLayout::kMatrixValueSize);
    }
}
} // namespace

// ---- ShaderVariantProgram

ShaderVariantProgram::~ShaderVariantProgram()
{
    if (gpuProgram)
    {
        // With a device present the program is destroyed through it; otherwise the object is
        // deleted directly.
        if (IsGfxDevice())
            GetGfxDevice().DestroyGpuProgram(gpuProgram);
        else
            delete gpuProgram;
    }
    for (int i = 0; i < kFogModeCount; ++i)
    {
        ProgramParameterLayout* layout = parameters[i];
        if (!layout)
            continue;
        // Several fog modes can share one layout. Every slot holding this pointer is cleared
        // before the delete, so a later turn of the loop cannot free it twice.
        for (int j = i; j < kFogModeCount; ++j)
            if (parameters[j] == layout)
                parameters[j] = nullptr;
        ZARVO_DELETE(layout, kMemShader);
    }
}

// ---- VariantCache

VariantCache::VariantCache() = default;

VariantCache::~VariantCache()
{
    // Only the bucket array belongs to the cache; the variants are deleted by PassProgram.
    if (m_Buckets)
        ZARVO_FREE(m_Buckets, kMemShader);
}

// Returns the bucket that holds the key or, failing that, the free one where it belongs. The table
// must exist, its size must be a power of two for the mask to work, and at least one bucket must
// be free or the loop would not end for an absent key. From index 5 of 32 the search visits 5, 6,
// 8, 11 and so on.
int VariantCache::Probe(uint64_t key) const
{
    const uint32_t mask = uint32_t(m_BucketCount - 1);
    uint32_t index = HashKey(key) & mask;
    // Triangular steps visit every bucket of a power-of-two table.
    for (uint32_t step = 1;; ++step)
    {
        const uint64_t stored = m_Buckets[index].key;
        if (stored == key || stored == kEmptyKey)
            return int(index);
        index = (index + step) & mask;
    }
}

bool VariantCache::Find(uint64_t key, ShaderVariantProgram** outVariant) const
{
    // kEmptyKey marks free buckets, so a real request for that mask could not be told from an
    // empty slot. It is kept in two separate fields instead.
    if (key == kEmptyKey)
    {
        if (m_HasAllOnes)
            *outVariant = m_AllOnesVariant;
        return m_HasAllOnes;
    }
    if (m_BucketCount == 0)
        return false;
    const Bucket& bucket = m_Buckets[Probe(key)];
    if (bucket.key != key)
        return false;
    *outVariant = bucket.variant;
    return true;
}

void VariantCache::Insert(uint64_t key, ShaderVariantProgram* variant)
{
    if (key == kEmptyKey)
    {
        m_HasAllOnes = true;
        m_AllOnesVariant = variant;
        return;
    }
    // The table starts at 32 buckets and doubles before it gets half full: with 15 keys stored,
    // the next insert sees 16 * 2 >= 32 and grows to 64. This keeps free buckets for Probe to stop
    // at.
    if (m_BucketCount == 0)
        Rehash(32);
    else if ((m_Count + 1) * 2 >= m_BucketCount)
        Rehash(m_BucketCount * 2);
    Bucket& bucket = m_Buckets[Probe(key)];
    // Writing a key that is already present replaces its variant and leaves the count alone.
    if (bucket.key != key)
        ++m_Count;
    bucket.key = key;
    bucket.variant = variant;
}

void VariantCache::Rehash(int bucketCount)
{
    Bucket* old = m_Buckets;
    const int oldCount = m_BucketCount;
    m_Buckets = static_cast<Bucket*>(ZARVO_MALLOC(kMemShader, sizeof(Bucket) * size_t(bucketCount)));
    m_BucketCount = bucketCount;
    // Probe stops only at a matching or an empty key, so the raw memory has to be marked empty
    // before the first old entry is moved in.
    for (int i = 0; i < bucketCount; ++i)
        m_Buckets[i] = {kEmptyKey, nullptr};
    // Entries are probed anew because their position depends on the table size; m_Count stays the
    // same.
    for (int i = 0; i < oldCount; ++i)
        if (old[i].key != kEmptyKey)
            m_Buckets[Probe(old[i].key)] = old[i];
    if (old)
        ZARVO_FREE(old, kMemShader);
}

// ---- PassProgram

PassProgram::PassProgram(int stage_, int gpuProgramID_) : gpuProgramID(gpuProgramID_), stage(stage_)
{
}

PassProgram::~PassProgram()
{
    for (ShaderVariantProgram* variant : variants)
        ZARVO_DELETE(variant, kMemShader);
}

void PassProgram::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means that this was the last
    // reference. The acquire-release order makes the other holders' earlier writes visible to the
    // thread that deletes. A caller must not touch the program after giving up its reference.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ZARVO_DELETE(this, kMemShader);
}

// Takes ownership in either case: the variant is stored or deleted here, so the caller must not
// use the pointer afterwards unless it knows that it was kept. The null renderer keeps variants
// even without a working GPU program.
void PassProgram::AddVariant(ShaderVariantProgram* variant, uint64_t keywordMask)
{
    variantsOffered = true;
    if ((variant->gpuProgram && variant->gpuProgram->IsSupported()) || IsNullRenderer())
    {
        // variants and variantKeywords are parallel arrays: FindBestVariant reads the mask of a
        // variant at the same index.
        variants.push_back(variant);
        variantKeywords.push_back(keywordMask);
        return;
    }
    variantFailed = true;
    ZARVO_DELETE(variant, kMemShader);
}

ShaderVariantProgram* PassProgram::FindVariant(uint64_t keywords)
{
    if (gpuProgramID == -1 && variants.empty())
        return nullptr;
    ShaderVariantProgram* variant = nullptr;
    if (variantCache.Find(keywords, &variant))
        return variant;
    // Find reports a hit separately from the variant, so a null answer is cached like any other
    // and not searched for again.
    variant = FindBestVariant(keywords);
    variantCache.Insert(keywords, variant);
    return variant;
}

ShaderVariantProgram* PassProgram::FindBestVariant(uint64_t keywords) const
{
    ShaderVariantProgram* best = nullptr;
    int bestScore = INT_MIN;
    for (size_t i = 0; i < variants.size(); ++i)
    {
        const uint64_t mask = variantKeywords[i];
        // Every keyword the variant needs but is not enabled costs more than any match gains.
        const int score = std::popcount(keywords & mask) - 16 * std::popcount(mask & ~keywords);
        // The strict comparison lets the earliest variant win a tie, so the order in which
        // variants were added matters. Starting from INT_MIN, even a variant with a negative score
        // is returned when nothing better exists.
        if (score > bestScore)
        {
            bestScore = score;
            best = variants[i];
        }
    }
    return best;
}

void PassProgram::ComputeHasShadowVariants()
{
    const uint64_t shadowBits = KeywordBit("SHADOWS_DEPTH") | KeywordBit("SHADOWS_CUBE") | KeywordBit("SHADOWS_SCREEN");
    hasShadowVariants = false;
    for (uint64_t mask : variantKeywords)
        if (mask & shadowBits)
            hasShadowVariants = true;
}

uint32_t PassProgram::GetChannelFlags()
{
    // Also refreshes hasShadowVariants, so the call changes state besides returning the union of
    // the vertex sources that the variants read.
    ComputeHasShadowVariants();
    uint32_t channels = 0;
    for (const ShaderVariantProgram* variant : variants)
        channels |= variant->channels.GetSourceMask();
    return channels;
}

// ---- Building

ShaderVariantProgram* CreateShaderVariant(const ParserSubProgram& record, ShaderCompileMessages& messages,
                                          UsedProperties& usedProperties)
{
    ShaderVariantProgram* variant = ZARVO_NEW(ShaderVariantProgram, kMemShader)();
    GpuProgramCreateResult result;
    variant->gpuProgram = CreateGpuProgram(std::string(record.text.c_str(), record.text.size()), result);

    // One layout serves every fog mode unless the device builds a program per
    // fog mode (GLSL), whose uniforms then sit at that program's own locations.
    ProgramParameterLayout* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
    for (ProgramParameterLayout*& entry : variant->parameters)
        entry = layout;
    // Mode 0 keeps the first layout and the other modes get empty ones of their own. The
    // parameters of the record go only into the first layout below.
    if (result.NeedsFogLayouts())
        for (int mode = 1; mode < ShaderVariantProgram::kFogModeCount; ++mode)
            variant->parameters[mode] = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
    if (result.GetParameters())
        *layout = *result.GetParameters();
    if (result.GetChannelBinding())
        variant->channels = *result.GetChannelBinding();
    TakeCompileMessages(result, messages);

    VertexChannelBinding& channels = variant->channels;
    // The channels parsed from the record are used only when the device reported no binding of its
    // own; a negative source means that the slot is not bound.
    if (channels.GetTargetMask() == 0)
    {
        for (int slot = 0; slot < ParserChannelBinding::kSlotCount; ++slot)
            if (record.channels.source[slot] >= 0)
                channels.Bind(record.channels.source[slot], slot);
        channels.UpdateDirectFlag();
        if (channels.GetTargetMask() == 0)
            channels.Bind(0, 1);  // the vertex position feeds the position input
    }

    AddValueParams(*layout, record.vectorParams, record.matrixParams, -1, usedProperties);
    for (const ParserConstantBuffer& buffer : record.constantBuffers)
    {
        const FastPropertyName bufferName(buffer.name.c_str());
        // Rounds the size up to a multiple of 16 bytes: 20 becomes 32, while 32 stays 32.
        const int size = (buffer.size + 15) & ~15;
        // A buffer whose name has no binding record keeps -1 as its bind point.
        int bindPoint = -1;
        for (size_t i = 0; i < record.constantBufferBindings.size() && bindPoint == -1; ++i)
            if (record.constantBufferBindings[i].name == buffer.name)
                bindPoint = record.constantBufferBindings[i].index;
        if (IsGfxDevice())
            GetGfxDevice().RegisterConstantBuffer(bufferName.index, size);
        const int bufferIndex = layout->AddConstantBuffer(bindPoint);
        AddValueParams(*layout, buffer.vectorParams, buffer.matrixParams, bufferIndex, usedProperties);
    }
    layout->MakeReady();
    for (const ParserParam& param : record.textureParams)
        layout->AddTextureParam(param.a, param.b, param.name.c_str(), param.c, nullptr);
    // A program with more textures than the device has units is marked unsupported here, so
    // BuildPassProgram sorts it among the failing variants.
    if (variant->gpuProgram && int(layout->GetTextureParams().size()) > GetGraphicsCaps().maxTexImageUnits)
        variant->gpuProgram->SetNotSupported();
    for (const ParserIndexedName& param : record.bufferParams)
        layout->AddBufferParam(param.index, param.name.c_str(), nullptr);
    return variant;
}

// The caller receives a new program. The messages and used properties of every variant created are
// collected in the two output arguments, including variants that are dropped at the end.
PassProgram* BuildPassProgram(const std::vector<ParserSubProgram*>& subPrograms, int stage, int gpuProgramID,
                              ShaderCompileMessages& messages, UsedProperties& usedProperties)
{
    const uint64_t nativeShadows = KeywordBit("SHADOWS_NATIVE");
    const bool nullRenderer = IsNullRenderer();
    const bool hasNativeShadows = GetGraphicsCaps().hasNativeShadowMap;
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererNull;
    // No Direct3D 11 device exists in this player, so its feature level never decides.
    const int featureLevel = kD3D11FeatureLevel10_0;

    // Variants grouped by keyword combination, in order of first appearance.
    struct Group
    {
        uint64_t mask;
        std::vector<ShaderVariantProgram*> good, bad;
    };
    std::vector<Group> groups;
    for (const ParserSubProgram* record : subPrograms)
    {
        if (!record)
            continue;
        size_t ordinal = 0;
        while (ordinal < groups.size() && groups[ordinal].mask != record->keywords)
            ++ordinal;
        // The group is made before the record is tested, so a skipped record still fixes its
        // combination's place in the order. A group whose records are all skipped adds no variant.
        if (ordinal == groups.size())
            groups.push_back({record->keywords, {}, {}});
        // Native shadow variants are left out on a device without native shadow maps; the null
        // renderer is exempt from this test.
        if ((record->keywords & nativeShadows) && !nullRenderer && !hasNativeShadows)
            continue;
        if (!IsGpuProgramTextSupported(renderer, featureLevel, record->text.c_str()))
            continue;
        ShaderVariantProgram* variant = CreateShaderVariant(*record, messages, usedProperties);
        if (variant->gpuProgram && variant->gpuProgram->IsSupported())
            groups[ordinal].good.push_back(variant);
        else
            groups[ordinal].bad.push_back(variant);
    }

    PassProgram* program = ZARVO_NEW(PassProgram, kMemShader)(stage, gpuProgramID);
    for (Group& group : groups)
    {
        // A combination keeps its working variants; only when none works do
        // the failing ones go in, and they mark the whole program unusable.
        std::vector<ShaderVariantProgram*>& chosen = group.good.empty() ? group.bad : group.good;
        std::vector<ShaderVariantProgram*>& dropped = group.good.empty() ? group.good : group.bad;
        for (ShaderVariantProgram* variant : chosen)
            program->AddVariant(variant, group.mask);
        // Variants that were not chosen never reached AddVariant, so they still belong to this
        // function and are deleted here.
        for (ShaderVariantProgram* variant : dropped)
            ZARVO_DELETE(variant, kMemShader);
    }
    return program;
}
