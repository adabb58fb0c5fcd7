/*
 * Constructs the muscle clip in allocator memory, since merely zeroed bytes would map every index
 * to curve 0.
 */
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"

#include <new>

ClipMuscleConstant* NewClipMuscleConstant(RuntimeAllocator& allocator)
{
    void* memory = allocator.Allocate(sizeof(ClipMuscleConstant), alignof(ClipMuscleConstant));
    return memory ? new (memory) ClipMuscleConstant() : nullptr;
}
