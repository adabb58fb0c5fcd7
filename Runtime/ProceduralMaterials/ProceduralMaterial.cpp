/*
 * Keeps a procedural material's inputs, settings and texture references, and turns changes to them
 * into requests to SubstanceSystem. A value goes from SetInputValue through the system's queue, or
 * directly when there is no system, to ApplyInputValue, which clamps it and marks the input
 * changed. Generating textures is a separate request, made by RebuildTextures; a clone first gets
 * its own textures there through CloneTextures. Values are applied under
 * SubstanceSystem::GetInputLock, because the worker applies them too. Without a system, rebuild
 * requests do nothing, while values still take effect.
 */
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/Shader.h"

#include <atomic>
#include <cmath>
#include <cstring>

IMPLEMENT_CLASS(ProceduralMaterial)

int SubstanceComponentCount(int internalType)
{
    // Types 0 to 3 hold one to four floats; 4, 8, 9 and 10 hold one to four integers. Any other
    // type gives 0, so the component loops in ClampInputValue and ApplyInputValue leave its
    // scalars alone.
    switch (internalType)
    {
    case 0: case 4: return 1;
    case 1: case 8: return 2;
    case 2: case 9: return 3;
    case 3: case 10: return 4;
    default: return 0;
    }
}

int SubstanceTruncatedInt(float value)
{
    // Converting a float outside the int range is undefined in C++, so the limits are handled
    // before the cast. The negated comparison also catches NaN, which becomes 0.
    if (!(value > -2147483648.0f))
        return value != value ? 0 : INT32_MIN;
    // As a float this limit rounds up to 2147483648, the first value that no longer fits. The
    // largest float below it, 2147483520, still converts exactly.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    return int(value);
}

bool IsSubstanceIntegerType(int internalType)
{
    return internalType == 4 || (internalType >= 8 && internalType <= 10);
}

namespace
{
constexpr int kDefaultCacheSize = 4;
constexpr int kDefaultSize = 9;
constexpr int kDefaultAnimationRate = 42;
constexpr int kDefaultLoadingBehavior = 1;

// The nearest integer, halves up. Adding 0.5 and truncating toward zero
// would move every negative whole number up by one each time it is applied.
int RoundedInt(float value)
{
    // For example 2.5 gives 3, -2.5 gives -2 and -3 stays -3.
    return SubstanceTruncatedInt(std::floor(value + 0.5f));
}
} // namespace

// The two cache sizes start as SetCacheSize(4) would leave them: stored 4, processing 0.
ProceduralMaterial::ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode)
    : Material(label, mode), m_ProcessingCacheSize(0), m_CacheSize(kDefaultCacheSize), m_ResolvedPackage(nullptr),
      m_Width(kDefaultSize),
      m_Height(kDefaultSize), m_GenerateMipmaps(true), m_AnimationUpdateRate(kDefaultAnimationRate),
      m_LastAnimationUpdate(0.0f), m_Flags(0), m_LoadingBehavior(kDefaultLoadingBehavior), m_LoadGeneration(0),
      m_LinkedData(nullptr)
{
    // Stays 0 when the material is created without a system.
    if (SubstanceSystem* system = GetSubstanceSystem())
        m_LoadGeneration = system->GetLoadGeneration();
}

// The order matters: the system lets go of the material first, then the engine handle is released,
// then the textures drop their pointer back to it. Slots can be null where a reference did not
// resolve or ForgetTexture emptied them.
ProceduralMaterial::~ProceduralMaterial()
{
    // The worker takes no object-map lock, so the map lock held by
    // destruction cannot stall it while this waits for its computation.
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->RemoveMaterial(this);
    ReleaseHandle();
    for (ProceduralTexture* texture : m_ResolvedTextures)
        if (texture)
            texture->ForgetSubstanceMaterial(this);
    // This buffer is a raw allocation and needs freeing by hand; the entry's image and record are
    // unique pointers and free themselves.
    for (ImageInputEntry& entry : m_ImageInputs)
        FreeMemory(entry.buffer16, kMemSubstance);
}

template <class TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (transfer.IsVersionAtMost(2))
    {
        // Versions up to 2 stored one size for both sides, so a stored 9 gives width 9 and height
        // 9. Starting from the current width keeps a defined value if the field is absent.
        int maximumSize = m_Width;
        transfer.Transfer(maximumSize, "m_MaximumSize");
        m_Width = m_Height = maximumSize;
    }
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
    }
    // Stored data without the field generates mip maps.
    if (transfer.IsReading())
        m_GenerateMipmaps = true;
    transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
    transfer.Align();
    transfer.Transfer(m_Textures, "m_Textures");
    transfer.Transfer(m_Flags, "m_Flags");
    if (transfer.IsReading())
    {
        // Older data kept the loading behaviour in the flags; a stored
        // "m_LoadingBehavior" below overrides it.
        m_LoadingBehavior = int(m_Flags & kProceduralStoredLoadingBehavior);
        // Stored flags of 0x5 thus become loading behaviour 1 and flags 0x4. The
        // changed-since-cache mark describes a running session and is dropped on load.
        m_Flags &= ~unsigned(kProceduralStoredLoadingBehavior | kProceduralInputsChangedSinceCache);
    }
    else
        m_Flags &= ~unsigned(kProceduralInputsChangedSinceCache);
    transfer.Transfer(m_LoadingBehavior, "m_LoadingBehavior");
    transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
    transfer.Transfer(m_Inputs, "m_Inputs");
    transfer.Transfer(m_PrototypeName, "m_PrototypeName");
    transfer.Align();
    // An empty prototype name falls back to the material's own name.
    if (m_PrototypeName.empty())
        m_PrototypeName = GetName();
    transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
    transfer.Transfer(m_Hash, "m_Hash");
}
IMPLEMENT_OBJECT_SERIALIZE(ProceduralMaterial)

SubstanceInput* ProceduralMaterial::FindInput(const std::string& name)
{
    // A linear search that returns the first match. It takes no lock, and the pointer leads into
    // m_Inputs, so it is valid only until that vector is resized.
    for (SubstanceInput& input : m_Inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

const SubstanceInput* ProceduralMaterial::FindInput(const std::string& name) const
{
    return const_cast<ProceduralMaterial*>(this)->FindInput(name);
}

bool ProceduralMaterial::GetInputBool(const std::string& name) const
{
    const SubstanceInput* input = FindInput(name);
    // The threshold sits halfway between the 0 and 1 that SetInputBool writes; a missing input
    // reads as false.
    return input && input->value.scalar[0] > 0.5f;
}

float ProceduralMaterial::GetInputFloat(const std::string& name) const
{
    const SubstanceInput* input = FindInput(name);
    return input ? input->value.scalar[0] : 0.0f;
}

void ProceduralMaterial::GetInputVector(const std::string& name, float out[4]) const
{
    const SubstanceInput* input = FindInput(name);
    // Copies all four scalars whatever the input's type, so those beyond its component count are
    // not meaningful.
    for (int c = 0; c < 4; ++c)
        out[c] = input ? input->value.scalar[c] : 0.0f;
}

int ProceduralMaterial::GetInputEnum(const std::string& name) const
{
    const SubstanceInput* input = FindInput(name);
    if (!input)
        return -1;
    // Returns the item's position, not its value: with items 1, 4 and 7, a stored 4 gives 1.
    const int value = SubstanceTruncatedInt(input->value.scalar[0]);
    for (size_t i = 0; i < input->enumValues.size(); ++i)
        if (input->enumValues[i].value == value)
            return int(i);
    return -1;
}

// The array must hold four floats even for a scalar input. Unknown names are ignored. Without a
// system, ApplyInputValue takes the same lock again on this thread, so the mutex has to allow its
// holder to lock it twice.
void ProceduralMaterial::SetInputValue(const std::string& name, const float value[4])
{
    Mutex::AutoLock lock(SubstanceSystem::GetInputLock());
    if (!HasInput(name))
        return;
    SubstanceValue queued;
    std::memcpy(queued.scalar, value, sizeof queued.scalar);
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->QueueInputValue(this, name, queued);
    else
        ApplyInputValue(name, queued);
}

void ProceduralMaterial::SetInputFloat(const std::string& name, float value)
{
    const float values[4] = {value, 0.0f, 0.0f, 0.0f};
    SetInputValue(name, values);
}

void ProceduralMaterial::SetInputBool(const std::string& name, bool value)
{
    SetInputFloat(name, value ? 1.0f : 0.0f);
}

// Takes the item's position and queues its value: with items 1, 4 and 7, index 2 sets 7. An index
// out of range changes nothing.
void ProceduralMaterial::SetInputEnum(const std::string& name, int index)
{
    const SubstanceInput* input = FindInput(name);
    if (!input || index < 0 || size_t(index) >= input->enumValues.size())
        return;
    SetInputFloat(name, float(input->enumValues[size_t(index)].value));
}

bool ProceduralMaterial::IsInputCached(const std::string& name) const
{
    const SubstanceInput* input = FindInput(name);
    return input && (input->flags & kSubstanceInputCached);
}

void ProceduralMaterial::SetInputCached(const std::string& name, bool cached)
{
    if (SubstanceInput* input = FindInput(name))
        input->flags = cached ? input->flags | kSubstanceInputCached : input->flags & ~unsigned(kSubstanceInputCached);
}

// The inner block releases the input lock before the system is called, so the request is not made
// while holding it.
void ProceduralMaterial::ClearCache()
{
    {
        Mutex::AutoLock lock(SubstanceSystem::GetInputLock());
        for (SubstanceInput& input : m_Inputs)
            input.flags &= ~unsigned(kSubstanceInputCached);
    }
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->RequestRebuildAndIdle(this);
}

void ProceduralMaterial::ClampInputValue(const SubstanceInput& input, SubstanceValue& value)
{
    // A match leaves the scalar as given, fraction included: with items 1, 4 and 7, 4.9 is
    // accepted as 4, and GetInputEnum truncates it the same way. A value without an item, such as
    // 5, becomes the first item's, here 1.
    if (input.type == kSubstanceInputKindEnum && !input.enumValues.empty())
    {
        const int chosen = SubstanceTruncatedInt(value.scalar[0]);
        for (const SubstanceEnumItem& item : input.enumValues)
            if (item.value == chosen)
                return;
        value.scalar[0] = float(input.enumValues.front().value);
        return;
    }
    const int n = SubstanceComponentCount(input.internalType);
    const bool integer = IsSubstanceIntegerType(input.internalType);
    for (int c = 0; c < n; ++c)
    {
        float& component = value.scalar[c];
        // Integer inputs are rounded even without the clamp flag, and rounded before clamping:
        // with a range of 0 to 5, 7.6 becomes 8 and then 5.
        if (integer)
        {
            int rounded = RoundedInt(component);
            if (input.flags & kSubstanceInputClamp)
            {
                const int low = SubstanceTruncatedInt(input.minimum), high = SubstanceTruncatedInt(input.maximum);
                rounded = rounded < low ? low : (rounded < high ? rounded : high);
            }
            component = float(rounded);
        }
        else if (input.flags & kSubstanceInputClamp)
            component = component < input.minimum ? input.minimum : (component > input.maximum ? input.maximum : component);
    }
}

// Behaviours 4 and 5 use the disk cache, so for them the material also records that its inputs no
// longer match what was cached.
void ProceduralMaterial::MarkChanged(SubstanceInput& input)
{
    input.flags |= kSubstanceInputChanged;
    if (m_LoadingBehavior == 4 || m_LoadingBehavior == 5)
        AddFlags(kProceduralInputsChangedSinceCache);
}

void ProceduralMaterial::ApplyInputValue(const std::string& name, const SubstanceValue& given)
{
    Mutex::AutoLock lock(SubstanceSystem::GetInputLock());
    SubstanceInput* input = FindInput(name);
    if (!input)
        return;
    // Clamping works on a copy and comes before the comparison, so a value beyond the range does
    // not count as a change when the input already sits at its limit.
    SubstanceValue value = given;
    ClampInputValue(*input, value);
    if (input->type == kSubstanceInputKindTexture)
    {
        input->value.texture = value.texture;
        MarkChanged(*input);
    }
    else
    {
        // Only the components of the input's type are compared and copied; the remaining scalars
        // keep their old content.
        const int n = SubstanceComponentCount(input->internalType);
        bool differs = false;
        for (int c = 0; c < n; ++c)
            differs = differs || input->value.scalar[c] != value.scalar[c];
        if (differs)
        {
            std::memcpy(input->value.scalar, value.scalar, sizeof(float) * size_t(n));
            MarkChanged(*input);
        }
    }
    // Size and seed fixed in the link need a new link. A material with a
    // handle applies values on the worker, which relinks it there; one
    // without links with the new values when it is first queued.
    if ((GetFlags() & kProceduralFixedSizeAndSeed) && (name == "$outputsize" || name == "$randomseed"))
    {
        // Cleared before linking again, so the new link no longer treats size and seed as fixed
        // and later changes to them skip this branch.
        ClearFlags(kProceduralFixedSizeAndSeed);
        if (GetLinkedData())
        {
            ReleaseHandle();
            PackSubstances({this});
        }
    }
}

void ProceduralMaterial::SetCacheSize(int size)
{
    m_CacheSize = size;
    // Sizes 0, 1, 2 and 3 map to 1, 2, 3 and 3, and anything else to 0. As 2 and 3 coincide, the
    // size that was set can only be read back through GetStoredCacheSize.
    m_ProcessingCacheSize = size == 0 ? 1 : size == 1 ? 2 : (size == 2 || size == 3) ? 3 : 0;
}

// The clone test comes first because CloneTextures clears that flag and queues the material
// itself; later calls take the ordinary path. With behaviour 3, nothing is generated while
// playing.
void ProceduralMaterial::RebuildTextures()
{
    if (GetFlags() & kProceduralClone)
    {
        CloneTextures();
        return;
    }
    if (IsApplicationPlaying() && m_LoadingBehavior == 3)
        return;
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->RequestRebuild(this);
}

bool ProceduralMaterial::RebuildTexturesImmediately()
{
    RebuildTextures();
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->WaitForMaterial(this);
    return false;
}

bool ProceduralMaterial::IsProcessing() const
{
    SubstanceSystem* system = GetSubstanceSystem();
    // The cast is there because IsBusy takes a non-const pointer.
    return system && system->IsBusy(const_cast<ProceduralMaterial*>(this));
}

void ProceduralMaterial::ClearRebuildQueue()
{
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->ClearRebuildQueue();
}

int ProceduralMaterial::GetProcessorUsage()
{
    SubstanceSystem* system = GetSubstanceSystem();
    return system ? system->GetProcessorUsage() : 1;
}

void ProceduralMaterial::SetProcessorUsage(int usage)
{
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->SetProcessorUsage(usage);
}

void ProceduralMaterial::ForgetTexture(ProceduralTexture* texture)
{
    // The slot is emptied rather than erased, which keeps this list aligned with m_Textures, and
    // the loop runs on so that a texture listed twice leaves no dangling pointer.
    for (ProceduralTexture*& resolved : m_ResolvedTextures)
        if (resolved == texture)
        {
            resolved = nullptr;
            AddFlags(kProceduralCannotGenerate);
        }
}

void ProceduralMaterial::UpdateAnimation(float time)
{
    if (m_AnimationUpdateRate <= 0)
        return;
    // The rate is in milliseconds and time in seconds: at rate 42 and a last update at 10.0, the
    // next comes after 10.042. Without the first test, a clock that was set back would stop the
    // animation until it caught up.
    if (time < m_LastAnimationUpdate || time > m_LastAnimationUpdate + float(m_AnimationUpdateRate) / 1000.0f)
    {
        m_LastAnimationUpdate = time;
        // The value is set before the rebuild is asked for, so that this rebuild uses the new
        // time.
        SetInputFloat("$time", time);
        RebuildTextures();
    }
}

void ProceduralMaterial::CloneTextures()
{
    // Cleared before the early return as well, so a material with behaviour 3 that keeps its
    // source's textures is not treated as a fresh clone again.
    ClearFlags(kProceduralClone);
    if (IsApplicationPlaying() && m_LoadingBehavior == 3)
        return;
    for (PPtr<ProceduralTexture>& reference : m_Textures)
    {
        // An empty reference stays empty, which keeps the number and order of the textures.
        ProceduralTexture* source = reference;
        ProceduralTexture* copy = source ? source->Clone(this) : nullptr;
        reference = copy;
    }
    for (SubstanceInput& input : m_Inputs)
        input.flags |= kSubstanceInputPushNext;
    // Has to follow the loop above: the resolved pointers would otherwise still lead to the
    // source's textures.
    ResolveReferences();
    // The flag is set before the material joins the load queue, so it is already in place when the
    // queue is processed.
    if (m_LoadingBehavior == 0 || m_LoadingBehavior == 5)
        AddFlags(kProceduralRebuildRequested);
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->AddToLoadQueue(this);
}

void ProceduralMaterial::ReloadAll(bool unload, bool reload)
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    if (Object::FindAllDerivedObjectPointers(ClassID(ProceduralMaterial), &materials, true) == 0)
        return;
    SubstanceSystem* system = GetSubstanceSystem();
    // Running generation is waited for first, since the loop below resets and unloads the
    // textures.
    if (system)
        system->WaitForGeneration(nullptr);
    for (Object* object : materials)
    {
        auto* material = static_cast<ProceduralMaterial*>(object);
        bool regenerate = false;
        for (const PPtr<ProceduralTexture>& reference : material->m_Textures)
        {
            ProceduralTexture* texture = reference;
            if (!texture)
                continue;
            const int state = texture->GetUploadState();
            if (state == ProceduralTexture::kGeneratedUploaded || state == ProceduralTexture::kBakedUploaded)
            {
                texture->ResetGenerated();
                // Only noted here, so the material is rebuilt once after the loop, however many of
                // its textures were reset.
                regenerate = regenerate || reload;
            }
            // Textures of behaviour 3 are unloaded and uploaded directly, in that order. Others
            // are unloaded here only when no reload was asked for; with a reload, the rebuild
            // below replaces their content.
            if (material->m_LoadingBehavior == 3 || (unload && !reload))
            {
                if (unload)
                    texture->UnloadFromGfxDevice(false);
                if (reload)
                    texture->UploadToGfxDevice();
            }
        }
        if (!regenerate)
            continue;
        if (material->GetFlags() & kProceduralClone)
            material->CloneTextures();
        else if (!(IsApplicationPlaying() && material->m_LoadingBehavior == 3))
            material->RebuildTextures();
    }
    // Waits again, this time for the rebuilds requested in the loop.
    if (system)
        system->WaitForGeneration(nullptr);
}
