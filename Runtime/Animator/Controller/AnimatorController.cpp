/*
 * Reads a controller constant into the object's own arena, checks it, and derives from it and the
 * clip list the set bindings that animators play. Transfer fills the size, the constant, the names
 * and the clips; FinishLoading then builds the bindings from them, so it has to run after the
 * read. Constant and bindings share one arena and are released together, with the users told
 * first. A constant that fails its check leaves the object loaded but with both pointers null.
 */
#include "Runtime/Animator/Controller/AnimatorController.h"

#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>

IMPLEMENT_CLASS_HAS_INIT(AnimatorController)

namespace
{
// A constant in memory takes at most this many times its stored bytes (its
// references and counts are wider than their stored forms).
constexpr size_t kMemoryPerStoredByte = 8;
} // namespace

AnimatorController::AnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Arena(kArenaBlockSize)
{
}

AnimatorController::~AnimatorController()
{
    // Users let go of the constant and the bindings before the arena goes.
    NotifyUsers();
    m_TOS.clear();
    m_AnimationSetBindings = nullptr;
    m_Controller = nullptr;
    // Releases the constant and the bindings in one go, which is why DestroyAnimationSetBindings
    // is not called for them.
    m_Arena.FreeAll();
}

void AnimatorController::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(AnimatorController), kOnDidModifyMotion,
        [](Object* receiver, int, MessageData&) { static_cast<AnimatorController*>(receiver)->NotifyUsers(); }, 0);
}

EngineString AnimatorController::StringFromID(uint32_t id) const
{
    const NameTable::const_iterator found = m_TOS.find(id);
    return found != m_TOS.end() ? found->second : EngineString();
}

// Stores the pointer as given and leaves the bindings alone, so call it before FinishLoading,
// which binds the constant it finds.
void AnimatorController::SetControllerConstant(ControllerConstant* constant, uint32_t size)
{
    m_Controller = constant;
    m_ControllerSize = size;
}

void AnimatorController::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Existing bindings are kept, so a repeated call does not build into the arena twice. If
    // memory ran out the pointer is still null and a later call tries again.
    if (m_AnimationSetBindings != nullptr || m_Controller == nullptr)
        return;
    RebuildClipDependencies();
    const AnimationClipList clips = GetAnimationClips();
    const std::vector<AnimationSetClipSource> sources = ResolveClipSources(clips);
    m_AnimationSetBindings =
        CreateAnimationSetBindings(m_Controller, sources.data(), static_cast<uint32_t>(sources.size()), m_Arena);
}

template <class TransferFunction>
void AnimatorController::TransferConstant(TransferFunction& transfer)
{
    void* const previous = transfer.GetUserData();
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        // A constant that exists is transferred in place. A missing one is created even for
        // writing, so that the stored layout still holds its record.
        if (m_Controller == nullptr)
        {
            size_t reserve = m_ControllerSize;
            if constexpr (TransferFunction::IsReading())
            {
                // A damaged size must not reserve more than the object's data could need.
                BlockCacheReader& cache = transfer.GetCache();
                const size_t end = cache.GetRangeEnd();
                const size_t from = TransferFunction::IsSafeBinaryRead() ? cache.GetRangeStart() : cache.GetPosition();
                // With 4000 bytes left in the range the cap is 32000: a stored size of 1000000
                // reserves 32000, one of 10000 reserves 10000. A position at or past the end
                // reserves nothing.
                reserve = std::min(reserve, (end > from ? end - from : size_t(0)) * kMemoryPerStoredByte);
            }
            m_Arena.Reserve(reserve);
            m_Controller = NewCoreRecord<ControllerConstant>(m_Arena);
        }
        // User data is untyped, so the cast fixes which base pointer is stored; a reader must
        // convert it back to RuntimeAllocator.
        transfer.SetUserData(static_cast<RuntimeAllocator*>(&m_Arena));
        if (m_Controller != nullptr)
            transfer.Transfer(*m_Controller, "m_Controller");
        else
        {
            // No memory for it: the stream still moves past the stored record.
            ChainedLinearAllocator scratch(kArenaBlockSize);
            transfer.SetUserData(static_cast<RuntimeAllocator*>(&scratch));
            ControllerConstant skipped;
            transfer.Transfer(skipped, "m_Controller");
        }
    }
    else
    {
        // Described from an empty constant; remapping finds no references in it.
        ChainedLinearAllocator scratch(kArenaBlockSize);
        transfer.SetUserData(static_cast<RuntimeAllocator*>(&scratch));
        ControllerConstant described;
        transfer.Transfer(described, "m_Controller");
    }
    // Put back on every path, because scratch is gone by now and the slot belongs to the caller.
    transfer.SetUserData(previous);

    if constexpr (TransferFunction::IsReading())
    {
        EngineString error;
        if (m_Controller != nullptr && !ValidateControllerConstant(*m_Controller, error))
        {
            ErrorStringObject(Format("The AnimatorController '%s' is damaged and will not play: %s", GetName(),
                                     error.c_str()),
                              GetInstanceID());
            // Without bindings there is no set for users to let go of. With them, the users hear
            // of it while the arena still holds the memory.
            if (m_AnimationSetBindings != nullptr)
                NotifyUsers();
            m_AnimationSetBindings = nullptr;
            m_Controller = nullptr;
            m_Arena.FreeAll();
        }
    }
}

template <class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // Has to precede the constant, whose arena reservation starts from this size.
    transfer.Transfer(m_ControllerSize, "m_ControllerSize");
    TransferConstant(transfer);
    transfer.Transfer(m_TOS, "m_TOS");
    transfer.Transfer(m_AnimationClips, "m_AnimationClips");
    transfer.Align();
}
IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)
