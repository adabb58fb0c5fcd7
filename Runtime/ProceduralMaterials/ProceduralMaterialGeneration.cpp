// Linking batches of materials into one engine handle, the channel shuffle of
// each texture's output, and one computation: changed inputs and the outputs
// they alter are pushed, the handle computes, finished outputs arrive through
// the system's output callback. Runs on "ZarvoSubstanceThread".

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
// The material whose UIDs the linker's renumbering updates (the link lock is held).
ProceduralMaterial* s_LinkingMaterial = nullptr;

// PackSubstances writes these two inputs into the link as constants, so the linked data need not
// list them. This test lets it accept them as missing and makes PushInputs pass over them. The
// names must match those in the constant step of PackSubstances.
bool IsFixedInLink(const ProceduralMaterial& material, const SubstanceInput& input)
{
    return (material.GetFlags() & kProceduralFixedSizeAndSeed) &&
           (input.name == "$outputsize" || input.name == "$randomseed");
}

// Asks for at least one byte, aligned to 32, and returns null when memory runs out, so each caller
// has to test the result.
void* AllocateSubstance(size_t bytes)
{
    return AllocateMemory(bytes ? bytes : 1, 32, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                          __LINE__);
}

// StartComputation turns back at this flag, which is how materials of a failed link are kept from
// computing.
void MarkAll(const std::vector<ProceduralMaterial*>& materials)
{
    for (ProceduralMaterial* material : materials)
        material->AddFlags(kProceduralCannotGenerate);
}

// Releases the handle before the context it was made from, on each way out. Both start as null, so
// after an init that failed half way just the part that exists is released. The bytes a link
// returns belong to the linker and must be used or copied while this object lives.
struct LinkerScope
{
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* handle = nullptr;
    ~LinkerScope()
    {
        if (handle)
            substanceLinkerHandleRelease(handle);
        if (context)
            substanceLinkerContextRelease(context);
    }
};

// Older data stores no input UIDs: a throwaway link of the package lists them.
bool LearnInputIdentifiers(ProceduralMaterial& material, SubstanceArchive& archive, SubstanceContext* context)
{
    // This linker has its own context without the collision callback, so the throwaway link does
    // not touch the linked UIDs of the material being packed.
    LinkerScope linker;
    const void* data = nullptr;
    size_t size = 0;
    if (substanceLinkerContextInit(&linker.context, kSubstanceLinkerVersion, 19) != 0 ||
        substanceLinkerHandleInit(&linker.handle, linker.context) != 0 ||
        substanceLinkerHandlePushAssemblyMemory(linker.handle, archive.GetPackageData(), archive.GetPackageSize()) != 0 ||
        substanceLinkerHandleLink(linker.handle, &data, &size) != 0)
    {
        ErrorStringObject("Failed to initialize substance linker", material.GetInstanceID());
        return false;
    }
    SubstanceHandle* handle = nullptr;
    if (substanceHandleInit(&handle, context, data, size, nullptr) == 0)
    {
        // The stored internalIndex is used here and counts within this package alone.
        // PackSubstances later replaces it with an index into the whole link, so the identifiers
        // must be learned before that.
        for (SubstanceInput& input : material.GetInputs())
        {
            SubstanceInputDesc description;
            if (substanceHandleGetInputDesc(handle, input.internalIndex, &description) == 0)
                input.internalIdentifier = description.inputId;
        }
        // The engine handle was built on the linker's bytes, so it goes before the linker does.
        substanceHandleRelease(handle);
    }
    return true;
}
} // namespace

// Records the new UID the linker gives an input (kind 1) or output (kind 0) of the package being
// pushed. Just the linked identifiers change, since the package's own are what the old UID is
// compared with. The engine passes no material, so it comes from s_LinkingMaterial, and while that
// is null the call does nothing.
void ProceduralMaterial::OnLinkerUIDChanged(SubstanceLinkerHandle*, unsigned kind, unsigned oldUID, unsigned newUID)
{
    ProceduralMaterial* material = s_LinkingMaterial;
    if (!material)
        return;
    if (kind == 1)
    {
        for (SubstanceInput& input : material->m_Inputs)
            if (input.internalIdentifier == oldUID)
            {
                input.linkedIdentifier = newUID;
                break;
            }
    }
    else if (kind == 0)
    {
        // There is no break in this loop: one output can be a texture of its own and also the
        // alpha source of several others, and each of these references has to follow the new UID.
        for (ProceduralTexture* texture : material->m_ResolvedTextures)
        {
            if (!texture)
                continue;
            if (uint32_t(texture->GetSubstanceTextureUID() >> 32) == oldUID)
                texture->SetLinkedUID(newUID);
            if (uint32_t(texture->GetAlphaSourceUID() >> 32) == oldUID)
                texture->SetAlphaSourceLinkedUID(newUID);
        }
    }
}

// Fills in the upper, package half of an alpha source UID that is still 0, from the first texture
// of the wanted output type. The lower half is kept: with source package 9, 0x0000000000000005
// becomes 0x0000000900000005. Without a match it stays 0, and ShuffleOutputs then falls back on
// the output's own alpha.
void ProceduralMaterial::FixAlphaSourceUIDs()
{
    for (ProceduralTexture* texture : m_ResolvedTextures)
    {
        if (!texture || texture->GetAlphaSource() == 0 || (texture->GetAlphaSourceUID() >> 32) != 0)
            continue;
        for (ProceduralTexture* source : m_ResolvedTextures)
            if (source && source->GetOutputType() == texture->GetAlphaSource())
            {
                const UInt64 packageUID = source->GetSubstanceTextureUID() >> 32;
                texture->SetAlphaSourceUID((packageUID << 32) | (texture->GetAlphaSourceUID() & 0xFFFFFFFFull));
                break;
            }
    }
}

// Adds one output per texture to the link, which gathers four channels from the texture's own
// output and perhaps its alpha source, and makes it the texture's linked UID. The linked UIDs must
// be final before the call. Returns 0 or the first engine error; textures handled before the error
// keep their new UIDs, so the caller drops the whole material.
unsigned ShuffleOutputs(SubstanceLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                        std::vector<SubstanceInput>& inputs)
{
    struct Channel
    {
        uint32_t uid;
        uint32_t channel;
        float from;
        float to;
    };
    struct Shuffle
    {
        Channel channels[4];
        uint32_t ranges;
    };
    // Four channels of four 4-byte fields and the 4-byte ranges make 68, which leaves no room for
    // padding.
    static_assert(sizeof(Shuffle) == 68, "the engine reads a 68-byte shuffle description");
    for (ProceduralTexture* texture : textures)
    {
        if (!texture)
            continue;
        const uint32_t own = uint32_t(texture->GetSubstanceTextureUID());
        // SetLinkedUID below replaces this UID, so it is kept first; the selection in
        // PackSubstances goes by the kept one.
        texture->SetPreShuffleUID(own);
        Channel red{own, 0, 0, 1}, green{own, 1, 0, 1}, blue{own, 2, 0, 1}, alpha{own, 3, 0, 1};
        uint32_t ranges = 0;
        // Both special values read channel 1 with its range turned round, from 1 to 0: value 4 for
        // green alone, value 3 for red, green and blue, with channel 0 as alpha. They are the
        // cases that set ranges to 1, and neither takes its alpha from another output.
        const int usage = texture->GetLightmapFormat();
        if (usage == 4)
        {
            green = {own, 1, 1, 0};
            ranges = 1;
        }
        else if (usage == 3)
        {
            red = green = blue = {own, 1, 1, 0};
            alpha = {own, 0, 0, 1};
            ranges = 1;
        }
        else
        {
            const uint32_t alphaUID = uint32_t(texture->GetAlphaSourceUID());
            // A grey alpha source gives its first channel; without a source the
            // output keeps its own alpha rather than taking its red.
            const bool fromSource = texture->GetAlphaSource() != 0 && alphaUID != 0;
            alpha = {fromSource ? alphaUID : own, fromSource && texture->GetAlphaSourceIsGrayscale() ? 0u : 3u, 0, 1};
        }
        Shuffle shuffle;
        std::memset(&shuffle, 0, sizeof shuffle);
        // The entries stand in the order of the pixel's channels, so ARGB32 moves alpha to the
        // front and each colour one place back.
        const bool argb = texture->GetTextureFormat() == kTexFormatARGB32;
        const Channel ordered[4] = {argb ? alpha : red, argb ? red : green, argb ? green : blue, argb ? blue : alpha};
        std::memcpy(shuffle.channels, ordered, sizeof ordered);
        shuffle.ranges = ranges;
        unsigned format;
        switch (texture->GetTextureFormat())
        {
        case kTexFormatDXT1: format = 1; break;
        case kTexFormatDXT5: format = 17; break;
        case 32: case 33: format = 7; break;
        case 34: format = 11; break;
        default: format = 0; break;
        }
        unsigned created = 0;
        // A negative mip request is raised to 0 before the conversion, as -1 would turn into
        // 4294967295.
        const unsigned result = substanceLinkerHandleCreateOutputCompShuffle(
            linker, &created, format, unsigned(std::max(0, texture->GetRequestedMipmaps())), 2, &shuffle);
        if (result != 0)
            return result;
        texture->SetLinkedUID(created);
        if (texture->GetAlphaSource() != 0)
        {
            const unsigned alphaPackage = unsigned(texture->GetAlphaSourceUID() >> 32);
            const unsigned package = unsigned(texture->GetSubstanceTextureUID() >> 32);
            // An input that alters the alpha source alters this texture too. If output 9 takes its
            // alpha from output 7, an input that lists 7 now lists 9 as well; otherwise
            // PushOutputs would leave 9 out and its alpha would go stale.
            for (SubstanceInput& input : inputs)
                if (input.alteredTexturesUID.count(alphaPackage))
                    input.alteredTexturesUID.insert(package);
        }
    }
    return 0;
}

// Links a batch into one block of data with one engine handle, shared by reference count. A
// material that fails a step of its own is flagged kProceduralCannotGenerate and left out while
// the others go on. A failure of the link as a whole flags all that are still in it.
void PackSubstances(const std::vector<ProceduralMaterial*>& batch)
{
    if (batch.empty())
        return;
    SubstanceSystem* system = GetSubstanceSystem();
    if (!system)
        return;
    // Held to the end, because s_LinkingMaterial and the link state of the archives are shared
    // between batches.
    Mutex::AutoLock link(system->GetLinkLock());
    LinkerScope linker;
    if (substanceLinkerContextInit(&linker.context, kSubstanceLinkerVersion, 19) != 0 ||
        substanceLinkerContextSetCallback(linker.context, Substance_LinkerCallback_UIDCollision,
                                          reinterpret_cast<SubstanceCallback>(&ProceduralMaterial::OnLinkerUIDChanged)) !=
            0 ||
        substanceLinkerHandleInit(&linker.handle, linker.context) != 0)
    {
        ErrorString("Failed to initialize substance linker");
        MarkAll(batch);
        return;
    }
    std::vector<ProceduralMaterial*> linked;
    for (ProceduralMaterial* material : batch)
    {
        SubstanceArchive* archive = material->GetResolvedPackage();
        // Baked materials need no package, but linking does.
        if (!archive)
            material->AddFlags(kProceduralCannotGenerate);
        if (material->GetFlags() & kProceduralCannotGenerate)
            continue;
        // Set before the package is pushed, since the collision callback finds its material
        // through it.
        s_LinkingMaterial = material;
        // Linked UIDs start out equal to the package UIDs. The push below may renumber them
        // through the callback, so this has to come first or it would undo the new numbers. The
        // same holds for the inputs and alpha sources that follow.
        for (ProceduralTexture* texture : material->GetResolvedTextures())
            if (texture)
                texture->SetLinkedUID(uint32_t(texture->GetSubstanceTextureUID() >> 32));
        std::vector<SubstanceInput>& inputs = material->GetInputs();
        // The first input speaks for the whole list: an identifier of 0 there means that the data
        // stores none.
        if (!inputs.empty() && inputs.front().internalIdentifier == 0 &&
            !LearnInputIdentifiers(*material, *archive, system->GetContext()))
        {
            material->AddFlags(kProceduralCannotGenerate);
            continue;
        }
        for (SubstanceInput& input : inputs)
            input.linkedIdentifier = input.internalIdentifier;
        for (ProceduralTexture* texture : material->GetResolvedTextures())
            if (texture)
                texture->SetAlphaSourceLinkedUID(uint32_t(texture->GetAlphaSourceUID() >> 32));
        // A package goes in for the first material that uses it and again for
        // the second of one prototype, whose outputs need their own UIDs.
        const bool push = !archive->IsPushed() ||
                          archive->GetLinkedPrototypeNames().count(material->GetPrototypeName()) == 1;
        if (push)
        {
            if (substanceLinkerHandlePushAssemblyMemory(linker.handle, archive->GetPackageData(),
                                                        archive->GetPackageSize()) != 0)
            {
                ErrorStringObject("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)",
                                  material->GetInstanceID());
                material->AddFlags(kProceduralCannotGenerate);
                continue;
            }
            archive->SetPushed(true);
        }
        // Inserted after the test above, so the first material of a prototype finds a count of 0
        // and does not push again a package that another prototype has brought in.
        archive->GetLinkedPrototypeNames().insert(material->GetPrototypeName());
        const unsigned shuffled = ShuffleOutputs(linker.handle, material->GetResolvedTextures(), inputs);
        if (shuffled != 0)
        {
            char text[96];
            std::snprintf(text, sizeof text, "Failed to pack substance (ShuffleOutputs, %d)", int(shuffled));
            ErrorStringObject(text, material->GetInstanceID());
            material->AddFlags(kProceduralCannotGenerate);
            continue;
        }
        if (material->GetFlags() & kProceduralFixedSizeAndSeed)
            for (SubstanceInput& input : inputs)
            {
                if (input.name != "$outputsize" && input.name != "$randomseed")
                    continue;
                // The engine takes both constants as integers. They are set by linked UID, which
                // is settled once the push is over.
                const int32_t values[4] = {SubstanceTruncatedInt(input.value.scalar[0]),
                                           SubstanceTruncatedInt(input.value.scalar[1]),
                                           SubstanceTruncatedInt(input.value.scalar[2]),
                                           SubstanceTruncatedInt(input.value.scalar[3])};
                if (substanceLinkerHandleSetConstantInput(linker.handle, input.linkedIdentifier, values) != 0)
                    break;
            }
        linked.push_back(material);
    }
    s_LinkingMaterial = nullptr;
    // The pushed mark and the prototype names hold for this linker handle alone. Each way out from
    // here on has to run this, or the next batch would take a package for pushed and leave it out
    // of its own link.
    auto resetArchives = [&] {
        for (ProceduralMaterial* material : batch)
            if (SubstanceArchive* archive = material->GetResolvedPackage())
                archive->ResetLinkState();
    };
    if (!linked.empty())
    {
        // With everything deselected first, outputs of materials that dropped out above stay out
        // of the link unless a remaining material asks for them.
        if (substanceLinkerHandleSelectOutputs(linker.handle, Substance_Linker_Select_UnselectAll, 0) != 0)
        {
            ErrorString("Failed to pack substances (substanceLinkerHandleSelectOutputs)");
            MarkAll(linked);
            resetArchives();
            return;
        }
        // Runs backwards because a failing material is erased inside the loop. With three
        // materials, erasing index 1 moves index 2 down, but that one has been handled, and the
        // loop goes on at 0.
        for (size_t i = linked.size(); i-- > 0;)
        {
            ProceduralMaterial* material = linked[i];
            for (ProceduralTexture* texture : material->GetResolvedTextures())
            {
                if (!texture)
                    continue;
                const unsigned result = substanceLinkerHandleSelectOutputs(linker.handle, Substance_Linker_Select_Select,
                                                                           texture->GetPreShuffleUID());
                if (result != 0)
                {
                    char text[96];
                    std::snprintf(text, sizeof text, "Failed to pack substance (Substance_Linker_Select_Select, %d)",
                                  int(result));
                    ErrorStringObject(text, material->GetInstanceID());
                    material->AddFlags(kProceduralCannotGenerate);
                    linked.erase(linked.begin() + long(i));
                    break;
                }
            }
        }
    }
    if (linked.empty())
    {
        resetArchives();
        return;
    }
    auto* block = static_cast<LinkedSubstanceData*>(AllocateSubstance(sizeof(LinkedSubstanceData)));
    if (!block)
    {
        ErrorString("Could not allocate memory for Substance data (PackSubstances)");
        MarkAll(linked);
        resetArchives();
        return;
    }
    // The memory is raw, so the block is constructed in place and later taken down by an explicit
    // destructor call followed by FreeMemory.
    new (block) LinkedSubstanceData();
    ProceduralMaterial* first = linked.front();
    // Stored data is reused just for a batch of one, since a link of several materials also holds
    // the inputs and outputs of the others. When it applies, the link step is skipped.
    const bool shared = linked.size() == 1 && (first->GetFlags() & kProceduralSharedLinkedData) &&
                        first->GetResolvedPackage()->HasLinkedData(first->GetPrototypeName());
    // Takes down the block but not the data it points to, which has to be freed before the call if
    // the block owns it.
    auto fail = [&](const char* message, int instanceID) {
        ErrorStringObject(message, instanceID);
        MarkAll(linked);
        block->~LinkedSubstanceData();
        FreeMemory(block, kMemSubstance);
        resetArchives();
    };
    if (shared)
    {
        SubstanceArchive* archive = first->GetResolvedPackage();
        block->data = const_cast<UInt8*>(archive->GetLinkedData(first->GetPrototypeName()));
        block->size = archive->GetLinkedDataSize(first->GetPrototypeName());
        // The bytes stay with the package, and this mark keeps them from being freed with the
        // block.
        block->packageOwned = true;
    }
    else
    {
        const void* data = nullptr;
        size_t size = 0;
        if (substanceLinkerHandleLink(linker.handle, &data, &size) != 0)
        {
            fail("Failed to pack substances (substanceLinkerHandleLink)", first->GetInstanceID());
            return;
        }
        SubstanceArchive* archive = first->GetResolvedPackage();
        // The linked bytes go away with the linker on return, but the engine handle needs them
        // longer. They are therefore stored in the package or, failing that, copied into memory of
        // the block's own.
        if (linked.size() == 1 && (first->GetFlags() & kProceduralSharedLinkedData) &&
            archive->SaveLinkedData(first->GetPrototypeName(), data, size))
        {
            block->data = const_cast<UInt8*>(archive->GetLinkedData(first->GetPrototypeName()));
            block->size = size;
            block->packageOwned = true;
        }
        else
        {
            if (linked.size() == 1 && (first->GetFlags() & kProceduralSharedLinkedData))
                WarningString((std::string("Failed to save SBSBIN data for material ") + first->GetName()).c_str());
            block->data = static_cast<UInt8*>(AllocateSubstance(size));
            if (!block->data)
            {
                fail("Could not allocate memory for Substance linked data", first->GetInstanceID());
                return;
            }
            std::memcpy(block->data, data, size);
            block->size = size;
        }
    }
    resetArchives();
    if (substanceHandleInit(&block->handle, system->GetContext(), block->data, block->size, nullptr) != 0)
    {
        block->handle = nullptr;
        // Has to come before fail, which frees the block that holds this pointer.
        if (!block->packageOwned)
            FreeMemory(block->data, kMemSubstance);
        fail("Failed to pack substances (substanceHandleInit)", first->GetInstanceID());
        return;
    }
    for (ProceduralMaterial* material : linked)
    {
        bool missing = false;
        for (SubstanceInput& input : material->GetInputs())
        {
            int index = -1;
            SubstanceInputDesc description;
            // Finds the input's place in the combined link by its linked UID. The walk ends at the
            // first index the engine refuses.
            for (unsigned i = 0; substanceHandleGetInputDesc(block->handle, i, &description) == 0; ++i)
                if (description.inputId == input.linkedIdentifier)
                {
                    index = int(i);
                    break;
                }
            // A fixed input that was not found gets 4294967295 here, which is not used as an index
            // because PushInputs skips such inputs first. Any other input that is missing drops
            // the material below.
            input.internalIndex = unsigned(index);
            if (index == -1 && !IsFixedInLink(*material, input))
                missing = true;
        }
        if (missing)
        {
            ErrorStringObject("Failed to pack substances (SubstanceInputDesc)", material->GetInstanceID());
            material->AddFlags(kProceduralCannotGenerate);
            continue;
        }
        material->SetLinkedData(block);
        // One reference for each material that takes the block, given back in ReleaseHandle. Three
        // materials leave a count of 3.
        ++block->refCount;
    }
    // No material took the block, so no ReleaseHandle will come for it and it is taken down here,
    // the handle before the data it was built on.
    if (block->refCount == 0)
    {
        substanceHandleRelease(block->handle);
        if (!block->packageOwned)
            FreeMemory(block->data, kMemSubstance);
        block->~LinkedSubstanceData();
        FreeMemory(block, kMemSubstance);
    }
}

// Gives back this material's reference; the last one takes the handle and the block down. The
// exchange leaves null behind at once, so a second call finds nothing to release.
void ProceduralMaterial::ReleaseHandle()
{
    LinkedSubstanceData* block = m_LinkedData.exchange(nullptr);
    if (!block)
        return;
    if (block->refCount <= 1)
    {
        if (block->handle)
            substanceHandleRelease(block->handle);
        if (!block->packageOwned && !(GetFlags() & kProceduralSharedLinkedData))
            FreeMemory(block->data, kMemSubstance);
        block->~LinkedSubstanceData();
        FreeMemory(block, kMemSubstance);
    }
    else
        --block->refCount;
    // A new handle knows nothing of the values pushed to the old one, so each input is marked to
    // be sent again even if it does not change.
    for (SubstanceInput& input : m_Inputs)
        input.flags |= kSubstanceInputPushNext;
}

// Runs twice per computation. The pass without hint sends the values of marked inputs and collects
// the package UIDs of the outputs they alter. The hint pass sends no values; it reports through
// changed that there were marks, and clears them. The first pass must leave the marks in place,
// because the second finds its inputs by them.
void ProceduralMaterial::PushInputs(bool& changed, bool hint, std::set<unsigned>& altered)
{
    LinkedSubstanceData* linked = GetLinkedData();
    SubstanceHandle* handle = linked ? linked->handle : nullptr;
    if (!handle)
        return;
    Mutex::AutoLock lock(SubstanceSystem::GetInputLock());
    size_t k = 0;
    for (SubstanceInput& input : m_Inputs)
    {
        // m_ImageInputs has one entry per input of type 5, in the same order, so the count moves
        // on before any input is skipped. For the types 5, 0, 5 the third input takes entry 1 even
        // when the first is unchanged.
        const size_t imageIndex = k;
        if (input.internalType == 5)
            ++k;
        if (IsFixedInLink(*this, input))
            continue;
        if (hint)
        {
            // An input with kSubstanceInputCached is hinted even when its value did not change,
            // and that flag stays set here; just the changed mark is cleared.
            if (input.flags & (kSubstanceInputChanged | kSubstanceInputCached))
            {
                if (!(input.flags & kSubstanceInputNeverHint) &&
                    substanceHandlePushSetInput(handle, Substance_Push_Hint, input.internalIndex, unsigned(input.internalType),
                                                nullptr, 0) != 0)
                    ErrorStringObject("Failed to apply substance input as hint", GetInstanceID());
                changed = true;
                input.flags &= ~unsigned(kSubstanceInputChanged);
            }
            if (input.flags & kSubstanceInputPushNext)
            {
                changed = true;
                input.flags &= ~unsigned(kSubstanceInputPushNext);
            }
            continue;
        }
        if (!(input.flags & (kSubstanceInputChanged | kSubstanceInputPushNext)))
            continue;
        unsigned result = 0;
        bool pushed = true;
        if (IsSubstanceIntegerType(input.internalType))
        {
            // Values are held as floats, but the engine reads these types as 32-bit integers and
            // would otherwise take the bit patterns of the floats for numbers.
            int32_t values[4];
            for (int c = 0; c < 4; ++c)
                values[c] = SubstanceTruncatedInt(input.value.scalar[c]);
            result = substanceHandlePushSetInput(handle, 0, input.internalIndex, unsigned(input.internalType), values, 0);
        }
        else if (input.internalType >= 0 && input.internalType <= 3)
            result = substanceHandlePushSetInput(handle, 0, input.internalIndex, unsigned(input.internalType),
                                                 input.value.scalar, 0);
        else if (input.internalType == 5)
        {
            if (imageIndex >= m_ImageInputs.size())
            {
                ErrorStringObject("failed to apply substance input image", GetInstanceID());
                pushed = false;
            }
            else
                result = substanceHandlePushSetInput(handle, 0, input.internalIndex, 5u,
                                                     m_ImageInputs[imageIndex].record.get(), 0);
        }
        else
        {
            ErrorStringObject("unsupported substance input type", GetInstanceID());
            pushed = false;
        }
        if (pushed && result != 0)
            ErrorStringObject("Failed to apply substance input", GetInstanceID());
        altered.insert(input.alteredTexturesUID.begin(), input.alteredTexturesUID.end());
    }
}

// Asks the engine for the outputs in altered, less those in cached, and rebuilds the registry that
// leads from a linked UID back to its texture. When none is left it clears altered and changed,
// which tells StartComputation that there is nothing to compute.
void ProceduralMaterial::PushOutputs(bool& changed, bool hint, std::set<unsigned>& altered,
                                     const std::set<unsigned>& cached)
{
    SubstanceSystem* system = GetSubstanceSystem();
    LinkedSubstanceData* linked = GetLinkedData();
    SubstanceHandle* handle = linked ? linked->handle : nullptr;
    if (!system || !handle)
        return;
    // A texture without data has to be generated even if no input changed. Adding it in the first
    // pass is enough, as altered carries it into the hint pass.
    if (!hint)
        for (ProceduralTexture* texture : m_ResolvedTextures)
            if (texture && texture->GetDataWidth() == 0)
            {
                altered.insert(unsigned(texture->GetSubstanceTextureUID() >> 32));
                changed = true;
            }
    std::map<uint32_t, ProceduralTexture*>& registry = system->GetOutputRegistry();
    // Cleared even when nothing gets pushed, so that entries of an earlier computation cannot be
    // matched with a new output.
    registry.clear();
    std::vector<unsigned> uids;
    for (ProceduralTexture* texture : m_ResolvedTextures)
    {
        if (!texture)
            continue;
        const unsigned package = unsigned(texture->GetSubstanceTextureUID() >> 32);
        if (!altered.count(package) || cached.count(package))
            continue;
        // The sets go by package UID, but the engine knows the output by its linked UID, the lower
        // half. For 0x0000000700000015 that is 7 in the sets and 21 in the registry.
        const uint32_t linked = uint32_t(texture->GetSubstanceTextureUID());
        registry[linked] = texture;
        uids.push_back(linked);
    }
    if (uids.empty())
    {
        altered.clear();
        changed = false;
        return;
    }
    const unsigned flags = hint ? (Substance_PushOutput_ByUID | Substance_Push_Hint) : Substance_PushOutput_ByUID;
    if (substanceHandlePushOutputs(handle, flags, uids.data(), unsigned(uids.size()), 0) != 0)
        ErrorStringObject("Failed to apply substance texture outputs", GetInstanceID());
}

// Returns false only when a handle was ready and no output needed computing. A material that is
// flagged, has no handle, was read from the cache or was computed gives true, even if the engine
// reported an error, which is just logged.
bool ProceduralMaterial::StartComputation(std::map<ProceduralTexture*, SubstanceOutput>& outputs)
{
    if (GetFlags() & kProceduralCannotGenerate)
        return true;
    SubstanceSystem* system = GetSubstanceSystem();
    std::set<unsigned> cached;
    // Comes before the handle test, so a material whose outputs are all on disk needs no linked
    // data. After a partial read the set keeps the outputs already read out of the pushes below.
    if (LoadFromCache(cached))
    {
        for (SubstanceInput& input : m_Inputs)
            input.flags &= ~unsigned(kSubstanceInputPushNext);
        return true;
    }
    LinkedSubstanceData* linked = GetLinkedData();
    if (!system || !linked || !linked->handle)
        return true;
    system->SwitchBudgets();
    std::set<unsigned> altered;
    bool changed = false;
    // The order of the four pushes matters: inputs fill altered, outputs are chosen from it, and
    // then both are repeated as hints, when the input marks are cleared.
    PushInputs(changed, false, altered);
    // A readable material asks for all its outputs, whichever inputs changed, less those just read
    // from the cache. It is also computed below without regard to changed.
    if (GetFlags() & kProceduralReadable)
        for (ProceduralTexture* texture : m_ResolvedTextures)
            if (texture)
                altered.insert(unsigned(texture->GetSubstanceTextureUID() >> 32));
    PushOutputs(changed, false, altered, cached);
    PushInputs(changed, true, altered);
    // Has the last word on changed. An input that alters no listed output raises it in the hint
    // pass, but with altered empty this call sets it back to false and the computation is skipped.
    PushOutputs(changed, true, altered, cached);
    if ((GetFlags() & kProceduralReadable) || changed)
    {
        if (substanceHandleCompute(linked->handle, 0) != 0)
            ErrorStringObject("Failed to start substance computation", GetInstanceID());
        substanceHandleEndComputation(linked->handle);
        // Follows the end of the computation, since the outputs arrive during it.
        SaveToCache(outputs, cached);
        return true;
    }
    // Pushes may already have gone to the handle, so the run is closed here as well, though
    // nothing was computed.
    substanceHandleEndComputation(linked->handle);
    return false;
}
