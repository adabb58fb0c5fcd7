#pragma once
// The GPU program of one stage of a pass: a compiled variant per keyword
// combination the shader was compiled for, and the choice of the variant
// that serves the keywords enabled at draw time.
//
//   PassProgram* program = BuildPassProgram(parsed->subPrograms, 1, -1, messages, pass->usedProperties);
//   pass->programChannels |= pass->AttachProgram(1, program);
//   program->Release();
//   ShaderVariantProgram* variant = program->FindVariant(keywords.GetMask());   // memoised per keyword set
//
// Built and queried on the main thread; the reference count is atomic.

#include "Runtime/GraphicsDevice/GpuSubProgram.h"

#include <atomic>
#include <cstdint>
#include <vector>

class GpuProgram;
class ProgramParameterLayout;
class ShaderCompileMessages;
struct ParserSubProgram;
struct UsedProperties;

// One compiled variant: the device's record of it, which the variant owns.
class ShaderVariantProgram : public GpuSubProgram
{
public:
    ShaderVariantProgram() = default;
    // Destroys the GPU program through the device and frees the layouts (a shared one once).
    ~ShaderVariantProgram();
};

// Memo of variant choices: open addressing with quadratic probing over a
// power-of-two table of at least 32 buckets that grows before it is half full.
class VariantCache
{
public:
    VariantCache();
    ~VariantCache();
    VariantCache(const VariantCache&) = delete;
    VariantCache& operator=(const VariantCache&) = delete;

    // True and the stored variant (possibly null) when the key is known.
    bool Find(uint64_t key, ShaderVariantProgram** outVariant) const;
    void Insert(uint64_t key, ShaderVariantProgram* variant);
    int GetCount() const { return m_Count; }
    int GetBucketCount() const { return m_BucketCount; }

private:
    struct Bucket
    {
        uint64_t key;
        ShaderVariantProgram* variant;
    };
    static constexpr uint64_t kEmptyKey = ~uint64_t(0);

    void Rehash(int bucketCount);
    int Probe(uint64_t key) const;

    Bucket* m_Buckets = nullptr;
    int m_BucketCount = 0;
    int m_Count = 0;
    // The all-ones set would read as an empty bucket, so it has a slot of its own.
    bool m_HasAllOnes = false;
    ShaderVariantProgram* m_AllOnesVariant = nullptr;
};

class PassProgram
{
public:
    PassProgram(int stage, int gpuProgramID);
    PassProgram(const PassProgram&) = delete;
    PassProgram& operator=(const PassProgram&) = delete;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys the variants.
    void Release();

    // Keeps the variant when its GPU program works (any variant on the null
    // device); otherwise marks the program failed and destroys the variant.
    void AddVariant(ShaderVariantProgram* variant, uint64_t keywordMask);
    bool IsUsable() const { return (variantsOffered || gpuProgramID != -1) && !variantFailed; }
    // The variant for the enabled keywords, memoised; null when none.
    ShaderVariantProgram* FindVariant(uint64_t keywords);
    // Highest popcount(R & M) - 16 popcount(M & ~R); the first among equals.
    ShaderVariantProgram* FindBestVariant(uint64_t keywords) const;
    void ComputeHasShadowVariants();
    // Union of the variants' bound source channels (after ComputeHasShadowVariants).
    uint32_t GetChannelFlags();

    std::vector<ShaderVariantProgram*> variants;
    std::vector<uint64_t> variantKeywords;
    VariantCache variantCache;
    int gpuProgramID;
    int stage;
    bool variantsOffered = false;
    bool variantFailed = false;
    bool hasShadowVariants = false;

    // Only the last Release destroys a program.
    ~PassProgram();

private:
    std::atomic<int> m_RefCount{1};
};

// A variant from one compiled sub-program: its device program, layout,
// channel binding and parameters. The device's messages replace messages'
// contents; the properties its values read enter usedProperties.
ShaderVariantProgram* CreateShaderVariant(const ParserSubProgram& record, ShaderCompileMessages& messages,
                                          UsedProperties& usedProperties);
// The program of one stage from its compiled sub-programs: per keyword
// combination the working variants, or the failing ones when none works.
PassProgram* BuildPassProgram(const std::vector<ParserSubProgram*>& subPrograms, int stage, int gpuProgramID,
                              ShaderCompileMessages& messages, UsedProperties& usedProperties);
