// Legacy curve binding and the Animation component's blending: clips bound to
// a small hierarchy, states weighted by layer, and the values they write.

#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/AnimationBlending.h"
#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/Concat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// A component with three stored floats that counts the FinishLoading calls
// an animation pass makes after writing its fields (a class ID the program
// does not otherwise use).
class CountedFields : public Component
{
    // Registered under the class ID of Tree, which is why the component is added by the name
    // "Tree" and its curves are bound with ClassID(Tree).
    REGISTER_DERIVED_CLASS_WITH_ID(CountedFields, Component, ClassID(Tree))
    DECLARE_OBJECT_SERIALIZE()
public:
    CountedFields(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    void FinishLoading(ObjectLoadMode loadMode) override
    {
        Super::FinishLoading(loadMode);
        // Calls in other load modes are left out, so that only the kind an animation pass makes is
        // counted.
        if (loadMode == kDefaultAwakeFromLoad)
            ++finishes;
    }

    float m_Speed = 0, m_Height = 0, m_Radius = 0;
    int finishes = 0;

protected:
    ~CountedFields() override = default;
};
} // namespace

IMPLEMENT_CLASS(CountedFields)
IMPLEMENT_OBJECT_SERIALIZE(CountedFields)

template <class TransferFunction>
void CountedFields::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // These names are the contract with the curves: a curve on "m_Speed" finds its field through
    // the name transferred here.
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Radius, "m_Radius");
}

namespace
{
class AnimationBlendingTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The slot is filled before any object is made and emptied again in TearDown before the
        // manager is destroyed.
        m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        ASSERT_NE(GetLegacyCurveBinder(), nullptr);
        // root > arm > hand; the root animates.
        m_Root = CreateGameObject("root", "Transform", "Animation", "MeshRenderer", nullptr);
        m_Arm = CreateGameObject("arm", "Transform", nullptr);
        m_Hand = CreateGameObject("hand", "Transform", nullptr);
        // This parenting is what makes the curve paths "arm" and "arm/hand" valid, as paths are
        // relative to the animated root.
        Arm().SetParent(&Root(), Transform::kWorldPositionStays);
        Hand().SetParent(&Arm(), Transform::kWorldPositionStays);
    }
    void TearDown() override
    {
        // The component that plays the clips goes before the clips themselves, so no state is left
        // pointing at a destroyed clip.
        DestroyObjectImmediateChecked(m_Root, false);
        for (AnimationClip* clip : m_Clips)
            DestroyOneObject(clip);
        // The slot is cleared first, so that it never holds a destroyed manager.
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(m_Time);
        SceneTest::TearDown();
    }

    Transform& Root() { return m_Root->GetTransform(); }
    Transform& Arm() { return m_Arm->GetTransform(); }
    Transform& Hand() { return m_Hand->GetTransform(); }
    Animation& Anim() { return *m_Root->QueryComponent<Animation>(); }

    AnimationClip* NewClip(const char* name)
    {
        auto* clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
        clip->Reset();
        clip->SetName(name);
        clip->SetWrapMode(AnimationState::kWrapLoop);
        // Remembered for TearDown, which destroys each clip; a test must not destroy one itself.
        m_Clips.push_back(clip);
        return clip;
    }

    // A constant float curve over [0, 1] on the property.
    static void SetConstant(AnimationClip& clip, const char* path, int classID, const char* property, float value)
    {
        AnimationCurve curve;
        // Two equal keys, not one: a curve with a single key is not driven, as
        // ALoopingClipOfOneInstant shows.
        curve.AddKey(Keyframe(0, value));
        curve.AddKey(Keyframe(1, value));
        clip.SetCurve(path, classID, PPtr<MonoScript>(), property, &curve);
    }

    // A clip holding the arm's local x at the value.
    AnimationClip* ArmAt(const char* name, float x)
    {
        AnimationClip* clip = NewClip(name);
        SetConstant(*clip, "arm", ClassID(Transform), "m_LocalPosition.x", x);
        return clip;
    }

    // The states of the clips, enabled at the given weights and layers.
    void Play(std::initializer_list<AnimationClip*> clips)
    {
        std::vector<PPtr<AnimationClip>> list;
        for (AnimationClip* clip : clips)
            list.push_back(PPtr<AnimationClip>(clip));
        Anim().SetClips(list);
        // Builds the states from the list just set, so that State can look them up by clip name.
        Anim().BuildAnimationStates();
    }
    AnimationState& State(const char* name, float weight, int layer = 0)
    {
        // The lookup is not checked for null, so the name must belong to a clip already given to
        // Play. Calling again for the same state enables it once more and replaces its weight and
        // layer.
        AnimationState& state = *Anim().GetState(name);
        state.SetEnabled(true);
        state.SetWeight(weight);
        state.SetLayer(layer);
        return state;
    }
    // A pass without time passing: the states' changes reach the component, then it blends.
    void Blend() { Anim().RunUpdatePass(0); }

    TimeManager* m_Time = nullptr;
    GameObject* m_Root = nullptr;
    GameObject* m_Arm = nullptr;
    GameObject* m_Hand = nullptr;
    std::vector<AnimationClip*> m_Clips;
};

LegacyCurveKey Key(const char* path, int classID, const char* attribute)
{
    LegacyCurveKey key;
    key.path = path;
    key.classID = classID;
    key.attribute = attribute;
    // The hash covers path and attribute but not the class, so two keys that differ in class alone
    // collide and must be told apart by comparison.
    key.hash = ComputeLegacyCurveHash(path, attribute);
    return key;
}

TEST_F(AnimationBlendingTest, CurvesBindToTheValuesTheyName)
{
    LegacyCurveBinder& binder = *GetLegacyCurveBinder();
    LegacyCurveKeyTable lookup;
    // The table is reset through the binder before the first key goes in.
    binder.ResetCurveKeyTable(lookup);
    // An empty path names the root itself. The index returned here is also the key's place in the
    // bound records below.
    const int rootPosition = binder.AddCurveKeyToTable(lookup, Key("", ClassID(Transform), "m_LocalPosition"));
    const int armX = binder.AddCurveKeyToTable(lookup, Key("arm", ClassID(Transform), "m_LocalPosition.x"));
    const int handRotation = binder.AddCurveKeyToTable(lookup, Key("arm/hand", ClassID(Transform), "m_LocalRotation"));
    const int tiling = binder.AddCurveKeyToTable(lookup, Key("", ClassID(Renderer), "m_LightmapTilingOffset.z"));
    const int shadows = binder.AddCurveKeyToTable(lookup, Key("", ClassID(Renderer), "m_CastShadows"));
    const int lightmap = binder.AddCurveKeyToTable(lookup, Key("", ClassID(Renderer), "m_LightmapIndex"));
    const int active = binder.AddCurveKeyToTable(lookup, Key("arm", ClassID(GameObject), "m_IsActive"));
    const int missing = binder.AddCurveKeyToTable(lookup, Key("leg", ClassID(Transform), "m_LocalPosition"));
    // The same identity, the same index.
    EXPECT_EQ(binder.AddCurveKeyToTable(lookup, Key("arm", ClassID(Transform), "m_LocalPosition.x")), armX);
    // Nine calls were made, but the repeated arm key added nothing, so eight keys remain.
    EXPECT_EQ(lookup.GetCount(), 8u);

    LegacyBoundCurves bound;
    std::vector<Transform*> affected;
    int mask = 0;
    // Gives one record for each key, in index order, and collects the transforms affected and the
    // kinds of transform value animated.
    binder.BindCurves(lookup, Root(), bound, affected, mask);
    auto at = [&](int k) -> const LegacyCurveTarget& { return bound[static_cast<size_t>(k)]; };
    ASSERT_EQ(bound.size(), 8u);
    EXPECT_EQ(at(rootPosition).GetKind(), kBindPosition);
    // The record points into the transform's own storage; a write through it reaches the position
    // without a lookup by name.
    EXPECT_EQ(at(rootPosition).targetValue, &Root().GetLocalPosition());
    EXPECT_EQ(at(rootPosition).target, &Root());
    EXPECT_EQ(at(armX).GetKind(), kBindFloat);
    // Naming one component binds a plain float at that component's address, where the whole
    // position above binds as a vector.
    EXPECT_EQ(at(armX).targetValue, &Arm().GetLocalPosition().x);
    EXPECT_EQ(at(handRotation).GetKind(), kBindRotation);
    auto* renderer = m_Root->QueryComponent<Renderer>();
    EXPECT_EQ(at(tiling).GetKind(), kBindFloat);
    EXPECT_EQ(at(tiling).targetValue, &renderer->GetLightmapTilingOffset().z);
    EXPECT_EQ(at(shadows).GetKind(), kBindBool);
    // A byte that is not marked as a flag is no flag.
    EXPECT_EQ(at(lightmap).GetKind(), kBindNone);
    EXPECT_EQ(at(active).GetKind(), kBindActive);
    // For the active flag the target is the game object, not its transform.
    EXPECT_EQ(at(active).target, m_Arm);
    EXPECT_EQ(at(missing).GetKind(), kBindNone);
    // A key whose path finds nothing keeps its record, marked by kind none and instance ID 0, so
    // the indices of the other keys still hold.
    EXPECT_EQ(at(missing).targetInstanceID, 0);
    // No key names a scale, so only the position and rotation bits are set.
    EXPECT_EQ(mask, kAnimatesPosition | kAnimatesRotation);
    // The animated root stands for its animated children.
    EXPECT_EQ(affected, std::vector<Transform*>{&Root()});
}

// Keys that share a hash stay apart, and indices hold while the table grows
// and after it was emptied for the next pass.
TEST(LegacyCurveKeyTable, KeysKeepTheirIndicesThroughCollisionsAndGrowth)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back("bone" + std::to_string(i));
    LegacyCurveKeyTable table;
    // The second pass fills the same table after a Reset and must hand out the same indices from 0
    // again.
    for (int pass = 0; pass < 2; ++pass)
    {
        table.Reset();
        // In the second pass this shows that Reset dropped the keys of the first.
        EXPECT_EQ(table.Find(Key("bone0", ClassID(Transform), "m_LocalPosition")), -1);
        std::vector<LegacyCurveKey> keys;
        for (const std::string& path : paths)
        {
            keys.push_back(Key(path.c_str(), ClassID(Transform), "m_LocalPosition"));
            // The same hash under another identity: path, class or attribute differ.
            LegacyCurveKey other = keys.back();
            // Only the class differs here, which the hash does not see.
            other.classID = ClassID(Renderer);
            keys.push_back(other);
            // Copied from the key just added, so the class stays Renderer and only the attribute
            // changes. Each path thus gives three keys, 900 in all.
            other = keys.back();
            other.attribute = "m_LocalScale";
            keys.push_back(other);
        }
        for (LegacyCurveKey& key : keys)
            key.hash = 7;  // every key in one probe chain for the first 30
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (i >= 30)
                keys[i].hash = ComputeLegacyCurveHash(keys[i].path, keys[i].attribute);
            // An index is the order of insertion, whatever growth happens on the way.
            ASSERT_EQ(table.Insert(keys[i]), static_cast<int>(i));
        }
        ASSERT_EQ(table.GetCount(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // An equal key of other storage finds the same index.
            const std::string path = keys[i].path;
            LegacyCurveKey copy = keys[i];
            copy.path = path.c_str();
            // Lookups start only after the last insert, so they run against the fully grown table.
            EXPECT_EQ(table.Find(copy), static_cast<int>(i));
            // Inserting an equal key returns the index it already has; the count checked after the
            // loop stays at 900.
            EXPECT_EQ(table.Insert(copy), static_cast<int>(i));
            EXPECT_EQ(table.GetKeys()[i].index, static_cast<int>(i));
        }
        EXPECT_EQ(table.GetCount(), keys.size());
    }
}

TEST_F(AnimationBlendingTest, MaterialAttributes)
{
    LegacyCurveBinder& binder = *GetLegacyCurveBinder();
    const uint32_t color = static_cast<uint32_t>(FastPropertyName("_Color").index);
    const uint32_t texture = static_cast<uint32_t>(FastPropertyName("_MainTex").index);
    const struct
    {
        const char* attribute;
        bool binds;
        // The material's slot number. The binder returns it in the place of an address, since a
        // material value is not written through a pointer.
        uintptr_t material;
        // The kind sits in the low bits, the property index is shifted up by 4, and the component
        // starts at bit 24 + 4 = 28: alpha is component 3, green would be 1.
        uint32_t type;
    } kCases[] = {
        {"[1]._Color.a", true, 1, kBindMaterialColor | ((color | 3u << 24) << 4)},
        {"_Color.r", true, 0, kBindMaterialColor | (color << 4)},
        {"_Glossiness", true, 0, kBindMaterialFloat | (static_cast<uint32_t>(FastPropertyName("_Glossiness").index) << 4)},
        {"_MainTex.sx", true, 0, kBindMaterialScaleOffset | (texture << 4)},
        {"_MainTex.sy", true, 0, kBindMaterialScaleOffset | ((texture | 1u << 24) << 4)},
        {"_MainTex.ox", true, 0, kBindMaterialScaleOffset | ((texture | 2u << 24) << 4)},
        {"_Color.rg", false, 0, 0},
        {"[2_Color", false, 0, 0},
        {"_Color.q", false, 0, 0},
    };
    for (const auto& c : kCases)
    {
        void* value = nullptr;
        uint32_t type = 0;
        EXPECT_EQ(binder.ResolveTargetAddress(ClassID(Material), *m_Root->QueryComponent<Renderer>(), c.attribute,
                                              value, type),
                  c.binds)
            << c.attribute;
        // The outputs are compared only where binding succeeds; for a malformed attribute only the
        // false result counts.
        if (c.binds)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(value), c.material) << c.attribute;
            EXPECT_EQ(type, c.type) << c.attribute;
        }
    }
}

TEST_F(AnimationBlendingTest, LayersShareTheWeight)
{
    // Three clips on the arm's x; one of them moves the hand too.
    AnimationClip* a = ArmAt("a", 1);
    AnimationClip* b = ArmAt("b", 3);
    AnimationClip* base = ArmAt("base", 10);
    SetConstant(*base, "arm/hand", ClassID(Transform), "m_LocalPosition.y", 4);
    Play({a, b, base});
    // The two weights of layer 1 add up to 1, so nothing is left for layer 0 on the arm: 0.5 * 1 +
    // 0.5 * 3 = 2, and the base's 10 does not show.
    State("a", 0.5f, 1);
    State("b", 0.5f, 1);
    State("base", 1, 0);
    Blend();
    // Layer 1 takes everything where it animates; the base layer alone drives the hand.
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().x, 2);
    EXPECT_FLOAT_EQ(Hand().GetLocalPosition().y, 4);

    // Layer 1 at 0.3 leaves 0.7 to the base.
    Anim().GetState("b")->SetEnabled(false);
    State("a", 0.3f, 1);
    Blend();
    // With 0.3 taken by the upper layer the result is 0.3 + 7 = 7.3.
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().x, 0.3f * 1 + 0.7f * 10);

    // One state alone at 0.2 drives its values fully.
    Anim().GetState("base")->SetEnabled(false);
    State("a", 0.2f, 1);
    Blend();
    // The weights are normalized over what is active: 0.2 * 1 / 0.2 = 1, not 0.2.
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().x, 1);
}

TEST_F(AnimationBlendingTest, RotationsBlendInOneHemisphere)
{
    const Quaternionf q = EulerToQuaternion(Vector3f(0, 0.5f, 0));
    auto rotationClip = [&](const char* name, const Quaternionf& value) {
        AnimationClip* clip = NewClip(name);
        QuaternionCurve curve;
        curve.path = "arm";
        curve.curve.AddKey(KeyframeTpl<Quaternionf>(0, value));
        curve.curve.AddKey(KeyframeTpl<Quaternionf>(1, value));
        clip->GetRotationCurves().push_back(curve);
        // The curve was added to the clip's list directly, so the clip has to be told of the
        // change.
        clip->NotifyClipChanged();
        return clip;
    };
    // A quaternion and its negative are the same rotation, yet their plain sum at equal weights is
    // zero: 0.5 * q - 0.5 * q. The blend has to flip one of them first.
    Play({rotationClip("q", q), rotationClip("minus", Quaternionf(-q.x, -q.y, -q.z, -q.w))});
    State("q", 0.5f);
    State("minus", 0.5f);
    Blend();
    const Quaternionf r = Arm().GetLocalRotation();
    // Either sign of the result is correct, so the absolute value of the dot product is compared
    // with 1.
    EXPECT_NEAR(std::fabs(Dot(r, q)), 1.0f, 1e-5f);
}

TEST_F(AnimationBlendingTest, AdditiveStatesAddTheirChangeFromTheFirstKey)
{
    AnimationClip* base = NewClip("base");
    Vector3Curve position;
    position.path = "arm";
    position.curve.AddKey(KeyframeTpl<Vector3f>(0, Vector3f(1, 0, 0)));
    position.curve.AddKey(KeyframeTpl<Vector3f>(1, Vector3f(1, 0, 0)));
    base->GetPositionCurves().push_back(position);
    base->NotifyClipChanged();
    AnimationClip* add = NewClip("add");
    Vector3Curve offset;
    offset.path = "arm";
    offset.curve.AddKey(KeyframeTpl<Vector3f>(0, Vector3f(0, 0, 0)));
    offset.curve.AddKey(KeyframeTpl<Vector3f>(1, Vector3f(0, 2, 0)));
    add->GetPositionCurves().push_back(offset);
    add->NotifyClipChanged();
    Play({base, add});
    State("base", 1);
    AnimationState& additive = State("add", 2);
    // Mode 1 makes the state additive: it contributes its difference from its first key on top of
    // the base pose.
    additive.SetBlendMode(1);
    // Half-way between the keys, the y curve from 0 to 2 stands at 1.
    additive.SetTime(0.5f);
    Blend();
    // Weight 2 acts as 1: half-way, one unit up.
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().x, 1);
    // An unclamped weight of 2 would give 2 here.
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().y, 1);
    // At its first key it changes nothing.
    additive.SetTime(0);
    Blend();
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().y, 0);
}

TEST_F(AnimationBlendingTest, ManyActiveStatesTakeTheGeneralPath)
{
    // 33 states, each holding the arm at its index: their mean either way.
    std::vector<PPtr<AnimationClip>> list;
    // Counting from 100 gives every name three digits, s100 to s132, so names sort in the order of
    // their numbers.
    for (int i = 0; i < 33; ++i)
        list.push_back(PPtr<AnimationClip>(ArmAt(Concat("s", std::to_string(100 + i)).c_str(), float(i))));
    Anim().SetClips(list);
    Anim().BuildAnimationStates();
    for (AnimationState* state : Anim().GetStates())
    {
        state->SetEnabled(true);
        // Equal weights in one layer add up to 33 and are normalized, which gives the mean: (0 +
        // ... + 32) / 33 = 528 / 33 = 16.
        state->SetWeight(1);
    }
    Blend();
    EXPECT_NEAR(Arm().GetLocalPosition().x, 16.0f, 1e-4f);
    // The last state in the list is the one that holds the arm at 0: without it the mean is 528 /
    // 32 = 16.5, while dropping the one at 32 would give 15.5.
    Anim().GetStates().back()->SetEnabled(false);
    Blend();
    EXPECT_NEAR(Arm().GetLocalPosition().x, 16.5f, 1e-4f);
}

TEST_F(AnimationBlendingTest, MixingTransformsAndDestroyedTargets)
{
    AnimationClip* pose = NewClip("pose");
    Vector3Curve armPosition;
    armPosition.path = "arm";
    armPosition.curve.AddKey(KeyframeTpl<Vector3f>(0, Vector3f(0, 0, 7)));
    armPosition.curve.AddKey(KeyframeTpl<Vector3f>(1, Vector3f(0, 0, 7)));
    pose->GetPositionCurves().push_back(armPosition);
    // Starts as a copy of the arm's curve, so both transforms are driven to the same z of 7 and
    // only the mixing decides which one moves.
    Vector3Curve handPosition = armPosition;
    handPosition.path = "arm/hand";
    pose->GetPositionCurves().push_back(handPosition);
    pose->NotifyClipChanged();
    Play({pose});
    AnimationState& state = State("pose", 1);
    // Only the arm, not its children.
    state.AddMixingTransform(Arm(), false);
    Blend();
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().z, 7);
    // The clip has a curve for the hand, but the hand is not in the mix and keeps its initial 0.
    EXPECT_FLOAT_EQ(Hand().GetLocalPosition().z, 0);
    // Taken out first, then added again with its children, which now brings the hand in.
    state.RemoveMixingTransform(Arm());
    state.AddMixingTransform(Arm(), true);
    Blend();
    EXPECT_FLOAT_EQ(Hand().GetLocalPosition().z, 7);

    // The hand goes: the next blend binds again without it and goes on.
    DestroyObjectImmediateChecked(m_Hand, false);
    // Cleared because Hand() would otherwise follow a pointer to the destroyed object.
    m_Hand = nullptr;
    Blend();
    EXPECT_FLOAT_EQ(Arm().GetLocalPosition().z, 7);
    // Holds for each record after the new binding: its kind is none exactly when its instance ID
    // is 0, so no record still names a lost target.
    for (const LegacyCurveTarget& record : Anim().GetBoundCurves())
        EXPECT_NE(record.GetKind() == kBindNone, record.targetInstanceID != 0);
}

// A clip of one instant loops without dividing by its zero length; a curve of
// a single key is not driven.
TEST_F(AnimationBlendingTest, ALoopingClipOfOneInstant)
{
    AnimationClip* pose = NewClip("pose");
    AnimationCurve curve;
    curve.AddKey(Keyframe(0, 4));
    // A single key at time 0 gives the clip a length of zero.
    pose->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "m_LocalPosition.x", &curve);
    for (int mode : {int(AnimationState::kWrapLoop), int(AnimationState::kWrapPingPong)})
    {
        // The mode is set on the clip before its states are built, and on the state below as well.
        pose->SetWrapMode(mode);
        Play({pose});
        AnimationState& state = State("pose", 1);
        state.SetWrapMode(mode);
        // Any time other than 0 lies outside the clip, so wrapping 2.5 into a zero length has to
        // end at 0 and not in a division by it.
        state.SetTime(2.5f);
        Blend();
        EXPECT_EQ(state.GetWrappedTime(), 0.0f) << mode;
        // The arm stays at its initial 0: had the single key been driven, x would be 4.
        EXPECT_EQ(Arm().GetLocalPosition().x, 0.0f) << mode;
        // Time passing as the frames go leaves it there too.
        Anim().RunUpdatePass(0.25);
        Anim().RunUpdatePass(0.5);
        EXPECT_EQ(state.GetWrappedTime(), 0.0f) << mode;
    }
}

// Deactivating its own game object stops the component in the middle of its
// blend: the walk over its records finishes, the next blend binds again.
TEST_F(AnimationBlendingTest, AClipThatDeactivatesItsOwnGameObject)
{
    AnimationClip* clip = ArmAt("vanish", 2);
    // The empty path makes the clip switch off the very object that carries the Animation
    // component.
    SetConstant(*clip, "", ClassID(GameObject), "m_IsActive", 0);
    SetConstant(*clip, "arm/hand", ClassID(Transform), "m_LocalPosition.z", 3);
    Play({clip});
    State("vanish", 1);
    // Blends directly, without the update pass that Blend goes through.
    Anim().BlendStates();
    EXPECT_FALSE(m_Root->IsSelfActive());
    // The hand's value arrives although the object was switched off in the same blend, so the walk
    // was not cut short.
    EXPECT_FLOAT_EQ(Hand().GetLocalPosition().z, 3);
    // Deactivation stops the component and its states with it, which is why the state is enabled
    // again below before the second blend.
    EXPECT_FALSE(Anim().GetState("vanish")->GetEnabled());
    // The bindings are only marked stale here; renewing them is left to the next blend, so the
    // records are not replaced under the walk.
    EXPECT_TRUE(Anim().GetDirtyMask() & Animation::kRebindCurves);
    m_Root->SetActive(true);
    State("vanish", 1);
    Anim().BlendStates();
    // The object can be switched off a second time only if the curves were bound again.
    EXPECT_FALSE(m_Root->IsSelfActive());
}

TEST_F(AnimationBlendingTest, AComponentHearsOnceAPassWhateverNumberOfItsFieldsWasWritten)
{
    AddComponentsByName(*m_Arm, "Tree", nullptr);
    CountedFields& counted = *m_Arm->QueryComponent<CountedFields>();
    AnimationClip* clip = NewClip("fields");
    SetConstant(*clip, "arm", ClassID(Tree), "m_Speed", 1);
    // A transform curve is set between those of the counted component, so its fields need not come
    // one after another.
    SetConstant(*clip, "arm", ClassID(Transform), "m_LocalPosition.x", 5);
    SetConstant(*clip, "arm", ClassID(Tree), "m_Height", 2);
    SetConstant(*clip, "arm", ClassID(Tree), "m_Radius", 3);
    Play({clip});
    State("fields", 1);
    // Creating the component may have counted calls already, so the checks below use the
    // difference.
    const int before = counted.finishes;
    Blend();
    EXPECT_EQ(counted.m_Speed, 1.0f);
    EXPECT_EQ(counted.m_Height, 2.0f);
    EXPECT_EQ(counted.m_Radius, 3.0f);
    // Three fields were written, but the component is told once.
    EXPECT_EQ(counted.finishes - before, 1);
    Blend();
    // The second pass writes the same values again and still tells the component once more.
    EXPECT_EQ(counted.finishes - before, 2);
}

TEST_F(AnimationBlendingTest, WritingBoundValues)
{
    // The test is on magnitude with a small tolerance: -0.002 counts as true, while 0.0005 is near
    // enough to zero to be false.
    EXPECT_TRUE(FloatToBool(-0.002f));
    EXPECT_FALSE(FloatToBool(0.0005f));
    LegacyCurveTarget flag;
    // Starts at a value that is neither 0 nor 1, so the write below is visible.
    uint8_t byte = 7;
    flag.type = kBindBool;
    flag.targetValue = &byte;
    // The result says that a value was written, not what it was: true here although the flag
    // becomes 0.
    EXPECT_TRUE(SetLegacyBoundFloat(flag, 0.0005f));
    EXPECT_EQ(byte, 0);
    LegacyCurveTarget active;
    active.type = kBindActive;
    active.target = m_Arm;
    active.targetValue = m_Arm;
    EXPECT_TRUE(SetLegacyBoundFloat(active, 0));
    EXPECT_FALSE(m_Arm->IsSelfActive());
    EXPECT_TRUE(SetLegacyBoundFloat(active, 1));
    EXPECT_TRUE(m_Arm->IsSelfActive());
    // A material slot the renderer does not have writes nothing.
    LegacyCurveTarget material;
    material.type = kBindMaterialFloat;
    material.target = m_Root->QueryComponent<Renderer>();
    // A slot number in the pointer's place, as the binder returns it for materials; it is never an
    // address to read.
    material.targetValue = reinterpret_cast<void*>(uintptr_t(3));
    EXPECT_FALSE(SetLegacyBoundFloat(material, 1));
    // Nothing to write for an object reference.
    LegacyCurveTarget reference;
    reference.type = kBindMaterialReference;
    EXPECT_FALSE(SetLegacyBoundFloat(reference, 1));
}
} // namespace
