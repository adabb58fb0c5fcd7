// The 2D settings and the 2D physics material: clamps, the layer matrix, stored
// data (damaged values, the old field name) and what reaches Box2D.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// NaN compares unequal even to itself, so the tests feed it in and compare the result with the
// finite value expected in its place.
constexpr float kSettingsNaN = std::numeric_limits<float>::quiet_NaN();

// Settings stored by an older build: only the callbacks switch, under its old name.
struct StoredOldSwitch
{
    bool deleteStopsCallbacks = true;
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(deleteStopsCallbacks, "m_DeleteStopsCallbacks");
        transfer.Align();
    }
};

// Damaged settings: non-finite values and a short layer matrix.
struct StoredDamagedSettings
{
    // One bad component costs the whole vector: y is a finite 1 here, yet the test expects (0,
    // -9.81) and not (0, 1).
    Vector2f gravity{kSettingsNaN, 1};
    float timeToSleep = std::numeric_limits<float>::infinity();
    float baumgarte = kSettingsNaN;
    dynamic_array<uint32_t> matrix{kMemTempAlloc};
    static const char* GetTypeString() { return "Physics2DSettings"; }
    // Four fields are stored and no more, so the type tree built from this struct has no entry for
    // the other settings.
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gravity, "m_Gravity");
        transfer.Transfer(timeToSleep, "m_TimeToSleep");
        transfer.Transfer(baumgarte, "m_BaumgarteScale");
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
};

class Physics2DSettingsTest : public Physics2DTest
{
};
} // namespace

TEST_F(Physics2DSettingsTest, SettersClampAsTheTableSays)
{
    // 0 and -3 lie below the minimum and 1 is the minimum itself, so all three read back as 1.
    for (int iterations : {0, -3, 1})
    {
        m_Settings->SetVelocityIterations(iterations);
        m_Settings->SetPositionIterations(iterations);
        EXPECT_EQ(m_Settings->GetVelocityIterations(), 1);
        EXPECT_EQ(m_Settings->GetPositionIterations(), 1);
    }
    m_Settings->SetVelocityIterations(12);
    EXPECT_EQ(m_Settings->GetVelocityIterations(), 12);
    // Two thousand million still fits a 32-bit int, so it is the clamp and not a wrap-around that
    // gives kMaxIterations.
    m_Settings->SetPositionIterations(2000000000);
    EXPECT_EQ(m_Settings->GetPositionIterations(), Physics2DSettings::kMaxIterations);

    m_Settings->SetMinPenetrationForPenalty(5);
    EXPECT_EQ(m_Settings->GetMinPenetrationForPenalty(), 1.0f);
    m_Settings->SetTimeToSleep(0);
    EXPECT_EQ(m_Settings->GetTimeToSleep(), 0.0001f);
    m_Settings->SetMaxRotationSpeed(5e9f);
    EXPECT_EQ(m_Settings->GetMaxRotationSpeed(), 1000000.0f);
    // A NaN from a script keeps the value rather than reaching the solver.
    m_Settings->SetBaumgarteScale(kSettingsNaN);
    // Nothing earlier in this test sets the scale, so 0.2 is the value the settings started with.
    EXPECT_EQ(m_Settings->GetBaumgarteScale(), 0.2f);
}

TEST_F(Physics2DSettingsTest, TuningReachesBox2DsVariablesInItsUnits)
{
    m_Settings->SetMinPenetrationForPenalty(0.05f);
    // The angular setters take degrees while Box2D holds radians: 90 becomes pi / 2 here and the
    // 180 below becomes pi. Both are checked with a tolerance because of the conversion.
    m_Settings->SetMaxAngularCorrection(90);
    m_Settings->SetMaxTranslationSpeed(3);
    m_Settings->SetAngularSleepTolerance(180);
    m_Settings->SetVelocityThreshold(2);
    m_Settings->SetBaumgarteTimeOfImpactScale(0.5f);
    EXPECT_EQ(b2_polygonRadius, 0.05f);
    EXPECT_NEAR(b2_maxAngularCorrection, b2_pi / 2, 1e-5f);
    EXPECT_EQ(b2_maxTranslation, 3.0f);
    // The square is a variable of its own, which Box2D's solver compares with, so it has to follow
    // the speed: 3 gives 9.
    EXPECT_EQ(b2_maxTranslationSquared, 9.0f);
    EXPECT_NEAR(b2_angularSleepTolerance, b2_pi, 1e-5f);
    EXPECT_EQ(b2_velocityThreshold, 2.0f);
    EXPECT_EQ(b2_toiBaumgarte, 0.5f);
    // New polygons take the skin.
    b2PolygonShape box;
    // The b2PolygonShape constructor copies b2_polygonRadius into m_radius, so the shape must be
    // made after the setter ran; one made earlier would keep the old skin.
    EXPECT_EQ(box.m_radius, 0.05f);
    m_Settings->Reset();
    // Reset alone has to carry the defaults to Box2D's globals, as no setter is called in between.
    EXPECT_EQ(b2_polygonRadius, 0.01f);
    EXPECT_EQ(b2_maxTranslation, 100.0f);
}

TEST_F(Physics2DSettingsTest, IgnoredLayerPairsWorkInBothOrdersAndBadLayersAreLogged)
{
    EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(3, 5));
    m_Settings->IgnoreLayerCollision(3, 5, true);
    EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(3, 5));
    EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(5, 3));
    EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(3, 4));

    // 32 is the first number past the range. The loop below then goes through row 0 to show that
    // the refused call left it as it was.
    m_Settings->IgnoreLayerCollision(32, 0, true);
    EXPECT_TRUE(LogContains("Failed IgnoreLayerCollision : layer numbers must be between 0 and 31"));
    for (int layer = 0; layer < 32; ++layer)
        EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(0, layer));
    EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(-1, 0));
    EXPECT_TRUE(LogContains("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and 31"));

    m_Settings->IgnoreLayerCollision(5, 3, false);
    EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(3, 5));
}

TEST_F(Physics2DSettingsTest, TheOldCallbacksSwitchNameLoadsIntoTheNewOne)
{
    StoredOldSwitch stored;
    // No FinishLoading follows, so the value must already be in place when the read ends.
    ReadStored(*m_Settings, stored);
    EXPECT_TRUE(m_Settings->GetChangeStopsCallbacks());
}

TEST_F(Physics2DSettingsTest, DamagedStoredValuesBecomeDefaultsAndTheMatrixIs32Words)
{
    // 3 words are too few and have to be padded to 32; 40 are too many and have to be cut. The
    // second pass reads into the settings the first one repaired.
    for (size_t words : {size_t(3), size_t(40)})
    {
        StoredDamagedSettings stored;
        for (size_t i = 0; i < words; ++i)
            stored.matrix.push_back(i == 1 ? ~(1u << 7) : 0xFFFFFFFFu);
        ReadStored(*m_Settings, stored);
        m_Settings->FinishLoading(kDidLoadFromDisk);
        EXPECT_EQ(m_Settings->GetGravity(), Vector2f(0, -9.81f));
        EXPECT_EQ(m_Settings->GetTimeToSleep(), 0.5f);
        EXPECT_EQ(m_Settings->GetBaumgarteScale(), 0.2f);
        // A set bit means the pair collides. Word 1 is stored as 0xFFFFFF7F, with bit 7 clear, so
        // 1 ignores 7. With 40 words, word 7 still has bit 1 set, which is why the pair is asked
        // as (1, 7).
        EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(1, 7));
        // Padded words collide with everything; nothing past word 31 is read.
        EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(31, 30));
        // The repaired values must also reach the running world, not just the getters.
        const b2Vec2 gravity = GetPhysics2DWorld()->GetGravity();
        EXPECT_EQ(gravity.y, -9.81f);
        EXPECT_EQ(b2_timeToSleep, 0.5f);
    }
}

TEST_F(Physics2DSettingsTest, SettingsSurviveAWriteAndARead)
{
    m_Settings->SetGravity(Vector2f(1, -5));
    m_Settings->SetPositionIterations(7);
    m_Settings->SetRaycastsHitTriggers(false);
    m_Settings->IgnoreLayerCollision(2, 9, true);
    const ByteVector bytes = WriteObject(*m_Settings);
    // Reading into a second object shows that the values come from the bytes and not from what
    // m_Settings still holds.
    Physics2DSettings* read = static_cast<Physics2DSettings*>(
        Object::CreateByClassID(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
    read->Reset();
    // Consuming exactly the written size shows that writing and reading agree on the layout.
    EXPECT_EQ(ReadObject(*read, bytes), bytes.size());
    EXPECT_EQ(read->GetGravity(), Vector2f(1, -5));
    EXPECT_EQ(read->GetPositionIterations(), 7);
    EXPECT_FALSE(read->GetRaycastsHitTriggers());
    EXPECT_TRUE(read->GetIgnoreLayerCollision(9, 2));
    DestroyOneObject(read);
}

TEST_F(Physics2DSettingsTest, AMaterialClampsItsValuesAndNaNBecomesTheDefault)
{
    auto* material = static_cast<PhysicsMaterial2D*>(
        Object::CreateByClassID(ClassID(PhysicsMaterial2D), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    EXPECT_EQ(material->GetFriction(), 0.4f);
    EXPECT_EQ(material->GetBounciness(), 0.0f);
    material->SetFriction(-1);
    EXPECT_EQ(material->GetFriction(), 0.0f);
    material->SetFriction(200000);
    EXPECT_EQ(material->GetFriction(), 100000.0f);
    material->SetBounciness(0.5f);

    TypeTree tree;
    BuildObjectTypeTree(*material, tree);
    ASSERT_NE(tree.FindChild("friction"), nullptr);
    EXPECT_EQ(tree.FindChild("friction")->m_MetaFlag & 0x800, 0x800);

    // 0.25 differs from the default of 0.4, so the 0.4 expected after the read cannot be the old
    // value left in place.
    material->SetFriction(0.25f);
    ByteVector bytes = WriteObject(*material);
    // The friction word of the stored material damaged to NaN.
    float nan = kSettingsNaN;
    // Friction is the second to last 4-byte word and bounciness the last, so only friction is
    // overwritten and bounciness must come back as 0.5. A field stored after them would shift this
    // offset.
    std::memcpy(bytes.data() + bytes.size() - 8, &nan, 4);
    ReadObject(*material, bytes);
    EXPECT_EQ(material->GetFriction(), 0.4f);
    EXPECT_EQ(material->GetBounciness(), 0.5f);
    DestroyOneObject(material);
}
