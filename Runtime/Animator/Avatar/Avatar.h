#pragma once
// The asset that tells an Animator how a model's transform hierarchy is built
// and, for a humanoid model, how its bones map onto the human body. It owns
// one AvatarConstant in its own arena, the table of strings ("m_TOS") that
// turns the skeleton's path hashes back into transform paths, and the list of
// its users (animators), who hear "OnDidModifyAvatar" whenever the constant is
// replaced or goes.
//
// Avatars come from asset files or from AvatarBuilder::BuildAvatar, which
// hands a built constant to SetAsset. Queries read the constant on the main
// thread or from evaluation jobs; the setters are main-thread calls made
// outside those jobs. An avatar without a constant answers every query as a
// generic one: -1, false, 0, scale 1, identity rotations, signs 1.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"
#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstdint>
#include <map>

struct AvatarConstant;
struct Axes;

class Avatar : public NamedObject
{
    REGISTER_DERIVED_CLASS(Avatar, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr size_t kArenaBlockSize = 4096;
    typedef std::map<uint32_t, EngineString> TOSMap;

    Avatar(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass() {}
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;

    // Replaces the constant with a copy of constant in the arena, and the table with tos.
    void SetAsset(const AvatarConstant* constant, const TOSMap& tos);
    const AvatarConstant* GetAsset() const { return m_Avatar; }
    const TOSMap& GetTOS() const { return m_TOS; }
    uint32_t GetAvatarSize() const { return m_AvatarSize; }
    const ChainedLinearAllocator& GetArena() const { return m_Arena; }
    UserList& GetUserList() { return m_Users; }

    bool IsValid() const { return m_Avatar != nullptr; }
    bool IsHuman() const;
    bool HasRootMotion() const;
    float GetHumanScale() const;
    float GetLeftFeetBottomHeight() const;
    float GetRightFeetBottomHeight() const;
    // The node of a human bone (0..53) in the human skeleton, -1.
    int32_t GetHumanSkeletonNodeIndex(int32_t humanBone) const;
    bool HasCollider(int32_t bone) const;

    float GetAxisLength(int32_t humanBone) const;
    float4 GetPreRotation(int32_t humanBone) const;
    float4 GetPostRotation(int32_t humanBone) const;
    float4 GetLimitSign(int32_t humanBone) const;
    float4 GetZYRoll(int32_t humanBone, const float4& uvw) const;
    float4 GetZYPostQ(int32_t humanBone, const float4& parentQ, const float4& q) const;

    void SetMuscleMinMax(int32_t muscle, float minDegrees, float maxDegrees);
    void SetParameter(int32_t parameter, float value);

    // Sends "OnDidModifyAvatar" to every user.
    void NotifyUsers();

protected:
    ~Avatar() override;

private:
    template <class TransferFunction>
    void TransferConstant(TransferFunction& transfer);
    // The joint frame of a human bone, or null.
    const Axes* GetHumanBoneAxes(int32_t humanBone) const;

    ChainedLinearAllocator m_Arena;
    AvatarConstant* m_Avatar = nullptr;
    TOSMap m_TOS;
    uint32_t m_AvatarSize = 0;
    UserList m_Users;
};
