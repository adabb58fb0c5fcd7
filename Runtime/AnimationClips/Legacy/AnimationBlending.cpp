// The Animation component's binding and blending: the states' clips become
// values on the game object's hierarchy, weighted by layer.

#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/AnimationBlending.h"

#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/ObjectModel/Object/UnregisteredObjects.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The cut is strict: a state must weigh more than this to take part in a blend. The same limit
// guards the division by the total in ApplyLayerScales.
constexpr float kBlendedWeight = 0.0001f;
// One state takes one bit of a record's 32-bit activeStateMask, and m_ActiveStates has room for as
// many, so this cannot grow alone.
constexpr int kMaxActiveStates = 32;

// Scratch of one value per state: on the stack while small.
class WeightScratch
{
public:
    // m_Data may point into the object's own m_Stack, so an instance must stay where it was built:
    // a copy would still point at the first one's storage.
    explicit WeightScratch(size_t count)
    {
        // On the heap side the comma operator resizes first and only then takes the pointer; the
        // other order would keep a pointer from before the allocation.
        m_Data = count <= kOnStack ? m_Stack : (m_Heap.resize(count), m_Heap.data());
        std::fill(m_Data, m_Data + count, 0.0f);
    }
    float& operator[](size_t i) { return m_Data[i]; }

private:
    static constexpr size_t kOnStack = 499;
    float m_Stack[kOnStack];
    std::vector<float> m_Heap;
    float* m_Data;
};

// Keys of the clip's own texts: they hold while the clip is loaded.
LegacyCurveKey KeyOf(const EngineString& path, const char* attribute, uint32_t& cachedHash)
{
    LegacyCurveKey key;
    key.path = path.c_str();
    key.classID = ClassID(Transform);
    key.attribute = attribute;
    // Zero stands for "not computed yet". The hash is stored back into the clip's curve, so later
    // rebinds of the same clip skip the text hashing; a text that really hashes to zero is merely
    // hashed each time.
    if (cachedHash == 0)
        cachedHash = ComputeLegacyCurveHash(path.c_str(), attribute);
    key.hash = cachedHash;
    return key;
}

LegacyCurveKey KeyOf(FloatCurve& curve)
{
    LegacyCurveKey key;
    key.path = curve.path.c_str();
    key.classID = curve.classID;
    key.attribute = curve.attribute.c_str();
    key.script = curve.script;
    if (curve.hash == 0)
        curve.hash = ComputeLegacyCurveHash(curve.path.c_str(), curve.attribute.c_str());
    key.hash = curve.hash;
    return key;
}

// Calls fn(key, curve, kind of curve) for each curve of the clip in binding
// order: rotations, positions, scales, floats. Kind: the transform kind for the
// vector curves, kBindFloat for every float curve.
template <class Function>
void ForEachClipCurve(AnimationClip& clip, Function fn)
{
    // RebindCurves walks every clip twice through here and pairs the two walks by position alone.
    // The order, and which curves are visited, must therefore not depend on anything that changes
    // between the walks.
    for (QuaternionCurve& curve : clip.GetRotationCurves())
        fn(KeyOf(curve.path, "m_LocalRotation", curve.hash), static_cast<void*>(&curve.curve), kBindRotation,
           curve.curve.GetKeyCount());
    for (Vector3Curve& curve : clip.GetPositionCurves())
        fn(KeyOf(curve.path, "m_LocalPosition", curve.hash), static_cast<void*>(&curve.curve), kBindPosition,
           curve.curve.GetKeyCount());
    for (Vector3Curve& curve : clip.GetScaleCurves())
        fn(KeyOf(curve.path, "m_LocalScale", curve.hash), static_cast<void*>(&curve.curve), kBindScale,
           curve.curve.GetKeyCount());
    for (FloatCurve& curve : clip.GetFloatCurves())
        fn(KeyOf(curve), static_cast<void*>(&curve.curve), kBindFloat, curve.curve.GetKeyCount());
}

bool IsTransformKind(uint32_t kind)
{
    return kind == kBindPosition || kind == kBindRotation || kind == kBindScale;
}

Quaternionf NormalizedOrIdentity(const Quaternionf& a)
{
    // Weighted rotations that oppose each other can sum to almost nothing; dividing by that length
    // would put infinities or NaNs into the transform, so identity is used instead.
    const float length = std::sqrt(Dot(a, a));
    if (length < 0.00001f)
        return Quaternionf(0, 0, 0, 1);
    return Quaternionf(a.x / length, a.y / length, a.z / length, a.w / length);
}

// A curve's value at t: where its evaluation cache holds t (every frame but
// the few that cross a key), the cached cubic as Evaluate computes it, without
// the call.
template <class T>
inline T EvaluateCurve(AnimationCurveTpl<T>& curve, float t)
{
    const typename AnimationCurveTpl<T>::Cache& cache = curve.GetEvaluationCache();
    // The range is half open: at timeEnd itself the next segment applies, so that time goes to
    // Evaluate.
    if (cache.time <= t && t < cache.timeEnd)
    {
        // The cubic is relative to the start of the cached segment. With dt = 0 it gives coeff[3],
        // the value at the segment's start.
        const float dt = t - cache.time;
        return ((cache.coeff[0] * dt + cache.coeff[1]) * dt + cache.coeff[2]) * dt + cache.coeff[3];
    }
    return curve.Evaluate(t);
}

// Adds one weighted value of a state's curve k into the running sums.
struct Accumulator
{
    Quaternionf rotation{0, 0, 0, 0};
    Vector3f vector{0, 0, 0};
    float value = 0;

    void Add(uint32_t kind, void* curve, float time, float weight)
    {
        if (kind == kBindRotation)
        {
            const Quaternionf q = EvaluateCurve(*static_cast<AnimationCurveQuat*>(curve), time);
            // q and -q are the same rotation, but summed they cancel. Each value is flipped to the
            // side of the sum so far: (0, 0, 0, -1) at 0.5 onto (0, 0, 0, 0.5) has a dot of -0.5,
            // so it adds up to w = 1 and not 0. The first value meets a zero sum, whose dot is not
            // negative, and keeps its sign.
            const float sign = Dot(q, rotation) < 0 ? -1.0f : 1.0f;
            const float w = sign * weight;
            rotation = Quaternionf(rotation.x + w * q.x, rotation.y + w * q.y, rotation.z + w * q.z,
                                   rotation.w + w * q.w);
        }
        else if (kind == kBindPosition || kind == kBindScale)
            vector = vector + EvaluateCurve(*static_cast<AnimationCurveVec3*>(curve), time) * weight;
        else
            value += static_cast<AnimationCurve*>(curve)->EvaluateClamp(time) * weight;
    }
};
// Writes one record's blended value; a component whose fields were written
// hears of it once its run of records ends.
void WriteBlended(const LegacyCurveTarget& record, uint32_t kind, const Accumulator& sum, Object*& lastField)
{
    // Only rotations are normalized here. Vectors and floats are written as summed, which relies
    // on the weights adding up to 1 as ApplyLayerScales leaves them.
    if (kind == kBindRotation)
        *static_cast<Quaternionf*>(record.targetValue) = NormalizedOrIdentity(sum.rotation);
    else if (kind == kBindPosition)
        *static_cast<Vector3f*>(record.targetValue) = sum.vector;
    else if (kind == kBindScale)
    {
        *static_cast<Vector3f*>(record.targetValue) = sum.vector;
        // The binder gives scale records only to transforms.
        static_cast<Transform*>(record.target)->RecalculateTransformType();
    }
    else
    {
        // The result is ignored on purpose of the loop: a record whose renderer, material or
        // channel is no longer there is passed over and the other records are still written.
        SetLegacyBoundFloat(record, sum.value);
        if (kind == kBindFloat || kind == kBindBool)
        {
            // Records of one component that follow each other cost one FinishLoading. For targets
            // A, A, B the call for A comes when B is met; the call for B is left to the caller,
            // which must make it after its loop.
            if (record.target != lastField)
            {
                if (lastField)
                    lastField->FinishLoading(kDefaultAwakeFromLoad);
                lastField = record.target;
            }
        }
    }
}

// Declared ahead because both weight functions use it; the definition is in the unnamed namespace
// further down.
void ApplyLayerScales(float* weights, const int* groups, float* sums, int lastGroup, int count);
} // namespace

// ---- Writing one value

bool FloatToBool(float value)
{
    // Blended values seldom land on exact zero, so a small band around it counts as false: 0.001
    // is false, 0.002 and -1 are true.
    return value > 0.001f || value < -0.001f;
}

Material* GetBoundMaterial(const LegacyCurveTarget& record)
{
    // For material records targetValue is not an address but the index of the material on the
    // renderer; it must not be dereferenced.
    auto* renderer = dynamic_object_cast<Renderer>(record.target);
    // The index is compared unsigned and against the present count, because the renderer may have
    // fewer materials now than when the curves were bound.
    const auto index = reinterpret_cast<uintptr_t>(record.targetValue);
    if (!renderer || index >= static_cast<uintptr_t>(renderer->GetMaterialCount()))
        return nullptr;
    return renderer->GetMaterialInstance(static_cast<int>(index), false);
}

// Returns true only when the value was handed to its target. Transform kinds end in the default
// case: their values are written through targetValue by the blend loops.
bool SetLegacyBoundFloat(const LegacyCurveTarget& record, float value)
{
    switch (record.GetKind())
    {
    case kBindFloat:
        *static_cast<float*>(record.targetValue) = value;
        return true;
    case kBindBool:
        *static_cast<uint8_t*>(record.targetValue) = FloatToBool(value) ? 1 : 0;
        return true;
    case kBindBlendShape:
    {
        auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(record.target);
        // For blend shapes everything above the lowest four bits of type is the channel, so a type
        // of 0x3 followed by the kind digit means channel 3.
        const int channel = static_cast<int>(record.type >> 4);
        // The mesh may have lost channels since the binding.
        if (!renderer || channel >= renderer->GetBlendShapeChannelCount())
            return false;
        renderer->SetBlendShapeWeight(channel, value);
        return true;
    }
    case kBindActive:
    {
        auto* gameObject = dynamic_object_cast<GameObject>(record.target);
        if (!gameObject)
            return false;
        gameObject->SetActive(FloatToBool(value));
        return true;
    }
    case kBindMaterialFloat:
    case kBindMaterialColor:
    case kBindMaterialScaleOffset:
    {
        Material* material = GetBoundMaterial(record);
        if (!material)
            return false;
        FastPropertyName property;
        // Material records pack two numbers above the kind: 24 bits of property index, then the
        // component in the top four bits. A type of 0x20000125 gives property 0x12 = 18 and
        // component 2.
        property.index = static_cast<int>((record.type >> 4) & 0xFFFFFFu);
        const int component = static_cast<int>(record.type >> 28);
        if (record.GetKind() == kBindMaterialFloat)
            material->SetFloat(property, value);
        else if (record.GetKind() == kBindMaterialColor)
            material->SetColorComponent(property, component, value);
        else
        {
            // Components 0 and 1 are the scale's x and y, 2 and 3 the offset's x and y; the low
            // bit picks the axis.
            const bool scale = component < 2;
            // One curve drives one number of the pair, so the pair is read first and written back
            // whole. The other axis keeps its value.
            Vector2f pair = scale ? material->GetTextureScale(property) : material->GetTextureOffset(property);
            (component & 1 ? pair.y : pair.x) = value;
            if (scale)
                material->SetTextureScale(property, pair);
            else
                material->SetTextureOffset(property, pair);
        }
        return true;
    }
    default:
        return false;
    }
}

void NotifyBoundFieldTarget(const LegacyCurveTarget& record)
{
    // Only plain fields need this, since the other kinds go through setters of their target. The
    // whole type is compared, not just the kind, so a record with any higher bit set is not
    // notified.
    if ((record.type == kBindFloat || record.type == kBindBool) && record.target)
        record.target->FinishLoading(kDidApplyAnimationProperties);
}

// ---- Weights

void ComputeLayerWeights(AnimationState* const* states, int count, uint32_t included, float* weights)
{
    // Bit i of included belongs to states[i], so count must not pass 32 and the array must be the
    // one the mask was built from. The extra slot keeps sums[0] valid when count is 0.
    WeightScratch sums(static_cast<size_t>(count) + 1);
    // The fast path calls this for every change of mask: no allocation for its states.
    int groupsOnStack[32] = {};
    std::vector<int> groupsOnHeap;
    int* const groups = count <= 32 ? groupsOnStack : (groupsOnHeap.resize(static_cast<size_t>(count)), groupsOnHeap.data());
    int group = 0;
    int previousLayer = count ? states[0]->GetLayer() : 0;
    for (int i = 0; i < count; ++i)
    {
        const int layer = states[i]->GetLayer();
        if (included & (1u << i))
        {
            if (layer != previousLayer)
                ++group;
            sums[static_cast<size_t>(group)] += states[i]->GetWeight();
            // Raw for now: ApplyLayerScales turns these into the final shares.
            weights[i] = states[i]->GetWeight();
        }
        else
            weights[i] = 0;
        groups[static_cast<size_t>(i)] = group;
        previousLayer = layer;
    }
    ApplyLayerScales(weights, groups, &sums[0], group, count);
}

namespace
{
// On entry sums holds the raw weight of each group and weights the raw weight of each state; on
// return sums holds the scales and weights the shares. The shares add up to 1, or are all 0 when
// next to nothing plays.
void ApplyLayerScales(float* weights, const int* groups, float* sums, int lastGroup, int count)
{
    // Higher layers first take what they weigh; lower ones share what is left.
    float remaining = 1;
    for (int g = 0; g <= lastGroup; ++g)
    {
        const float sum = sums[g];
        // A group is scaled down only when it weighs more than 1: two states at 1 each get half of
        // what remains, while a lone state at 0.25 keeps 0.25 of it.
        sums[g] = remaining / std::max(sum, 1.0f);
        // Group sums of 0.25 and 1 leave 0.75 for the second group, giving shares of 0.25 and
        // 0.75. A sum of 1 or more leaves nothing, and the groups below get 0.
        remaining = std::max(remaining - remaining * sum, 0.0f);
    }
    float total = 0;
    for (int i = 0; i < count; ++i)
    {
        weights[i] *= sums[groups[i]];
        total += weights[i];
    }
    // Sharing out the total makes a lone state at weight 0.3 count fully (0.3 / 0.3 = 1). Without
    // it a position curve would be pulled towards the origin by its missing 0.7.
    for (int i = 0; i < count; ++i)
        weights[i] = total > kBlendedWeight ? weights[i] / total : 0.0f;
}

} // namespace

// The counterpart of ComputeLayerWeights for any number of states: whether a state takes part is
// tested here for curve k, not read from a mask. k must be an index into the curve tables made by
// the last RebindCurves.
void ComputeLayerWeightsForCurve(AnimationState* const* states, int count, size_t k, float* weights)
{
    WeightScratch sums(static_cast<size_t>(count) + 1);
    // Called for every curve: no allocation for up to 32 states.
    int groupsOnStack[32] = {};
    std::vector<int> groupsOnHeap;
    int* const groups = count <= 32 ? groupsOnStack : (groupsOnHeap.resize(static_cast<size_t>(count)), groupsOnHeap.data());
    int group = 0;
    int previousLayer = count ? states[0]->GetLayer() : 0;
    for (int i = 0; i < count; ++i)
    {
        const AnimationState& state = *states[i];
        const int layer = state.GetLayer();
        // The same conditions as in UpdateActiveStateMasks plus a curve at k, so the fast and the
        // general path choose the same states for a record.
        const bool included = state.GetClip() && state.GetEnabled() && state.GetWeight() > kBlendedWeight &&
                              state.GetCurves() && state.GetCurves()[k] && state.GetBlendMode() == 0;
        if (included)
        {
            if (layer != previousLayer)
                ++group;
            sums[static_cast<size_t>(group)] += state.GetWeight();
            weights[i] = state.GetWeight();
        }
        else
            weights[i] = 0;
        groups[static_cast<size_t>(i)] = group;
        previousLayer = layer;
    }
    ApplyLayerScales(weights, groups, &sums[0], group, count);
}

// ---- The component

void Animation::BlendStates()
{
    // Comes first because it may ask for a rebind, which the next step then does in this same
    // blend, before anything is written through the old pointers.
    CheckBoundCurves();
    if (m_DirtyMask & kRebindCurves)
        RebindCurves();
    if (m_DirtyMask & kResortStates)
    {
        SortStates();
        m_DirtyMask &= ~kResortStates;
        // The masks number the states by their place in the sorted list; a count of 0 makes
        // UpdateActiveStateMasks build them again.
        m_ActiveStateCount = 0;
    }
    if (m_BoundCurves.empty())
        return;
    // Writing runs engine and script code (activation, FinishLoading): the
    // records and their targets must outlive the walk.
    m_Blending = true;
    // The former setting is put back at the end, not simply switched off, so that a caller that
    // already forbids destruction stays protected.
    const bool wasForbidden = IsImmediateDestroyForbidden();
    SetImmediateDestroyForbidden(true);
    if (!UpdateActiveStateMasks())
        BlendFullPath();
    else if (m_ActiveStateCount != 0)
        BlendFastPath();
    // Additive states add to the values now in the targets, so the base blend must be done before
    // them, and the transforms are told only after both.
    BlendAdditiveStates();
    NotifyAffectedTransforms();
    SetImmediateDestroyForbidden(wasForbidden);
    m_Blending = false;
}

void Animation::CheckBoundCurves()
{
    const uint64_t unregistered = GetUnregisteredObjectCount();
    // The counter stands still while no object goes away, which spares the walk over all targets
    // in most updates.
    if (unregistered == m_TargetsCheckedAt)
        return;
    m_TargetsCheckedAt = unregistered;
    for (const auto& [instanceID, target] : m_BoundTargets)
    {
        // The stored pointer is only compared, not followed, as its object may be gone. The lookup
        // by ID also notices another object that now lives under the same ID.
        if (Object::IDToPointer(instanceID) != target)
        {
            // This empties the vector being walked, so the function has to return without another
            // step of the loop.
            ClearBoundCurves();
            m_DirtyMask |= kRebindCurves;
            return;
        }
    }
}

void Animation::ClearBoundCurves()
{
    // The states keep their curve tables, which now match no records. That holds because
    // BlendStates stops on empty m_BoundCurves, and RebindCurves allocates the tables anew before
    // they are used again.
    m_BoundCurves.clear();
    m_BoundTargets.clear();
    m_AffectedTransforms.clear();
    m_ActiveStateCount = 0;
}

// Works in three steps: each curve's key gets an index in the table, the binder resolves the keys
// to records under m_GameObject's transform, and a second walk over the clips puts each curve into
// its state's table at its key's index. From then on index k means the same target in
// m_BoundCurves and in every state's table.
void Animation::RebindCurves()
{
    LegacyCurveBinder* binder = GetLegacyCurveBinder();
    Transform* root = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    if (binder && root)
    {
        // The keys name the clips' texts: the table is emptied before the
        // clips can change; its storage serves the next rebind.
        LegacyCurveKeyTable& lookup = m_CurveKeys;
        lookup.Reset();
        // Counts curves, not distinct keys. Clips that animate the same targets share keys, so
        // this is the upper bound and neither container has to grow while filling.
        size_t curveCount = 0;
        for (AnimationState* state : m_States)
            if (AnimationClip* clip = state->GetClip())
                curveCount += clip->GetRotationCurves().size() + clip->GetPositionCurves().size() +
                              clip->GetScaleCurves().size() + clip->GetFloatCurves().size();
        lookup.Reserve(curveCount);
        m_CurveIndices.clear();
        m_CurveIndices.reserve(curveCount);
        for (AnimationState* state : m_States)
            if (AnimationClip* clip = state->GetClip())
                InsertClipCurveIDs(lookup, *clip);
        binder->BindCurves(lookup, *root, m_BoundCurves, m_AffectedTransforms, m_TransformChannelMask);
        binder->DropUnboundCurves(lookup, m_BoundCurves);
        m_BoundTargets.clear();
        for (const LegacyCurveTarget& record : m_BoundCurves)
            if (record.targetInstanceID != 0)
                m_BoundTargets.emplace_back(record.targetInstanceID, record.target);
        // Many records can share a target, such as the position and rotation of one transform.
        // Sorting puts equal pairs side by side, which is what unique needs.
        std::sort(m_BoundTargets.begin(), m_BoundTargets.end());
        m_BoundTargets.erase(std::unique(m_BoundTargets.begin(), m_BoundTargets.end()), m_BoundTargets.end());
        // The binder found every target live just now.
        m_TargetsCheckedAt = GetUnregisteredObjectCount();
        // Runs on across all clips. This loop must visit the states in the order of the insertion
        // loop above and skip the same ones, those without a clip.
        size_t next = 0;
        for (AnimationState* state : m_States)
        {
            // States without a clip get a table too, so later code can index any state's table by
            // record.
            state->AllocateCurves(lookup.GetCount());
            if (AnimationClip* clip = state->GetClip())
                BindStateCurves(*clip, *state, next);
        }
        lookup.Reset();
    }
    else
        ClearBoundCurves();
    // Cleared even when there was no binder or transform, so the attempt is not repeated in each
    // blend; it takes a new request to try again.
    m_DirtyMask &= ~kRebindCurves;
    // The active states may be the same as before while their curves are not: the masks have to be
    // built again.
    m_ActiveStateCount = 0;
}

void Animation::InsertClipCurveIDs(LegacyCurveKeyTable& lookup, AnimationClip& clip)
{
    ForEachClipCurve(clip, [&](const LegacyCurveKey& key, void*, uint32_t, int) {
        // One entry per curve, also when keys repeat, so BindStateCurves finds its index by
        // counting and need not look the key up again.
        m_CurveIndices.push_back(lookup.Insert(key));
    });
}

void Animation::BindStateCurves(AnimationClip& clip, AnimationState& state, size_t& next)
{
    void** table = state.GetCurves();
    // The clip's curves in the order InsertClipCurveIDs met them.
    ForEachClipCurve(clip, [&](const LegacyCurveKey&, void* curve, uint32_t curveKind, int keyCount) {
        // Must move on before any of the returns below; a curve left out without counting would
        // shift every later curve to another one's record.
        const size_t at = next++;
        // Curves with fewer than two keys are left out, which also lets BlendAdditiveStates read
        // key 0 without asking whether there is one.
        if (!table || keyCount < 2 || at >= m_CurveIndices.size())
            return;
        const int k = m_CurveIndices[at];
        const LegacyCurveTarget& record = m_BoundCurves[static_cast<size_t>(k)];
        const uint32_t kind = record.GetKind();
        // A float curve whose key names a whole transform channel (or the
        // reverse) would be read as the other kind of curve: left out.
        if (kind != kBindNone && IsTransformKind(kind) != IsTransformKind(curveKind))
            return;
        // The binder gives transform kinds to transforms alone.
        if (IsTransformKind(kind) && !state.IsTransformMixed(static_cast<Transform*>(record.target)))
            return;
        // A null entry means that this state does not animate the target. If two curves of a clip
        // share an index, the later one stays.
        table[k] = curve;
    });
}

void Animation::SortStates()
{
    // The weight functions depend on the layer order: they hand out weight from the front of the
    // list. The name only settles the order within a layer.
    std::sort(m_States.begin(), m_States.end(), [](const AnimationState* a, const AnimationState* b) {
        if (a->GetLayer() != b->GetLayer())
            return a->GetLayer() > b->GetLayer();
        return std::strcmp(a->GetName().c_str(), b->GetName().c_str()) > 0;
    });
}

// Gathers the states that blend in mode 0 and gives each record a bit mask of those with a curve
// for it. The masks are rebuilt only when the set or its order changed since the last time.
bool Animation::UpdateActiveStateMasks()
{
    AnimationState* active[kMaxActiveStates];
    int count = 0;
    bool changed = false;
    for (size_t i = 0; i < m_States.size(); ++i)
    {
        AnimationState* state = m_States[i];
        if (!state->GetClip() || !state->GetEnabled() || state->GetWeight() <= kBlendedWeight ||
            state->GetBlendMode() != 0)
            continue;
        // Full with states still to come: the general path takes them all.
        if (count == kMaxActiveStates - 1 && i + 1 < m_States.size())
            return false;
        // The 32nd active state gets this far only as the last of the list, so count stays within
        // 32. With any state behind it, even a disabled one, the function has returned false
        // above.
        active[count] = state;
        if (count >= m_ActiveStateCount || m_ActiveStates[count] != state)
            changed = true;
        ++count;
    }
    // The count is compared as well, because a state that dropped off the end changes none of the
    // entries before it.
    if (!changed && count == m_ActiveStateCount)
        return true;
    std::copy(active, active + count, m_ActiveStates);
    m_ActiveStateCount = count;
    for (size_t k = 0; k < m_BoundCurves.size(); ++k)
    {
        // If the first and third active states have a curve here, bits 0 and 2 are set and the
        // mask is 5.
        uint32_t mask = 0;
        for (int m = 0; m < count; ++m)
            if (active[m]->GetCurves() && active[m]->GetCurves()[k])
                mask |= 1u << m;
        m_BoundCurves[k].activeStateMask = mask;
    }
    return true;
}

void Animation::BlendFastPath()
{
    if (m_ActiveStateCount == 1)
    {
        BlendOneState();
        return;
    }
    // Holds the shares for previousMask. Neighbouring records are often driven by the same states,
    // so the shares are worked out again only when the mask differs from the record before.
    float weights[kMaxActiveStates];
    uint32_t previousMask = 0;
    // Needed because 0 is also a possible mask: without it a first record with mask 0 would look
    // already computed.
    bool computed = false;
    Object* lastField = nullptr;
    for (const LegacyCurveTarget& record : m_BoundCurves)
    {
        const uint32_t mask = record.activeStateMask;
        if (!computed || mask != previousMask)
        {
            ComputeLayerWeights(m_ActiveStates, m_ActiveStateCount, mask, weights);
            previousMask = mask;
            computed = true;
        }
        const uint32_t kind = record.GetKind();
        // No active state drives this record, so the target keeps its value.
        if (mask == 0 || kind == kBindNone)
            continue;
        // The loop runs by reference over contiguous records, so the distance from the start is
        // the curve index. A copy in the loop header would break this.
        const size_t k = static_cast<size_t>(&record - m_BoundCurves.data());
        Accumulator sum;
        // The transform channels, by far the most records, without the per-state choice of kind.
        if (kind == kBindPosition || kind == kBindScale)
        {
            for (int m = 0; m < m_ActiveStateCount; ++m)
                if (mask & (1u << m))
                    sum.vector = sum.vector + EvaluateCurve(*static_cast<AnimationCurveVec3*>(m_ActiveStates[m]->GetCurves()[k]),
                                                            m_ActiveStates[m]->GetWrappedTime()) *
                                                  weights[m];
            *static_cast<Vector3f*>(record.targetValue) = sum.vector;
            if (kind == kBindScale)
                static_cast<Transform*>(record.target)->RecalculateTransformType();
            continue;
        }
        for (int m = 0; m < m_ActiveStateCount; ++m)
            if (mask & (1u << m))
                sum.Add(kind, m_ActiveStates[m]->GetCurves()[k], m_ActiveStates[m]->GetWrappedTime(), weights[m]);
        if (kind == kBindRotation)
            *static_cast<Quaternionf*>(record.targetValue) = NormalizedOrIdentity(sum.rotation);
        else
            WriteBlended(record, kind, sum, lastField);
    }
    // Closes the last run of records, which has no following target to trigger the call in
    // WriteBlended.
    if (lastField)
        lastField->FinishLoading(kDefaultAwakeFromLoad);
}

void Animation::BlendOneState()
{
    // The sums of one state, without the accumulator: the same products.
    AnimationState* const state = m_ActiveStates[0];
    float weight = 0;
    // For a lone state this comes to 1 whatever its own weight, as 0.3 / 0.3. Going through the
    // same function keeps the result equal to that of the general loop.
    ComputeLayerWeights(m_ActiveStates, 1, 1u, &weight);
    void* const* curves = state->GetCurves();
    const float time = state->GetWrappedTime();
    Object* lastField = nullptr;
    const size_t count = m_BoundCurves.size();
    for (size_t k = 0; k < count; ++k)
    {
        const LegacyCurveTarget& record = m_BoundCurves[k];
        const uint32_t kind = record.GetKind();
        // A mask other than 0 can only mean that this one state has a curve here, so the pointer
        // read next needs no null check.
        if (record.activeStateMask == 0 || kind == kBindNone)
            continue;
        void* const curve = curves[k];
        if (kind == kBindRotation)
        {
            const Quaternionf q = EvaluateCurve(*static_cast<AnimationCurveQuat*>(curve), time);
            *static_cast<Quaternionf*>(record.targetValue) =
                NormalizedOrIdentity(Quaternionf(weight * q.x, weight * q.y, weight * q.z, weight * q.w));
        }
        else if (kind == kBindPosition)
            *static_cast<Vector3f*>(record.targetValue) = EvaluateCurve(*static_cast<AnimationCurveVec3*>(curve), time) * weight;
        else if (kind == kBindScale)
        {
            *static_cast<Vector3f*>(record.targetValue) = EvaluateCurve(*static_cast<AnimationCurveVec3*>(curve), time) * weight;
            // The binder gives scale records only to transforms.
            static_cast<Transform*>(record.target)->RecalculateTransformType();
        }
        else
        {
            Accumulator sum;
            sum.Add(kind, curve, time, weight);
            WriteBlended(record, kind, sum, lastField);
        }
    }
    if (lastField)
        lastField->FinishLoading(kDefaultAwakeFromLoad);
}

// Uses no masks: the shares are computed anew for each record over all states. This costs records
// times states, but has no limit on their number.
void Animation::BlendFullPath()
{
    const int count = static_cast<int>(m_States.size());
    std::vector<float> weights(m_States.size());
    Object* lastField = nullptr;
    for (size_t k = 0; k < m_BoundCurves.size(); ++k)
    {
        const LegacyCurveTarget& record = m_BoundCurves[k];
        const uint32_t kind = record.GetKind();
        if (kind == kBindNone)
            continue;
        ComputeLayerWeightsForCurve(m_States.data(), count, k, weights.data());
        Accumulator sum;
        // Without this a record that no state drives would be written from an empty sum: position
        // zero, or the identity rotation.
        bool contributed = false;
        for (int i = 0; i < count; ++i)
        {
            AnimationState& state = *m_States[static_cast<size_t>(i)];
            void* curve = state.GetCurves() ? state.GetCurves()[k] : nullptr;
            // Additive and disabled states drop out here through their share of 0, as
            // ComputeLayerWeightsForCurve does not include them.
            if (!curve || state.GetWeight() <= kBlendedWeight || weights[static_cast<size_t>(i)] == 0)
                continue;
            sum.Add(kind, curve, state.GetWrappedTime(), weights[static_cast<size_t>(i)]);
            contributed = true;
        }
        if (contributed)
            WriteBlended(record, kind, sum, lastField);
    }
    if (lastField)
        lastField->FinishLoading(kDefaultAwakeFromLoad);
}

// Applies each state of blend mode 1 as its difference from its own first key, on top of what the
// targets hold. Only transform channels take part; floats and material values of such states have
// no effect.
void Animation::BlendAdditiveStates()
{
    std::vector<AnimationState*> additive;
    for (AnimationState* state : m_States)
        if (state->GetBlendMode() == 1 && state->GetClip() && state->GetEnabled() &&
            state->GetWeight() > kBlendedWeight && state->GetCurves())
            additive.push_back(state);
    if (additive.empty())
        return;
    for (size_t k = 0; k < m_BoundCurves.size(); ++k)
    {
        const LegacyCurveTarget& record = m_BoundCurves[k];
        const uint32_t kind = record.GetKind();
        if (!IsTransformKind(kind))
            continue;
        bool applied = false;
        if (kind == kBindRotation)
        {
            Quaternionf a = *static_cast<Quaternionf*>(record.targetValue);
            for (AnimationState* state : additive)
                if (auto* curve = static_cast<AnimationCurveQuat*>(state->GetCurves()[k]))
                {
                    // Additive weights are neither shared by layer nor brought to a sum of 1: each
                    // state counts on its own, and a weight of 2 acts as 1.
                    const float w = std::clamp(state->GetWeight(), 0.0f, 1.0f);
                    const Quaternionf q = curve->Evaluate(state->GetWrappedTime());
                    // The turn from the first key to the present value; for unit rotations the
                    // conjugate is the inverse, so at the first key this is identity and nothing
                    // is added.
                    const Quaternionf d = Conjugate(curve->GetKey(0).value) * q;
                    // The weight takes a part of that turn, from none at 0 to the whole at 1. The
                    // product depends on order, so several additive states apply in the order of
                    // m_States.
                    a = a * NLerpQuaternion(Quaternionf(0, 0, 0, 1), d, w);
                    applied = true;
                }
            if (applied)
                *static_cast<Quaternionf*>(record.targetValue) = NormalizedOrIdentity(a);
            continue;
        }
        Vector3f a = *static_cast<Vector3f*>(record.targetValue);
        for (AnimationState* state : additive)
            if (auto* curve = static_cast<AnimationCurveVec3*>(state->GetCurves()[k]))
            {
                const float w = std::clamp(state->GetWeight(), 0.0f, 1.0f);
                // With a first key of 2, a present value of 5 and a weight of 0.5 this adds 1.5.
                a = a + (curve->Evaluate(state->GetWrappedTime()) - curve->GetKey(0).value) * w;
                applied = true;
            }
        if (applied)
        {
            *static_cast<Vector3f*>(record.targetValue) = a;
            if (kind == kBindScale)
                if (auto* transform = dynamic_object_cast<Transform>(record.target))
                    transform->RecalculateTransformType();
        }
    }
}

void Animation::NotifyAffectedTransforms()
{
    // Every affected transform is told once, with one mask for all: it comes from the last
    // binding, not from what this blend wrote, so a transform is told even if none of its values
    // changed.
    const int mask = m_TransformChannelMask | (m_AnimatePhysics ? 16 : 0);
    for (Transform* transform : m_AffectedTransforms)
        transform->SendTransformChanged(mask);
}
