/*
 * Reaches the native record behind a managed AnimationEvent through two fields at fixed offsets in
 * the managed object, the record pointer and the source number. RecordOf and SourceOf return
 * references, so they also serve to set those fields.
 */
#include "Runtime/AnimationClips/Clip/AnimationEventScripting.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

namespace AnimationEventScripting
{
AnimationEvent*& RecordOf(ScriptingObjectPtr wrapper)
{
    return ManagedLayout::FieldAt<AnimationEvent*>(wrapper, ManagedLayout::kAnimationEventRecordOffset);
}

int& SourceOf(ScriptingObjectPtr wrapper)
{
    return ManagedLayout::FieldAt<int>(wrapper, ManagedLayout::kAnimationEventSourceOffset);
}

AnimationEvent* CreateRecord()
{
    return ZARVO_NEW(AnimationEvent, kMemAnimation)();
}

void DestroyRecord(AnimationEvent* record)
{
    if (record)
        ZARVO_DELETE(record, kMemAnimation);
}

AnimationEvent& GetRecord(ScriptingObjectPtr wrapper)
{
    AnimationEvent* record = wrapper ? RecordOf(wrapper) : nullptr;
    if (!record)
        Scripting::RaiseNullException("Animation Event is out of scope");
    return *record;
}

AnimationEvent& GetWritableRecord(ScriptingObjectPtr wrapper)
{
    // Tested before the record, so an engine event is refused as read-only even once its record is
    // gone; a null wrapper skips this and gets GetRecord's exception.
    if (wrapper && SourceOf(wrapper) != kSourceScript)
        Scripting::RaiseZarvoException("AnimationEvents sent by an Animation Event callback may not modify the "
                                       "AnimationEvent data");
    return GetRecord(wrapper);
}
} // namespace AnimationEventScripting
