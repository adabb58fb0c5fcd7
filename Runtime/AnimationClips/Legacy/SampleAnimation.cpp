/*
 * Poses a hierarchy from one clip at one moment. The time is wrapped first, so an Animator and the
 * curve path both see the same clip time. If no Animator takes the clip, rotation, position, scale
 * and float curves are bound one by one through the shared binder, evaluated and written straight
 * into their targets. No bound record outlives its loop pass, so the raw addresses are not kept.
 */
#include "Runtime/AnimationClips/Legacy/SampleAnimation.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/AnimationBlending.h"
#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"


namespace
{
// The caller's write must cast targetValue to the type that attribute names, since the record
// itself carries only an untyped address.
template <class Curve, class Write>
void SampleTransformCurves(std::vector<Curve>& curves, const char* attribute, float time, Transform& root,
                           LegacyCurveBinder& binder, Write write)
{
    for (Curve& curve : curves)
    {
        if (curve.curve.GetKeyCount() < 2)
            continue;
        LegacyCurveKey key;
        key.path = curve.path.c_str();
        key.classID = ClassID(Transform);
        key.attribute = attribute;
        key.hash = ComputeLegacyCurveHash(key.path, attribute);
        LegacyCurveTarget bound;
        // The write goes through targetValue and the notification through target, so both must be
        // set besides the bind succeeding.
        if (!binder.BindCurve(key, bound, root) || !bound.targetValue || !bound.target)
            continue;
        write(bound, curve.curve.Evaluate(time));
        // The value was stored directly in the object's memory, so the object is told only
        // afterwards, when it can see the new value.
        bound.target->FinishLoading(kDefaultAwakeFromLoad);
    }
}
} // namespace

void SampleAnimationOnGameObject(GameObject& gameObject, AnimationClip& clip, float time, int wrapMode)
{
    const float wrapped = AnimationState::WrapTime(time, clip.GetRange(), wrapMode);
    // The service is asked only when an Animator is present; a false answer falls through to the
    // curves below.
    if (gameObject.FindComponentDerivedFrom(ClassID(Animator)) &&
        AnimatorSamplingService::Get().SampleAnimation(gameObject, clip, wrapped))
        return;
    LegacyCurveBinder* binder = GetLegacyCurveBinder();
    Transform* root = gameObject.QueryComponent<Transform>();
    if (!binder || !root)
        return;

    // Interpolated quaternion components need not have unit length, so the result is normalized
    // before it is stored as a rotation.
    SampleTransformCurves(clip.GetRotationCurves(), "m_LocalRotation", wrapped, *root, *binder,
                          [](const LegacyCurveTarget& bound, const Quaternionf& value) {
                              *static_cast<Quaternionf*>(bound.targetValue) = NormalizeSafe(value);
                          });
    SampleTransformCurves(clip.GetPositionCurves(), "m_LocalPosition", wrapped, *root, *binder,
                          [](const LegacyCurveTarget& bound, const Vector3f& value) {
                              *static_cast<Vector3f*>(bound.targetValue) = value;
                          });
    SampleTransformCurves(clip.GetScaleCurves(), "m_LocalScale", wrapped, *root, *binder,
                          [](const LegacyCurveTarget& bound, const Vector3f& value) {
                              *static_cast<Vector3f*>(bound.targetValue) = value;
                          });
    for (FloatCurve& curve : clip.GetFloatCurves())
    {
        if (curve.curve.GetKeyCount() < 2)
            continue;
        LegacyCurveKey key;
        key.path = curve.path.c_str();
        key.classID = curve.classID;
        key.attribute = curve.attribute.c_str();
        key.script = curve.script;
        key.hash = ComputeLegacyCurveHash(key.path, key.attribute);
        LegacyCurveTarget bound;
        // The address is not tested here: material kinds keep a material index in targetValue, and
        // index 0 reads as null.
        if (!binder->BindCurve(key, bound, *root))
            continue;
        // A float curve naming a whole transform channel drives nothing as a float.
        const uint32_t kind = bound.GetKind();
        if (kind == kBindPosition || kind == kBindRotation || kind == kBindScale)
            continue;
        SetLegacyBoundFloat(bound, curve.curve.Evaluate(wrapped));
        NotifyBoundFieldTarget(bound);
    }
}
