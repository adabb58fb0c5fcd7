// The avatar constant and the Avatar asset: the records' defaults, the blob
// copy, every back-end and the older stored forms, damaged counts, and the
// asset's queries, setters and user messages.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Tests/AnimationClips/ClipTransferSupport.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Avatars are built from a test rig through AvatarBuilder, and their constant is then read in
// place, copied as raw bytes, sent through the serializers or damaged on purpose, with the built
// constant as the measure of the result. The fixture creates the objects and the tests destroy
// them. These statics carry results out of a message callback: a process-wide environment
// registers it, the fixture zeroes the count before each test, and the notification test sets the
// avatar pointer and clears it again.
Avatar* s_NotifiedAvatar = nullptr;
int s_Notifications = 0;
// Overwritten by each message, so a test sees the answer for the latest one.
bool s_ValidWhenNotified = false;

// A controller stands in for an animator as the avatar's user. The support
// matrix is built once per process and forgets handlers registered after it,
// so the probe goes in before any test of this program builds it.
class AvatarNotificationProbe : public ::testing::Environment
{
public:
    // gtest runs an environment's SetUp before the first fixture's, which is what puts the
    // registration ahead of BuildMessageDispatchSupport.
    void SetUp() override
    {
        StartEngineRuntime();
        CreateMessageDispatchTable();
        RegisterMessageCallback(
            ClassID(AnimatorController), kOnDidModifyAvatar,
            [](Object*, int, MessageData&) {
                ++s_Notifications;
                // Validity is sampled while the message is being delivered, because after a
                // destroy the pointer could no longer be followed. The null test covers messages
                // that arrive while no test is watching an avatar.
                s_ValidWhenNotified = s_NotifiedAvatar != nullptr && s_NotifiedAvatar->IsValid();
            },
            0);
    }
};
// The initializer of a namespace-scope variable does the registration, before main reaches the
// test run. gtest owns the environment and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const s_AvatarNotificationProbe =
    ::testing::AddGlobalTestEnvironment(new AvatarNotificationProbe);

class AvatarAssets : public SceneTest
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        CreateMessageDispatchTable();
        RegisterAvatarConstantFieldRenames();
        SceneTest::SetUp();
        // The matrix belongs to the process while this SetUp runs for each test, so the first test
        // builds it and later ones find it ready.
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
            BuildMessageDispatchSupport();
        s_Notifications = 0;
    }

    // Creates an engine object by the class ID of T, which is why the unchecked downcast holds.
    // The caller owns the result and ends it with DestroyOneObject.
    template <class T>
    T* New(const char* name = "")
    {
        T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                             kCreateObjectDefault));
        object->Reset();
        object->SetName(name);
        return object;
    }

    // Builds a humanoid avatar from the bones. A builder error is a non-empty string and is
    // reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the
    // avatar is therefore returned even after a failed build.
    Avatar* Humanoid(const std::vector<RigBone>& bones, const char* name = "Rig")
    {
        Avatar* avatar = New<Avatar>(name);
        const EngineString error = AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(bones), name, RigDescription(bones),
                                                              AvatarBuilder::kHumanoid, kHumanoidBuildFlags);
        EXPECT_TRUE(error.empty()) << error.c_str();
        return avatar;
    }

    // Builds a generic avatar over the default humanoid rig. The description carries just the
    // root-motion bone name, and an empty name leaves the avatar without root motion.
    Avatar* Generic(const char* rootMotion, const char* name = "Rig")
    {
        Avatar* avatar = New<Avatar>(name);
        HumanDescription description;
        description.m_RootMotionBoneName = rootMotion;
        const EngineString error = AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(HumanoidRigBones()), name,
                                                              description, AvatarBuilder::kGeneric, 0);
        EXPECT_TRUE(error.empty()) << error.c_str();
        return avatar;
    }

    // Backs the records that the tests create or read. gtest makes a new fixture object for each
    // test, so these records last until their test ends and are not freed one by one.
    ChainedLinearAllocator memory{4096};
};

TEST_F(AvatarAssets, FreshRecordsHoldTheirDefaults)
{
    // Two elements are made and the second is checked, which shows that the defaults reach past
    // the start of the array.
    Axes* axes = CreateAxesArray(memory, 2);
    // The default minimum of 1 lies above the default maximum of -1, so no value falls inside a
    // fresh limit.
    EXPECT_EQ(axes[1].m_Limit.m_Min, (float4{1, 1, 1, 1}));
    EXPECT_EQ(axes[1].m_Limit.m_Max, (float4{-1, -1, -1, -1}));
    EXPECT_EQ(axes[1].m_Type, 3u);
    Hand* hand = CreateHand(memory);
    for (int32_t index : hand->m_HandBoneIndex)
        EXPECT_EQ(index, -1);
    HumanCollider* colliders = CreateColliderArray(memory, 1);
    EXPECT_EQ(colliders[0].m_Type, 1u);
    EXPECT_EQ(colliders[0].m_MaxLimitZ, 0.0f);
    Human human;
    float mass = 0;
    for (float m : human.m_HumanBoneMass)
        mass += m;
    // The 24 default masses are fractions of the whole body; the tolerance absorbs the rounding of
    // the float sum.
    EXPECT_NEAR(mass, 1.0f, 1e-5f);
    EXPECT_EQ(human.m_HumanBoneIndex[0], -1);
    EXPECT_EQ(human.m_ArmStretch, 0.05f);
    AvatarConstant constant;
    EXPECT_EQ(constant.m_RootMotionBoneIndex, -1);
    EXPECT_TRUE(constant.m_Human.IsNull());

    Avatar* avatar = New<Avatar>();
    // An avatar without a constant still answers its queries with neutral values: scale 1, node -1
    // and a positive sign on x, y and z.
    EXPECT_FALSE(avatar->IsValid());
    EXPECT_FALSE(avatar->IsHuman());
    EXPECT_EQ(avatar->GetHumanScale(), 1.0f);
    EXPECT_EQ(avatar->GetHumanSkeletonNodeIndex(0), -1);
    EXPECT_TRUE(Near4(avatar->GetLimitSign(3), float4{1, 1, 1, 0}, 0));
    avatar->SetParameter(0, 0.9f);  // nothing to set
    DestroyOneObject(avatar);
}

// Measures a default record with the blob size pass and compares the outcome with the compiler's
// own layout. Code that reads a blob through a cast to T depends on both numbers: a different size
// or alignment would shift the fields that follow.
template <class T>
void ExpectBlobFormIsMemoryForm(const char* name)
{
    T record;
    const BlobLayout layout = BlobSize::Of(record, 0, static_cast<BuildTargetPlatform>(24));
    EXPECT_EQ(layout.size, sizeof(T)) << name;
    EXPECT_EQ(layout.alignment, alignof(T)) << name;
}

TEST_F(AvatarAssets, TheBlobFormOfEveryRecordIsItsMemoryForm)
{
    ExpectBlobFormIsMemoryForm<Node>("Node");
    ExpectBlobFormIsMemoryForm<Axes>("Axes");
    ExpectBlobFormIsMemoryForm<Skeleton>("Skeleton");
    ExpectBlobFormIsMemoryForm<SkeletonPose>("SkeletonPose");
    ExpectBlobFormIsMemoryForm<Hand>("Hand");
    ExpectBlobFormIsMemoryForm<Handle>("Handle");
    ExpectBlobFormIsMemoryForm<HumanCollider>("HumanCollider");
    ExpectBlobFormIsMemoryForm<Human>("Human");
    ExpectBlobFormIsMemoryForm<AvatarConstant>("AvatarConstant");
}

TEST_F(AvatarAssets, AGenericConstantHasNoHumanAndRootMotionOnlyWhenFound)
{
    Avatar* plain = Generic("");
    const AvatarConstant& constant = *plain->GetAsset();
    EXPECT_TRUE(constant.m_Human.IsNull());
    EXPECT_EQ(constant.m_HumanSkeletonIndexArray.count, 0u);
    EXPECT_EQ(constant.m_HumanSkeletonReverseIndexArray.count, 0u);
    EXPECT_EQ(constant.m_RootMotionBoneIndex, -1);
    EXPECT_FALSE(plain->HasRootMotion());
    // The rig has 25 nodes, the root included.
    EXPECT_EQ(constant.m_AvatarSkeleton->m_Count, 25u);
    // The root at the top of its hierarchy: path and name hash 0.
    EXPECT_EQ(constant.m_AvatarSkeleton->m_ID.Get()[0], 0u);
    EXPECT_EQ(constant.m_SkeletonNameIDArray[0], 0u);

    Avatar* moving = Generic("Hips");
    const AvatarConstant& rooted = *moving->GetAsset();
    // Hips is node 1, directly below the root, so the root-motion skeleton needs the two nodes
    // from the root down to it. The index array leads from its nodes back to the avatar skeleton,
    // here 1 to 1.
    EXPECT_EQ(rooted.m_RootMotionBoneIndex, 1);
    ASSERT_FALSE(rooted.m_RootMotionSkeleton.IsNull());
    EXPECT_EQ(rooted.m_RootMotionSkeleton->m_Count, 2u);
    EXPECT_EQ(rooted.m_RootMotionSkeleton->m_Node.Get()[1].m_ParentId, 0);
    EXPECT_EQ(rooted.m_RootMotionSkeletonIndexArray[1], 1);
    EXPECT_EQ(rooted.m_DefaultPose->m_X[1].t.y, 1.0f) << "the transforms' own pose";
    EXPECT_FALSE(moving->IsHuman());
    DestroyOneObject(plain);
    DestroyOneObject(moving);
}

// A constant can be moved with memcpy because its links are relative to where they are stored. An
// absolute pointer would still lead to the original block and fail the range check, even though
// its contents would read correctly.
TEST_F(AvatarAssets, AByteCopyElsewhereResolvesEveryLinkInsideTheCopy)
{
    Avatar* avatar = Humanoid(HumanoidRigBones(true));
    const uint32_t size = avatar->GetAvatarSize();
    ASSERT_GT(size, 0u);
    // Elements of float4 give the buffer the alignment that the collider check at the end needs.
    // The division rounds down, so one more element covers the remainder: with 16-byte elements,
    // 100 bytes take 7 of them.
    std::vector<float4> storage(size / sizeof(float4) + 1);
    std::memcpy(storage.data(), avatar->GetAsset(), size);
    const AvatarConstant& copy = *reinterpret_cast<const AvatarConstant*>(storage.data());
    const char* begin = reinterpret_cast<const char*>(storage.data());
    // True for an address in the copied bytes; a null link fails too, so each check also proves
    // that the record is present.
    auto inside = [&](const void* p) {
        return p != nullptr && static_cast<const char*>(p) >= begin && static_cast<const char*>(p) < begin + size;
    };
    EXPECT_TRUE(inside(copy.m_AvatarSkeleton.Get()));
    EXPECT_TRUE(inside(copy.m_AvatarSkeleton->m_Node.Get()));
    EXPECT_TRUE(inside(copy.m_AvatarSkeleton->m_ID.Get()));
    EXPECT_TRUE(inside(copy.m_DefaultPose->m_X.begin()));
    EXPECT_TRUE(inside(copy.m_SkeletonNameIDArray.begin()));
    const Human& human = *copy.m_Human;
    EXPECT_TRUE(inside(&human));
    EXPECT_TRUE(inside(human.m_Skeleton->m_AxesArray.Get()));
    EXPECT_TRUE(inside(human.m_SkeletonPose->m_X.begin()));
    EXPECT_TRUE(inside(human.m_LeftHand.Get()));
    EXPECT_TRUE(inside(human.m_ColliderArray.begin()));
    EXPECT_TRUE(inside(copy.m_HumanSkeletonReverseIndexArray.begin()));
    // The copy reads as the original does.
    const AvatarConstant& original = *avatar->GetAsset();
    EXPECT_EQ(human.m_Skeleton->m_Count, original.m_Human->m_Skeleton->m_Count);
    EXPECT_EQ(human.m_Skeleton->m_AxesArray.Get()[3].m_PreQ, original.m_Human->m_Skeleton->m_AxesArray.Get()[3].m_PreQ);
    EXPECT_EQ(human.m_LeftHand->m_HandBoneIndex[4], original.m_Human->m_LeftHand->m_HandBoneIndex[4]);
    // Colliders need a 16-byte boundary, and the copy keeps it when the block itself starts on
    // one.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&human.m_ColliderArray[0]) % 16, 0u);
    DestroyOneObject(avatar);
}

// Sends one constant through the plain reader, the byte-swapping reader and the reader guided by a
// type tree. Links differ between two equal records, so they are compared by writing each again
// and matching the bytes.
TEST_F(AvatarAssets, EveryRecordRoundTripsThroughEachReader)
{
    Avatar* avatar = Humanoid(HumanoidRigBones(true));
    AvatarConstant& original = *const_cast<AvatarConstant*>(avatar->GetAsset());
    const ClipBytes bytes = WriteRecord(original, &memory);

    AvatarConstant native;
    // The reader returns how far it got; reaching the full size shows that no field was skipped or
    // read twice.
    EXPECT_EQ(ReadRecord(native, bytes, &memory), bytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(native, &memory), bytes));
    const ClipBytes swappedBytes = WriteRecord<true>(original, &memory);
    // Without this check, a writer that ignored the swap flag would let the swapped round trip
    // pass without testing anything.
    EXPECT_FALSE(SameBytes(swappedBytes, bytes));
    AvatarConstant swapped;
    EXPECT_EQ(ReadRecord<true>(swapped, swappedBytes, &memory), swappedBytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(swapped, &memory), bytes));

    TypeTree tree;
    DescribeRecord(original, tree, "AvatarConstant", &memory);
    // The current version; the upgrade test lowers this number to reach the older paths.
    EXPECT_EQ(tree.m_Version, 3);
    ASSERT_NE(tree.FindChild("m_Human"), nullptr);
    const TypeTree* human = tree.FindChild("m_Human")->FindChild("data");
    ASSERT_NE(human, nullptr);
    EXPECT_EQ(human->FindChild("m_HumanBoneIndex")->m_Type, "staticvector");
    // The stored type name is Collider although the C++ type is HumanCollider. The tree keeps the
    // stored name.
    EXPECT_EQ(human->FindChild("m_ColliderArray")->children.front().children.back().m_Type, "Collider");
    AvatarConstant checked;
    EXPECT_EQ(ReadRecordSafe(checked, tree, bytes, "AvatarConstant", &memory), bytes.size());
    EXPECT_TRUE(SameBytes(WriteRecord(checked, &memory), bytes));
    // Entry 14 is the last of a hand's 15 bones, so the array has been read to its end.
    EXPECT_EQ(checked.m_Human->m_RightHand->m_HandBoneIndex[14], original.m_Human->m_RightHand->m_HandBoneIndex[14]);
    EXPECT_EQ(checked.m_Human->m_ColliderArray[2].m_MaxLimitX, original.m_Human->m_ColliderArray[2].m_MaxLimitX);
    DestroyOneObject(avatar);
}

// The builder leaves m_Human null, but a read puts an empty Human there. Whether an avatar is
// human therefore cannot be decided from the link alone, and IsHuman has to stay false for both
// forms.
TEST_F(AvatarAssets, AGenericAvatarReadBackHasAnEmptyDefaultHuman)
{
    Avatar* stored = Generic("", "Stored");
    const ByteVector bytes = WriteObject(*stored, 0);
    Avatar* read = New<Avatar>();
    EXPECT_EQ(ReadObject(*read, bytes, 0), bytes.size());
    ASSERT_TRUE(read->IsValid());
    const AvatarConstant& constant = *read->GetAsset();
    ASSERT_FALSE(constant.m_Human.IsNull());
    EXPECT_EQ(constant.m_Human->m_Skeleton->m_Count, 0u);
    EXPECT_FALSE(constant.m_Human->m_HasLeftHand);
    EXPECT_FALSE(constant.m_Human->m_HasRightHand);
    EXPECT_FALSE(read->IsHuman());
    EXPECT_EQ(read->GetAvatarSize(), stored->GetAvatarSize());
    EXPECT_EQ(read->GetTOS().size(), stored->GetTOS().size());
    DestroyOneObject(read);
    DestroyOneObject(stored);
}

TEST_F(AvatarAssets, OlderConstantsGainRootMotionDataAndTheReverseIndex)
{
    // Version 1 with a root-motion bone: the root-motion skeleton is the avatar skeleton.
    Avatar* generic = Generic("Hips");
    // Taking the root-motion skeleton, pose and index array away leaves the content an older
    // constant would have, while m_RootMotionBoneIndex still names the hips.
    AvatarConstant older = *generic->GetAsset();
    older.m_RootMotionSkeleton.Set(nullptr);
    older.m_RootMotionSkeletonPose.Set(nullptr);
    older.m_RootMotionSkeletonIndexArray = RelocatableArray<int32_t>();
    const ClipBytes bytes = WriteRecord(older, &memory);
    TypeTree tree;
    DescribeRecord(older, tree, "AvatarConstant", &memory);
    // The tree and the bytes keep today's fields, with the cleared ones empty. The version number
    // alone tells the reader to fill them in.
    tree.m_Version = 1;
    AvatarConstant upgraded;
    EXPECT_EQ(ReadRecordSafe(upgraded, tree, bytes, "AvatarConstant", &memory), bytes.size());
    const Skeleton& avatarSkeleton = *upgraded.m_AvatarSkeleton;
    const Skeleton& rootMotion = *upgraded.m_RootMotionSkeleton;
    ASSERT_EQ(rootMotion.m_Count, avatarSkeleton.m_Count);
    EXPECT_EQ(rootMotion.m_ID.Get()[7], avatarSkeleton.m_ID.Get()[7]);
    EXPECT_EQ(rootMotion.m_Node.Get()[7].m_ParentId, avatarSkeleton.m_Node.Get()[7].m_ParentId);
    // With the whole avatar skeleton standing in for the root-motion one, each node maps to
    // itself.
    ASSERT_EQ(upgraded.m_RootMotionSkeletonIndexArray.count, avatarSkeleton.m_Count);
    for (uint32_t i = 0; i < avatarSkeleton.m_Count; ++i)
        EXPECT_EQ(upgraded.m_RootMotionSkeletonIndexArray[i], static_cast<int32_t>(i));
    EXPECT_EQ(upgraded.m_RootMotionSkeletonPose->m_X.count, avatarSkeleton.m_Count);

    // Without a root-motion bone nothing is added.
    older.m_RootMotionBoneIndex = -1;
    // The same tree, still at version 1, fits these bytes because a changed index value does not
    // alter the layout.
    const ClipBytes unrooted = WriteRecord(older, &memory);
    AvatarConstant plain;
    EXPECT_EQ(ReadRecordSafe(plain, tree, unrooted, "AvatarConstant", &memory), unrooted.size());
    EXPECT_EQ(plain.m_RootMotionSkeleton->m_Count, 0u);
    EXPECT_EQ(plain.m_RootMotionSkeletonIndexArray.count, 0u);

    // Version 2 humanoid: -1 for every avatar node outside the human skeleton.
    Avatar* humanoid = Humanoid(HumanoidRigBones());
    AvatarConstant withoutReverse = *humanoid->GetAsset();
    withoutReverse.m_HumanSkeletonReverseIndexArray = RelocatableArray<int32_t>();
    const ClipBytes humanBytes = WriteRecord(withoutReverse, &memory);
    tree.m_Version = 2;
    DescribeRecord(withoutReverse, tree, "AvatarConstant", &memory);
    // Describing a record stamps the tree with the current version, so the older number has to be
    // assigned after that call.
    tree.m_Version = 2;
    AvatarConstant rebuilt;
    EXPECT_EQ(ReadRecordSafe(rebuilt, tree, humanBytes, "AvatarConstant", &memory), humanBytes.size());
    const AvatarConstant& built = *humanoid->GetAsset();
    // The array made by the builder is the expected result, which holds the upgrade code to the
    // builder's own rule.
    ASSERT_EQ(rebuilt.m_HumanSkeletonReverseIndexArray.count, built.m_HumanSkeletonReverseIndexArray.count);
    for (uint32_t i = 0; i < built.m_HumanSkeletonReverseIndexArray.count; ++i)
        EXPECT_EQ(rebuilt.m_HumanSkeletonReverseIndexArray[i], built.m_HumanSkeletonReverseIndexArray[i]) << i;
    EXPECT_EQ(rebuilt.m_HumanSkeletonReverseIndexArray[0], 0) << "the root stands for the hips' parent";
    DestroyOneObject(generic);
    DestroyOneObject(humanoid);
}

TEST_F(AvatarAssets, DamagedCountsAndRepeatedKeysKeepTheStreamInStep)
{
    // "m_HumanBoneIndex" stored with 30 entries: 24 are kept and the masses after it read right.
    Human human;
    for (int32_t i = 0; i < 24; ++i)
        human.m_HumanBoneIndex[i] = i;
    human.m_HumanBoneMass[0] = 0.25f;
    ClipBytes bytes = WriteRecord(human, &memory);
    // m_RootX, three empty skeleton arrays, an empty pose, two hands of 15, no handles, no colliders.
    const size_t at = 48 + 12 + 4 + 64 + 64 + 4 + 4;
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + at, 4);
    // Confirms the hand-computed offset before the bytes are cut there; if the layout changes, the
    // test stops here.
    ASSERT_EQ(count, 24u);
    ClipBytes longer(kMemTempAlloc);
    longer.assign(bytes.begin(), bytes.begin() + at);
    const uint32_t stored = 30;
    longer.insert(longer.end(), reinterpret_cast<const UInt8*>(&stored), reinterpret_cast<const UInt8*>(&stored) + 4);
    for (int32_t i = 0; i < 30; ++i)
    {
        const int32_t value = 100 + i;
        longer.insert(longer.end(), reinterpret_cast<const UInt8*>(&value), reinterpret_cast<const UInt8*>(&value) + 4);
    }
    // Resumes behind the original count and its 24 * 4 = 96 bytes of entries, at byte 300, where
    // the masses begin.
    longer.insert(longer.end(), bytes.begin() + at + 4 + 96, bytes.end());
    Human read;
    EXPECT_EQ(ReadRecord(read, longer, &memory), longer.size());
    // The stored values run from 100 to 129, so the last one kept is 100 + 23. A reader that left
    // the six surplus values in the stream would take the 124 for the first mass.
    EXPECT_EQ(read.m_HumanBoneIndex[23], 123);
    EXPECT_EQ(read.m_HumanBoneMass[0], 0.25f);

    // A count beyond the bytes left allocates nothing and reads nothing.
    ClipBytes huge = bytes;
    const uint32_t damaged = 0x40000000u;
    // Byte 192 holds the handles' count, which now claims 1073741824 entries.
    std::memcpy(huge.data() + 48 + 12 + 4 + 64 + 64, &damaged, 4);  // the handles' count
    Human refused;
    ReadRecord(refused, huge, &memory);
    EXPECT_EQ(refused.m_Handles.count, 0u);

    // A repeated "m_TOS" key keeps its first path.
    Avatar* avatar = Generic("", "Paths");
    Avatar::TOSMap tos;
    tos[1] = "First";
    tos[2] = "Second";
    avatar->SetAsset(avatar->GetAsset(), tos);
    ByteVector avatarBytes = WriteObject(*avatar, 0);
    const uint32_t two = 2, one = 1;
    // Looks from the end for the entry of key 2: 4 bytes of key, 4 of length and the 6 letters of
    // its path, 14 in all, so the comparison stays inside the buffer.
    for (size_t i = avatarBytes.size() - 14; i-- > 0;)
        if (std::memcmp(avatarBytes.data() + i, &two, 4) == 0 &&
            std::memcmp(avatarBytes.data() + i + 4, "\x06\x00\x00\x00Second", 10) == 0)
        {
            // The stream now lists key 1 twice, first with "First" and then with "Second", while
            // its length and its entry count stay as they were.
            std::memcpy(avatarBytes.data() + i, &one, 4);
            break;
        }
    Avatar* repeated = New<Avatar>();
    ReadObject(*repeated, avatarBytes, 0);
    ASSERT_EQ(repeated->GetTOS().size(), 1u);
    EXPECT_EQ(repeated->GetTOS().at(1), "First");
    DestroyOneObject(repeated);
    DestroyOneObject(avatar);
}

TEST_F(AvatarAssets, ADamagedSizeReservesNoMoreThanTheStoredBytesCouldNeed)
{
    Avatar* stored = Generic("", "Sized");
    ByteVector bytes = WriteObject(*stored, 0);
    // The object starts with its name: a 4-byte length, then "Sized" padded from 5 to 8 bytes. The
    // size field follows at byte 12.
    const size_t at = 4 + (std::strlen("Sized") + 3) / 4 * 4;
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(bytes.data() + at, &huge, 4);
    Avatar* greedy = New<Avatar>();
    ReadObject(*greedy, bytes, 0);
    // The claimed size is close to 2 GiB; the reservation is bounded by eight times the bytes that
    // are really there.
    EXPECT_LE(greedy->GetArena().GetCurrentBlockCapacity(), bytes.size() * 8);
    // The size affects the reservation and not the parsing, so the constant behind it still loads.
    EXPECT_TRUE(greedy->IsValid());
    DestroyOneObject(greedy);
    DestroyOneObject(stored);
}

TEST_F(AvatarAssets, QueriesAndSettersReadOnlyInsideTheSkeleton)
{
    std::vector<RigBone> bones = HumanoidRigBones(true);
    std::set<std::string> leftFingers;
    // The space in the prefix matters: it selects the finger names and leaves body bones such as
    // the left upper leg, which is needed further down. Bones without a human name are skipped
    // before the comparison.
    for (const RigBone& bone : bones)
        if (bone.human != nullptr && std::strncmp(bone.human, "Left ", 5) == 0)
            leftFingers.insert(bone.name);
    Avatar* avatar = Humanoid(RigWithout(bones, leftFingers));
    EXPECT_TRUE(avatar->IsHuman());
    // Indices 0 to 23 are body bones, 24 to 38 the left hand and 39 to 53 the right, so 54 is the
    // first one past the end.
    EXPECT_EQ(avatar->GetHumanSkeletonNodeIndex(24), -1) << "no left hand";
    EXPECT_GE(avatar->GetHumanSkeletonNodeIndex(39), 0);
    EXPECT_EQ(avatar->GetHumanSkeletonNodeIndex(54), -1);
    EXPECT_EQ(avatar->GetHumanSkeletonNodeIndex(-1), -1);
    EXPECT_TRUE(avatar->HasCollider(0));
    EXPECT_FALSE(avatar->HasCollider(24));

    // Muscle 18 is the left upper leg's twist-free z: only z changes.
    const Axes* leg = GetHumanBoneAxes(*avatar->GetAsset()->m_Human, kHumanLeftUpperLeg);
    ASSERT_NE(leg, nullptr);
    const Limit before = leg->m_Limit;
    avatar->SetMuscleMinMax(18, -30, 40);
    // The setter takes degrees and stores radians: -30 becomes -0.5235988 and 40 becomes
    // 0.6981317.
    EXPECT_FLOAT_EQ(leg->m_Limit.m_Min.z, -0.5235988f);
    EXPECT_FLOAT_EQ(leg->m_Limit.m_Max.z, 0.6981317f);
    EXPECT_EQ(leg->m_Limit.m_Min.x, before.m_Min.x);
    EXPECT_EQ(leg->m_Limit.m_Min.y, before.m_Min.y);
    EXPECT_EQ(leg->m_Limit.m_Max.y, before.m_Max.y);
    avatar->SetMuscleMinMax(92, -1, 1);  // no such muscle: nothing
    avatar->SetParameter(4, 0.2f);
    EXPECT_EQ(avatar->GetAsset()->m_Human->m_ArmStretch, 0.2f);
    avatar->SetParameter(7, 9.0f);

    // A stored index outside the human skeleton names no node.
    Human& human = *const_cast<Human*>(avatar->GetAsset()->m_Human.Get());
    // Written straight into the live constant to get past the builder. The queries must then
    // answer as for an absent bone: node -1, length 0 and the identity rotation.
    human.m_HumanBoneIndex[kHumanHead] = 5000;
    EXPECT_EQ(avatar->GetHumanSkeletonNodeIndex(kHumanHead), -1);
    EXPECT_EQ(avatar->GetAxisLength(kHumanHead), 0.0f);
    EXPECT_TRUE(Near4(avatar->GetPreRotation(kHumanHead), float4{0, 0, 0, 1}, 0));
    DestroyOneObject(avatar);
}

TEST_F(AvatarAssets, SetAssetKeepsItsOwnTableAndUsersHearOfEveryChange)
{
    Avatar* avatar = Generic("", "Told");
    AnimatorController* user = New<AnimatorController>("User");
    // Messages about the avatar go to the objects in its user list, so without this link the
    // callback would not run.
    avatar->GetUserList().AddUser(user->GetUserList());
    s_NotifiedAvatar = avatar;
    const size_t paths = avatar->GetTOS().size();
    ASSERT_GT(paths, 0u);
    // The avatar receives its own constant and its own table. A setter that emptied the table
    // before copying the argument would end with no paths.
    avatar->SetAsset(avatar->GetAsset(), avatar->GetTOS());
    EXPECT_EQ(avatar->GetTOS().size(), paths);
    EXPECT_TRUE(avatar->IsValid());
    EXPECT_EQ(s_Notifications, 1);

    // Finishing a load counts as a change as well and sends the second message.
    avatar->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(s_Notifications, 2);
    DestroyOneObject(avatar);
    EXPECT_EQ(s_Notifications, 3);
    // Reports on the third message, the one sent by the destroy, since the flag holds the latest
    // answer.
    EXPECT_TRUE(s_ValidWhenNotified) << "told before the data goes";
    // The avatar is gone by now, so the pointer is cleared before the controller's destruction or
    // a later test can bring the callback back to it.
    s_NotifiedAvatar = nullptr;
    DestroyOneObject(user);
}
} // namespace

namespace
{
// A stored constant is checked before an animator evaluates it: what the
// builder makes passes, and each damage names its field.
TEST_F(AvatarAssets, EvaluationRefusesAConstantWhoseIndicesLeaveWhatTheyIndex)
{
    // Two avatars are needed because neither has all the fields: the humanoid carries the human
    // records and the generic one the root-motion data.
    Avatar* human = Humanoid(HumanoidRigBones(true));
    Avatar* moving = Generic("Hips");
    std::string error;
    for (Avatar* avatar : {human, moving})
        EXPECT_TRUE(ValidateAvatarConstantForEvaluation(*avatar->GetAsset(), error)) << error;

    // One way to break a constant: the start of the expected message, the avatar to copy and a
    // function that changes a single field of the copy.
    struct Case
    {
        const char* field;
        Avatar* avatar;
        void (*damage)(AvatarConstant& c);
    };
    // The values mark the rules. A parent must come before its child, so node 3 may not name 7. A
    // second node without a parent is refused. The hand entry is -7 because -1 is the ordinary
    // mark of a missing bone. Lowering a count leaves the memory intact and makes the array
    // shorter than the skeleton it serves.
    const Case cases[] = {
        {"m_AvatarSkeleton has a node whose parent", human,
         [](AvatarConstant& c) { c.m_AvatarSkeleton->m_Node.Get()[3].m_ParentId = 7; }},
        {"m_AvatarSkeleton.m_Node[2].m_AxesId 99", human,
         [](AvatarConstant& c) { c.m_AvatarSkeleton->m_Node.Get()[2].m_AxesId = 99; }},
        {"m_DefaultPose holds fewer", human, [](AvatarConstant& c) { c.m_DefaultPose->m_X.count = 2; }},
        {"m_Human.m_Skeleton has a node whose parent", human,
         [](AvatarConstant& c) { c.m_Human->m_Skeleton->m_Node.Get()[1].m_ParentId = -1; }},
        {"m_Human.m_HumanBoneIndex[5] 500", human, [](AvatarConstant& c) { c.m_Human->m_HumanBoneIndex[5] = 500; }},
        {"m_Human.m_LeftHand.m_HandBoneIndex[0] -7", human,
         [](AvatarConstant& c) { c.m_Human->m_LeftHand->m_HandBoneIndex[0] = -7; }},
        {"m_HumanSkeletonIndexArray[1] 1000", human, [](AvatarConstant& c) { c.m_HumanSkeletonIndexArray[1] = 1000; }},
        {"m_HumanSkeletonReverseIndexArray holds fewer", human,
         [](AvatarConstant& c) { c.m_HumanSkeletonReverseIndexArray.count = 1; }},
        {"m_RootMotionBoneIndex 300", moving, [](AvatarConstant& c) { c.m_RootMotionBoneIndex = 300; }},
        {"m_RootMotionSkeletonIndexArray[0] 300", moving,
         [](AvatarConstant& c) { c.m_RootMotionSkeletonIndexArray[0] = 300; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        // Damaged in a copy of its own, so the next case starts from the built one.
        ChainedLinearAllocator scratch(4096);
        uint32_t size = 0;
        AvatarConstant* copy = CopyAvatarConstantBlob(*c.avatar->GetAsset(), scratch, size);
        ASSERT_NE(copy, nullptr);
        c.damage(*copy);
        EXPECT_FALSE(ValidateAvatarConstantForEvaluation(*copy, error));
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test; the message may go on with further detail.
        EXPECT_EQ(error.rfind(c.field, 0), 0u) << error;
    }
    DestroyOneObject(moving);
    DestroyOneObject(human);
}
} // namespace
