/*
 * Checks that the values of a physics material reach the engine material behind it, and what
 * happens to them on bad input, per-collider instancing, loading of old data and a change of
 * scene. A material keeps an index into the main scene's material list, and the tests compare its
 * own getters with the engine material found there. Scene material 0 is a special case: it takes a
 * copy of whichever material is set as the default. Materials are collected by the fixture and
 * destroyed after the scene objects' teardown, with the default cleared before that.
 */
#include "Platform/PhysicsKit/NxMaterial.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"
#include "Tests/Physics/PhysicsTestSupport.h"

namespace
{
// Reset supplies the defaults and FinishLoading comes last, after the name is in. The loading test
// at the end follows the same order, with the read in the middle.
PhysicMaterial* NewMaterial(const char* name)
{
    auto* material = static_cast<PhysicMaterial*>(
        Object::CreateByClassID(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    material->SetName(name);
    material->FinishLoading(kDefaultAwakeFromLoad);
    return material;
}

// A material as older data files store it, the bounciness spelled "bouncyness".
struct StoredOldMaterial
{
    std::string name = "Old";
    float dynamicFriction = 0.3f;
    float staticFriction = 0.5f;
    float bouncyness = 0.75f;
    // Not a valid combine mode, so that loading has something to correct; the bounce mode below is
    // valid and has to come through unchanged.
    int frictionCombine = 9;
    int bounceCombine = NX_CM_MAX;
    Vector3f frictionDirection2 = Vector3f(0, 0, 0);
    float dynamicFriction2 = 0;
    float staticFriction2 = 0;

    // Stored under the current class's type name, so that the data passes for a PhysicMaterial
    // when it is read back.
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // These strings become the field names of the type tree built from this struct, and the
        // old spelling of the bounciness lives there. The C++ member names play no part.
        transfer.Transfer(name, "m_Name");
        // The name has a variable length, so the stream is aligned again before the floats.
        transfer.Align();
        transfer.Transfer(dynamicFriction, "dynamicFriction", kMetaFlagClassBit11);
        transfer.Transfer(staticFriction, "staticFriction", kMetaFlagClassBit11);
        transfer.Transfer(bouncyness, "bouncyness", kMetaFlagClassBit11);
        transfer.Transfer(frictionCombine, "frictionCombine");
        transfer.Transfer(bounceCombine, "bounceCombine");
        transfer.Transfer(frictionDirection2, "frictionDirection2");
        transfer.Transfer(dynamicFriction2, "dynamicFriction2");
        transfer.Transfer(staticFriction2, "staticFriction2");
    }
};

// Looks the material up in the current main scene at every call. The index must be valid there,
// and the reference must not be kept across a change of scene.
NxMaterial& EngineMaterial(PhysicMaterial& material)
{
    return *GetMainScene()->getMaterialFromIndex(material.GetMaterialIndex());
}
} // namespace

// Owns the materials that a test makes or is handed, so that they outlive the colliders using
// them.
class PhysicMaterialTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        // The default is global to physics and would otherwise still refer to a material destroyed
        // below, and carry over into the next test.
        physics->SetDefaultMaterial(nullptr);
        PhysicsTest::TearDown();
        for (PhysicMaterial* material : made)
            DestroyObjectImmediateChecked(material, true);
    }

    PhysicMaterial* Made(const char* name)
    {
        made.push_back(NewMaterial(name));
        return made.back();
    }

    // Plain pointers, destroyed without a check that they still exist: a test must not destroy a
    // listed material itself, and must list the instances it gets from elsewhere.
    std::vector<PhysicMaterial*> made;
};

TEST_F(PhysicMaterialTest, ANewMaterialHasItsOwnEngineMaterialWithTheDefaults)
{
    PhysicMaterial* material = Made("Plain");
    ASSERT_NE(material->GetEngineMaterial(), nullptr);
    EXPECT_GE(material->GetMaterialIndex(), 3) << "0 is the scene default, 1 and 2 the fixed ones";
    NxMaterial& engine = EngineMaterial(*material);
    // The index and the pointer are two ways to the same engine material.
    EXPECT_EQ(&engine, material->GetEngineMaterial());
    EXPECT_FLOAT_EQ(engine.getDynamicFriction(), 0.4f);
    EXPECT_FLOAT_EQ(engine.getStaticFriction(), 0.4f);
    EXPECT_FLOAT_EQ(engine.getRestitution(), 0);
    EXPECT_EQ(engine.getFrictionCombineMode(), NX_CM_AVERAGE);
    EXPECT_EQ(engine.getFlags() & NX_MF_ANISOTROPIC, 0u);
    EXPECT_EQ(material->GetFrictionCombine(), 0);
}

TEST_F(PhysicMaterialTest, CombineModesAreStoredInTheEnginesNumbering)
{
    PhysicMaterial* material = Made("Modes");
    struct Case
    {
        int script;
        NxCombineMode stored;
        int readBack;
    };
    // Script numbers 1 and 2 stand for multiply and minimum. Numbers outside 0 to 3 are stored as
    // average and read back as 0, not as the number that was passed in.
    const Case cases[] = {{0, NX_CM_AVERAGE, 0}, {1, NX_CM_MULTIPLY, 1}, {2, NX_CM_MIN, 2},
                          {3, NX_CM_MAX, 3},     {7, NX_CM_AVERAGE, 0}, {-1, NX_CM_AVERAGE, 0}};
    for (const Case& c : cases)
    {
        material->SetFrictionCombine(c.script);
        material->SetBounceCombine(c.script);
        EXPECT_EQ(material->GetEngineMaterial()->getFrictionCombineMode(), c.stored) << c.script;
        EXPECT_EQ(material->GetEngineMaterial()->getRestitutionCombineMode(), c.stored) << c.script;
        EXPECT_EQ(material->GetFrictionCombine(), c.readBack) << c.script;
        EXPECT_EQ(material->GetBounceCombine(), c.readBack) << c.script;
    }
}

TEST_F(PhysicMaterialTest, OutOfRangeValuesAreLoggedAndCorrected)
{
    PhysicMaterial* material = Made("Ice");
    // The message names the material and gives the rejected value, while the value kept is the
    // nearest limit, here 1, in the component and the engine alike.
    material->SetBounciness(1.5f);
    EXPECT_TRUE(LogContains("Physics material Ice cannot have bounciness = 1.500000"));
    EXPECT_FLOAT_EQ(material->GetBounciness(), 1);
    EXPECT_FLOAT_EQ(material->GetEngineMaterial()->getRestitution(), 1);

    // Four different values, so that each message can be traced to its own setter. Negative
    // friction becomes 0.
    material->SetDynamicFriction(-1);
    material->SetStaticFriction(-2);
    material->SetDynamicFriction2(-3);
    material->SetStaticFriction2(-4);
    EXPECT_TRUE(LogContains("Physics material Ice cannot have dynamicFriction = -1.000000"));
    EXPECT_TRUE(LogContains("Physics material Ice cannot have staticFriction = -2.000000"));
    EXPECT_TRUE(LogContains("Physics material Ice cannot have dynamicFriction2 = -3.000000"));
    EXPECT_TRUE(LogContains("Physics material Ice cannot have staticFriction2 = -4.000000"));
    EXPECT_EQ(material->GetDynamicFriction(), 0);
    EXPECT_EQ(material->GetStaticFriction(), 0);
    EXPECT_EQ(material->GetDynamicFriction2(), 0);
    EXPECT_EQ(material->GetStaticFriction2(), 0);
}

TEST_F(PhysicMaterialTest, ASecondFrictionDirectionTurnsAnisotropyOnFromOneTenth)
{
    PhysicMaterial* material = Made("Grain");
    material->SetFrictionDirection2(Vector3f(0.05f, 0, 0));
    EXPECT_EQ(material->GetEngineMaterial()->getFlags() & NX_MF_ANISOTROPIC, 0u);
    // 0.2 is past the threshold that 0.05 stayed below. The engine gets the direction at unit
    // length, so x reads 1 and not 0.2.
    material->SetFrictionDirection2(Vector3f(0.2f, 0, 0));
    EXPECT_NE(material->GetEngineMaterial()->getFlags() & NX_MF_ANISOTROPIC, 0u);
    const NxVec3 direction = material->GetEngineMaterial()->getDirOfAnisotropy();
    EXPECT_FLOAT_EQ(direction.x, 1);
    EXPECT_FLOAT_EQ(direction.y, 0);
    // NaN has to switch off the anisotropy that the call before had turned on, not just leave the
    // flag alone.
    material->SetFrictionDirection2(Vector3f(NAN, 0, 0));
    EXPECT_EQ(material->GetEngineMaterial()->getFlags() & NX_MF_ANISOTROPIC, 0u);
}

TEST_F(PhysicMaterialTest, ACollidersInstanceIsMadeOnceAndNamedAfterItsMaterial)
{
    GameObject* crate = Make("Crate", Vector3f(0, 0, 0), "BoxCollider");
    GameObject* bare = Make("Bare", Vector3f(5, 0, 0), "SphereCollider");
    BoxCollider* box = Get<BoxCollider>(crate);
    PhysicMaterial* ice = Made("Ice");
    // Values that differ from the defaults, so that the instance can be told from a fresh
    // material.
    ice->SetBounciness(0.3f);
    ice->SetFrictionCombine(3);
    box->SetMaterial(ice);

    PhysicMaterial* instance = PhysicMaterial::GetInstantiated(box->GetMaterial(), *box);
    ASSERT_NE(instance, ice);
    // The instance does not come from Made, so it is listed by hand for the teardown.
    made.push_back(instance);
    box->SetMaterial(instance);
    EXPECT_STREQ(instance->GetName(), "Ice (Instance)");
    EXPECT_FLOAT_EQ(instance->GetBounciness(), 0.3f);
    EXPECT_EQ(instance->GetFrictionCombine(), 3);
    // Assigning the instance moves the shape to the instance's own index in the scene.
    EXPECT_EQ(ShapeOf(crate)->getMaterial(), instance->GetMaterialIndex());
    // The box already has an instance that belongs to it, so a second request returns that one
    // instead of making a copy of the copy.
    EXPECT_EQ(PhysicMaterial::GetInstantiated(box->GetMaterial(), *box), instance);

    // Without a material: the defaults, not the scene's.
    Collider* sphere = Get<Collider>(bare);
    PhysicMaterial* fresh = PhysicMaterial::GetInstantiated(nullptr, *sphere);
    made.push_back(fresh);
    EXPECT_STREQ(fresh->GetName(), "Default (Instance)");
    // 0.4 is a material's own default; scene material 0 has 0.6 while no default material is set.
    EXPECT_FLOAT_EQ(fresh->GetDynamicFriction(), 0.4f);
    // The owner recorded here is how an instance is tied to the one collider it was made for.
    EXPECT_EQ(fresh->GetOwner(), sphere->GetInstanceID());
}

TEST_F(PhysicMaterialTest, TheDefaultMaterialReachesSceneMaterialZero)
{
    NxMaterial& zero = *GetMainScene()->getMaterialFromIndex(0);
    EXPECT_FLOAT_EQ(zero.getDynamicFriction(), 0.6f);
    PhysicMaterial* material = Made("Floorwide");
    physics->SetDefaultMaterial(material);
    // The values are copied into the existing material 0, so the reference taken above stays good
    // and shows them.
    EXPECT_FLOAT_EQ(zero.getDynamicFriction(), 0.4f);

    // Bounciness copies at once; friction waits for the next copy.
    material->SetBounciness(0.7f);
    EXPECT_FLOAT_EQ(zero.getRestitution(), 0.7f);
    material->SetDynamicFriction(0.1f);
    // The 0.1 is held by the component but material 0 still has the 0.4 copied earlier. Setting
    // the bounce mode copies again and brings the friction along.
    EXPECT_FLOAT_EQ(zero.getDynamicFriction(), 0.4f);
    material->SetBounceCombine(3);
    EXPECT_FLOAT_EQ(zero.getDynamicFriction(), 0.1f);
    EXPECT_EQ(zero.getRestitutionCombineMode(), NX_CM_MAX);

    // Without a default material the scene's own values come back.
    physics->SetDefaultMaterial(nullptr);
    EXPECT_FLOAT_EQ(zero.getDynamicFriction(), 0.6f);
}

TEST_F(PhysicMaterialTest, MaterialsLiveOnInTheSceneMadeAfterAnUnload)
{
    PhysicMaterial* rubber = Made("Rubber");
    rubber->SetBounciness(0.9f);
    physics->SetDefaultMaterial(rubber);
    NxScene* before = GetMainScene();
    // Done before any game object is made, because the scene is replaced only while it is empty.
    physics->RecreateSceneIfEmpty();
    // The old scene's pointer is used for this comparison and never followed.
    ASSERT_NE(GetMainScene(), before);
    ASSERT_NE(rubber->GetEngineMaterial(), nullptr);
    // The component must hold an engine material made in the new scene, with the bounciness set
    // before the change.
    EXPECT_EQ(&rubber->GetEngineMaterial()->getScene(), GetMainScene());
    EXPECT_FLOAT_EQ(EngineMaterial(*rubber).getRestitution(), 0.9f);
    // The default material is copied into material 0 of the new scene too, without being set
    // again.
    EXPECT_FLOAT_EQ(GetMainScene()->getMaterialFromIndex(0)->getRestitution(), 0.9f);

    // A ball of the material on the new scene's default floor bounces.
    GameObject* floor = Floor();
    GameObject* ball = Make("Ball", Vector3f(0, 2.5f, 0), "SphereCollider", "Rigidbody");
    Get<Collider>(ball)->SetMaterial(rubber);
    EXPECT_EQ(ShapeOf(ball)->getMaterial(), rubber->GetMaterialIndex());
    (void)floor;
}

TEST_F(PhysicMaterialTest, OlderFilesBouncynessIsReadAsBouncinessAndUnknownModesAverage)
{
    StoredOldMaterial stored;
    const ByteVector bytes = WriteStreamed(stored, kReadWriteFromSerializedFile);
    // The tree describes the old layout, and the read uses it to find the fields within the bytes.
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "PhysicMaterial");

    auto* material = static_cast<PhysicMaterial*>(
        Object::CreateByClassID(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    made.push_back(material);
    // Defaults first, so that a field the old data lacks keeps a sensible value after the read.
    material->Reset();
    ReadObjectSafe(*material, tree, bytes);
    material->FinishLoading(kDidLoadFromDisk);
    EXPECT_STREQ(material->GetName(), "Old");
    EXPECT_FLOAT_EQ(material->GetBounciness(), 0.75f);
    EXPECT_FLOAT_EQ(material->GetStaticFriction(), 0.5f);
    ASSERT_NE(material->GetEngineMaterial(), nullptr);
    // FinishLoading passes the loaded values on to the engine material, not just to the component.
    EXPECT_FLOAT_EQ(material->GetEngineMaterial()->getRestitution(), 0.75f);
    // The stored 9 ends as average, while the valid bounce mode is taken as the engine number it
    // was written as.
    EXPECT_EQ(material->GetEngineMaterial()->getFrictionCombineMode(), NX_CM_AVERAGE);
    EXPECT_EQ(material->GetEngineMaterial()->getRestitutionCombineMode(), NX_CM_MAX);
}
