#pragma once
// The authored controller asset: its controller constant (kept in the
// object's own arena), the text of every name ID it uses ("m_TOS") and the
// clips it plays. The set bindings of its clips are built once, when it
// finishes loading, in the same arena; nothing in the arena is freed alone.
//
// Stored data is outside input: "m_ControllerSize" reserves at most what the
// object's stored bytes could need, and a constant that fails
// ValidateControllerConstant is dropped with an error naming its first bad
// field, so the controller then answers as one without a constant.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"

#include <map>

class AnimatorController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorController, RuntimeAnimatorController)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr size_t kArenaBlockSize = 4096;
    typedef std::map<uint32_t, EngineString> NameTable;

    AnimatorController(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;

    const ControllerConstant* GetControllerConstant() override { return m_Controller; }
    const AnimationSetBindings* GetAnimationSetBindings() override { return m_AnimationSetBindings; }
    AnimationClipList GetAnimationClips() const override { return m_AnimationClips; }
    AnimationClip* GetAnimationClipInSlot(size_t slot) const override
    {
        return slot < m_AnimationClips.size() ? static_cast<AnimationClip*>(m_AnimationClips[slot]) : nullptr;
    }
    EngineString StringFromID(uint32_t id) const override;
    AnimationClipList GetDependentClips() const override { return GetAnimationClips(); }

    // For inspection and the data builder.
    const ChainedLinearAllocator& GetArena() const { return m_Arena; }
    uint32_t GetControllerSize() const { return m_ControllerSize; }
    NameTable& GetNameTable() { return m_TOS; }
    AnimationClipList& GetAnimationClipsForEditing() { return m_AnimationClips; }
    // A constant placed in GetArenaForBuilding() (the builder's and the tests' way in), and its measured size.
    void SetControllerConstant(ControllerConstant* constant, uint32_t size);
    ChainedLinearAllocator& GetArenaForBuilding() { return m_Arena; }

protected:
    ~AnimatorController() override;

private:
    template <class TransferFunction>
    void TransferConstant(TransferFunction& transfer);

    AnimationClipList m_AnimationClips;
    ChainedLinearAllocator m_Arena;
    ControllerConstant* m_Controller = nullptr;
    uint32_t m_ControllerSize = 0;
    AnimationSetBindings* m_AnimationSetBindings = nullptr;
    NameTable m_TOS;
};
