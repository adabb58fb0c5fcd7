#pragma once
// What an Animator binds to step a controller over its set's clips, for the
// controller suites: the controller's memory and workspace, the clips'
// memory, the bound defaults and the avatar's memory and workspace (of the
// given avatar, or of none).

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Tests/Animator/AnimatorTestSupport.h"

// What an animator binds to step a controller over its set's clips.
struct LayerRecords
{
    LayerRecords(const ControllerConstant& controller, const AnimationSet& set, const AvatarConstant* avatar = nullptr)
        : memory(CreateControllerMemory(controller, set.m_AnimatedValues, heap, avatar)),
          work(CreateControllerWorkspace(controller, set, heap, avatar)),
          clipMemory(NewClipSamplerSet(set, false, heap)), defaults(CreateValueArray(*set.m_AnimatedValues, heap)),
          avatarWork(CreateEvaluationWorkspace(avatar != nullptr ? *avatar : AvatarConstant(), heap))
    {
    }
    ~LayerRecords()
    {
        DestroyEvaluationWorkspace(avatarWork, heap);
        DestroyValueArray(defaults, heap);
        FreeClipSamplerSet(clipMemory, heap);
        DestroyControllerWorkspace(work, heap);
        DestroyControllerMemory(memory, heap);
    }
    bool Made() const { return memory && work && clipMemory && defaults && avatarWork; }

    CountingAllocator heap;
    ControllerMemory* memory;
    ControllerWorkspace* work;
    ClipMemorySet* clipMemory;
    ValueArray* defaults;
    EvaluationWorkspace* avatarWork;
    AvatarMemory avatarMemory;
};
