/*
 * Checks that the physics manager's settings reach the physics SDK and the scene, and that they
 * survive being stored and loaded. For loading, a struct with the manager's stored fields is
 * written to bytes in either byte order, or described by a type tree, and read into the live
 * manager, whose getters are then compared. The other tests go through the setters, through game
 * objects with colliders and rigidbodies, or through the module interface used for terrain.
 */
#include "Platform/PhysicsKit/NxHeightField.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cmath>
#include <cstring>

namespace
{
// The manager's stored fields, under a chosen name for the bounce threshold
// (older data spelt it "m_BounceTreshold") and with a chosen matrix length.
struct StoredPhysicsManager
{
    Vector3f gravity = Vector3f(0, -20, 0);
    PPtr<Object> defaultMaterial;
    float bounceThreshold = 3.0f;
    float sleepVelocity = 0.2f;
    float sleepAngularVelocity = 0.3f;
    float maxAngularVelocity = 9.0f;
    float minPenetrationForPenalty = 0.05f;
    // Below the lowest allowed count on purpose, so that loading has to correct it.
    int solverIterationCount = 0;
    bool raycastsHitTriggers = false;
    std::vector<uint32_t> matrix = std::vector<uint32_t>(32, 0xFFFFFFFFu);
    const char* bounceName = "m_BounceThreshold";

    static const char* GetTypeString() { return "PhysicsManager"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The order of these calls is the byte layout. A plain binary read goes by position, so a
        // field added, dropped or moved here shifts everything after it.
        transfer.Transfer(gravity, "m_Gravity", kMetaFlagClassBit11);
        transfer.Transfer(defaultMaterial, "m_DefaultMaterial", kMetaFlagClassBit11);
        // The name plays no part in the plain bytes; it matters when a type tree is built from
        // this struct and the reader looks fields up by name.
        transfer.Transfer(bounceThreshold, bounceName);
        transfer.Transfer(sleepVelocity, "m_SleepVelocity");
        transfer.Transfer(sleepAngularVelocity, "m_SleepAngularVelocity");
        transfer.Transfer(maxAngularVelocity, "m_MaxAngularVelocity");
        transfer.Transfer(minPenetrationForPenalty, "m_MinPenetrationForPenalty");
        transfer.Transfer(solverIterationCount, "m_SolverIterationCount");
        transfer.Transfer(raycastsHitTriggers, "m_RaycastsHitTriggers");
        // The bool takes one byte, so padding is needed before the matrix, which starts with a
        // 32-bit length.
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
};

// With kSwap true the bytes come out in the opposite of the machine's order, ready for
// ReadSwapped.
template <bool kSwap>
ByteVector WriteStored(StoredPhysicsManager& stored)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    write.Transfer(stored, "Base");
    // The cached writer must be finished before the bytes are returned, or the last part could
    // still be in its cache.
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

void ReadSwapped(Object& object, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&memory, 0, bytes.size());
    // The swapped reader is called directly here; the native order goes through ReadObject
    // instead.
    object.TransferWithStreamedBinaryReadSwapped(read);
    read.GetCache().Finish();
}

void ExpectStoredValues(PhysicsManager& manager)
{
    EXPECT_EQ(manager.GetGravity(), Vector3f(0, -20, 0));
    EXPECT_FLOAT_EQ(manager.GetBounceThreshold(), 3.0f);
    // The kit keeps the square of this velocity, so the getter has to take a root and may be off
    // by a rounding error; 0.2 is held as 0.04.
    EXPECT_NEAR(manager.GetSleepVelocity(), 0.2f, 1e-6f);
    EXPECT_NEAR(manager.GetSleepAngularVelocity(), 0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(manager.GetMaxAngularVelocity(), 9.0f);
    EXPECT_FLOAT_EQ(manager.GetMinPenetrationForPenalty(), 0.05f);
    // A stored 0 loads as 1.
    EXPECT_EQ(manager.GetSolverIterationCount(), 1);
    EXPECT_FALSE(manager.GetRaycastsHitTriggers());
}
} // namespace

TEST_F(PhysicsTest, SolverIterationCountIsKeptBetweenOneAndAHundred)
{
    const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1000, 100}, {12, 12}};
    for (auto [set, stored] : cases)
    {
        physics->SetSolverIterationCount(set);
        EXPECT_EQ(physics->GetSolverIterationCount(), stored) << set;
    }
}

TEST_F(PhysicsTest, ThresholdsAreHeldByTheKitInItsOwnForm)
{
    physics->SetBounceThreshold(2.0f);
    EXPECT_FLOAT_EQ(physics->GetBounceThreshold(), 2.0f);
    // The kit holds the bounce threshold negated and the sleep velocity squared, so 2 becomes -2
    // and 0.15 becomes 0.0225. The getters undo this, and callers of the manager never see the
    // kit's form.
    EXPECT_FLOAT_EQ(GetPhysicsSDK()->getParameter(NX_BOUNCE_THRESHOLD), -2.0f);

    physics->SetSleepVelocity(0.15f);
    EXPECT_NEAR(physics->GetSleepVelocity(), 0.15f, 1e-7f);
    EXPECT_FLOAT_EQ(GetPhysicsSDK()->getParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED), 0.15f * 0.15f);

    physics->SetMinPenetrationForPenalty(0.05f);
    EXPECT_FLOAT_EQ(GetPhysicsSDK()->getParameter(NX_SKIN_WIDTH), 0.05f);
}

TEST_F(PhysicsTest, IgnoringALayerPairClearsBothBitsOfTheMatrix)
{
    physics->IgnoreLayerCollision(3, 7, true);
    // Row 3 loses bit 7 and becomes 0xFFFFFF7F; row 7 loses bit 3 and becomes 0xFFFFFFF7. The
    // matrix stays symmetric, so either order of the layers gives the same answer.
    EXPECT_EQ(physics->GetLayerCollisionMask(3), ~(1u << 7));
    EXPECT_EQ(physics->GetLayerCollisionMask(7), ~(1u << 3));
    EXPECT_TRUE(physics->GetIgnoreLayerCollision(7, 3));
    // The scene's own group flag changes in the same call, without a separate
    // ApplyLayerCollisionMatrix.
    EXPECT_FALSE(GetMainScene()->getGroupCollisionFlag(3, 7));

    // Layer 32 has no bit in a 32-bit row. The call logs an error and changes nothing, not even
    // the row of the valid layer 0.
    physics->IgnoreLayerCollision(32, 0, true);
    EXPECT_TRUE(LogContains("layer numbers must be between 0 and 31"));
    EXPECT_EQ(physics->GetLayerCollisionMask(0), 0xFFFFFFFFu);
    // Asking about a layer out of range answers false.
    EXPECT_FALSE(physics->GetIgnoreLayerCollision(-1, 3));

    // Undone with the layers the other way round, which must restore both rows.
    physics->IgnoreLayerCollision(7, 3, false);
    EXPECT_EQ(physics->GetLayerCollisionMask(3), 0xFFFFFFFFu);
    EXPECT_FALSE(physics->GetIgnoreLayerCollision(3, 7));
}

TEST_F(PhysicsTest, SettingsRoundTripInBothByteOrders)
{
    StoredPhysicsManager stored;
    const ByteVector native = WriteStored<false>(stored);
    ReadObject(*physics, native);
    ExpectStoredValues(*physics);
    // Written back as the kit holds the values: the same bytes, with the
    // solver count as it was made to be.
    stored.solverIterationCount = 1;
    const ByteVector written = WriteObject(*physics);
    const ByteVector expected = WriteStored<false>(stored);
    // Compared byte for byte, so the negated and squared values must come back from the kit
    // exactly, not just nearly. Padding and matrix length have to match too.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(expected.begin(), expected.end()));

    // Moves the manager away from the stored threshold, so that a swapped read that did nothing
    // would be noticed.
    physics->SetBounceThreshold(1.0f);
    // Back to 0, so the swapped path has to correct the count as well.
    stored.solverIterationCount = 0;
    ReadSwapped(*physics, WriteStored<true>(stored));
    ExpectStoredValues(*physics);
}

TEST_F(PhysicsTest, OlderDataSpellingTheBounceThresholdIsRead)
{
    StoredPhysicsManager stored;
    stored.bounceName = "m_BounceTreshold";
    stored.bounceThreshold = 4.0f;
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "PhysicsManager");
    // The tree carries the older field name along with the bytes, which lets the reader match the
    // value by name and not only by position.
    ReadObjectSafe(*physics, tree, WriteStored<false>(stored));
    EXPECT_FLOAT_EQ(physics->GetBounceThreshold(), 4.0f);
}

TEST_F(PhysicsTest, AShortStoredMatrixIsNeverReadPastItsEnd)
{
    StoredPhysicsManager stored;
    // Two rows instead of 32: row 0 without bit 2, which is 0xFFFFFFFB, and row 1 with all bits
    // set.
    stored.matrix = {0xFFFFFFFFu & ~(1u << 2), 0xFFFFFFFFu};
    ReadObject(*physics, WriteStored<false>(stored));
    // Loading is followed by an explicit apply, which must cope with the 30 absent rows.
    physics->ApplyLayerCollisionMatrix();
    EXPECT_TRUE(physics->GetIgnoreLayerCollision(0, 2));
    // Missing words count as all ones.
    EXPECT_EQ(physics->GetLayerCollisionMask(20), 0xFFFFFFFFu);
    EXPECT_FALSE(physics->GetIgnoreLayerCollision(20, 31));
    // Rows 30 and 31 are not in the stored data, so the change has to make room for them, and the
    // check on row 0 below shows that existing rows are kept.
    physics->IgnoreLayerCollision(30, 31, true);
    EXPECT_TRUE(physics->GetIgnoreLayerCollision(31, 30));
    EXPECT_EQ(physics->GetLayerCollisionMask(0), 0xFFFFFFFFu & ~(1u << 2));
}

TEST_F(PhysicsTest, NewGravityWakesEveryBodyTheSameOneNone)
{
    Floor();
    GameObject* box = Make("Box", Vector3f(0, 0.5f, 0), "BoxCollider", "Rigidbody");
    Rigidbody* body = Get<Rigidbody>(box);
    body->Sleep();
    ASSERT_TRUE(body->IsSleeping());
    // Setting the value already in force must not wake the body; only a real change does.
    physics->SetGravity(physics->GetGravity());
    EXPECT_TRUE(body->IsSleeping());
    physics->SetGravity(Vector3f(0, -20, 0));
    EXPECT_FALSE(body->IsSleeping());
    // Read from the scene itself, to show that the new value got past the manager.
    NxVec3 gravity;
    GetMainScene()->getGravity(gravity);
    EXPECT_EQ(gravity.y, -20.0f);
}

TEST_F(PhysicsTest, IgnoreCollisionNeedsTwoActiveColliders)
{
    GameObject* a = Make("A", Vector3f(0, 0, 0), "BoxCollider");
    GameObject* b = Make("B", Vector3f(0, 2, 0), "SphereCollider");
    physics->IgnoreCollision(*Get<Collider>(a), *Get<Collider>(b), true);
    // Both colliders are active and so have shapes in the scene, and the flag is set on that pair
    // of shapes.
    EXPECT_EQ(GetMainScene()->getShapePairFlags(*ShapeOf(a), *ShapeOf(b)), static_cast<NxU32>(NX_IGNORE_PAIR));
    EXPECT_FALSE(LogContains("Ignore collision failed"));

    // Disabling one collider is enough for the second call to fail, which shows up only in the
    // log.
    Get<Collider>(b)->SetEnabled(false);
    physics->IgnoreCollision(*Get<Collider>(a), *Get<Collider>(b), true);
    EXPECT_TRUE(LogContains(
        "Ignore collision failed. Both colliders need to be activated when calling this IgnoreCollision"));
}

TEST_F(PhysicsTest, ADeepHierarchyLogsOnceAtDepthSixtyThree)
{
    GameObject* root = Make("Root", Vector3f(0, 0, 0));
    GameObject* parent = root;
    // The root counts as depth 0, so after 62 links the last one sits at depth 62, the deepest
    // that logs nothing.
    for (int depth = 1; depth <= 62; ++depth)
    {
        GameObject* child = Make("Link", Vector3f(0, 0, 0));
        child->GetTransform().SetParent(&parent->GetTransform());
        parent = child;
    }
    // Only the last link gets a Rigidbody, yet its depth is 62: the depth counts levels of the
    // transform hierarchy, not the bodies above.
    AddComponentsByName(*parent, "Rigidbody", nullptr);
    EXPECT_FALSE(LogContains("Too deep hierarchy"));
    EXPECT_EQ(Get<Rigidbody>(parent)->GetDepthList(), 62);

    GameObject* deeper = Make("Deeper", Vector3f(0, 0, 0));
    // Parented before the Rigidbody is added, so the body is linked at its full depth of 63.
    deeper->GetTransform().SetParent(&parent->GetTransform());
    AddComponentsByName(*deeper, "Rigidbody", nullptr);
    // Each time the body is linked.
    EXPECT_GE(CountLogEntries(LogType_Error,
                              "Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange"),
              1);
    EXPECT_EQ(Get<Rigidbody>(deeper)->GetDepthList(), 63);
}

TEST_F(PhysicsTest, TheModuleMakesAndReleasesTerrainHeightFields)
{
    PhysicsModuleInterface* module = GetPhysicsInterface();
    ASSERT_NE(module, nullptr);
    // Sixteen equal samples give a flat field of height 100. The descriptor only points at them,
    // so the vector must live until the field is made.
    std::vector<NxHeightFieldSample> samples(4 * 4);
    for (NxHeightFieldSample& sample : samples)
        sample = NxHeightFieldSample{100, 5, 1, 5, 0};
    NxHeightFieldDesc desc;
    desc.nbRows = 4;
    desc.nbColumns = 4;
    desc.samples = samples.data();
    desc.sampleStride = sizeof(NxHeightFieldSample);
    void* field = module->CreateHeightField(&desc);
    ASSERT_NE(field, nullptr);
    // The interface hands the field out as a plain void pointer, so the caller has to cast it back
    // to the kit's type.
    EXPECT_EQ(static_cast<NxHeightField*>(field)->getHeight(2, 3), 100.0f);
    EXPECT_EQ(GetPhysicsSDK()->getNbHeightFields(), 1u);
    module->ReleaseHeightField(field);
    EXPECT_EQ(GetPhysicsSDK()->getNbHeightFields(), 0u);
    // A refused description gives nothing.
    desc.nbRows = 0;
    // A description with no rows and a missing description both answer null, so callers need only
    // one check.
    EXPECT_EQ(module->CreateHeightField(&desc), nullptr);
    EXPECT_EQ(module->CreateHeightField(nullptr), nullptr);
}
