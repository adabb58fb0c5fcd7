// Pose arithmetic of Transform: local and world poses, the matrices and their
// per-Transform cache. World queries walk the parent chain with vectors and
// quaternions and never touch the caches; matrix queries fill them.

#include "Runtime/Scene/Transform/Transform.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"

namespace
{
const float kDegreesToRadians = 0.017453292f;
const float kRadiansToDegrees = 57.295776f;

// Builds R * S, so the scale acts on a vector before the rotation does. The reverse product would
// skew a rotated object whose scale differs between axes.
Matrix3x3f RotationScaleMatrix(const Quaternionf& rotation, const Vector3f& scale)
{
    Matrix3x3f m;
    QuaternionToMatrix3x3(rotation, m);
    Matrix3x3f s;
    s.SetScale(scale);
    m *= s;
    return m;
}

// Rotation about a unit axis by angle (radians).
Quaternionf AxisAngleQuaternion(const Vector3f& axis, float angle)
{
    // A quaternion acts on a vector from both sides, so each side carries half the angle. A half
    // turn about y gives half = pi/2, a sine of 1 and a cosine of 0, hence (0, 1, 0, 0).
    const float half = angle * 0.5f;
    const float s = std::sin(half);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
}
} // namespace

// ---- Local pose.

void Transform::SetLocalPosition(const Vector3f& position)
{
    // The value is stored before the notification goes out, so whatever that call reaches reads
    // the new pose.
    m_Hot->localPosition = position;
    SendTransformChanged(kPositionChanged);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    // Unit length matters because the inverse queries use Conjugate as the inverse rotation, which
    // holds only for unit quaternions.
    m_Hot->localRotation = NormalizeSafe(rotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    m_Hot->localScale = scale;
    // The type must follow each scale write. LocalMatrixOf and InverseTransformPointNoScaleCheck
    // leave the scale out when the type is kNoScale, so a stale type would make them ignore the
    // new scale.
    RecalculateTransformType();
    SendTransformChanged(kTRSChanged);
}

// Writes all three parts before a single notification, so no listener sees a half-updated pose.
void Transform::SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    m_Hot->localPosition = position;
    m_Hot->localRotation = NormalizeSafe(rotation);
    m_Hot->localScale = scale;
    RecalculateTransformType();
    SendTransformChanged(kTRSChanged);
}

void Transform::SetLocalEulerAngles(const Vector3f& degrees)
{
    m_Hot->localRotation = NormalizeSafe(EulerToQuaternion(degrees * kDegreesToRadians));
    SendTransformChanged(kRotationChanged);
}

// The angles are derived from the quaternion rather than stored. Several triples describe one
// rotation, so a caller may read back other angles than it set.
Vector3f Transform::GetLocalEulerAngles() const
{
    return QuaternionToEuler(NormalizeSafe(m_Hot->localRotation)) * kRadiansToDegrees;
}

void Transform::SetLocalPositionDeferred(const Vector3f& position)
{
    // The comparison is with the stored value, which a skipped write leaves alone, so small steps
    // add up instead of getting lost. Moving by 0.000004 at a time, the first two calls return
    // here and the third, 0.000012 away, is stored.
    if (Vector3f::IsWithinDistance(m_Hot->localPosition, position, 0.00001f))
        return;
    m_Hot->localPosition = position;
    Node().pendingChangeMask |= kPositionChanged;
    SceneChangeCount::Bump();
}

// Records the change in the node's pending mask instead of sending it. The quaternion is stored as
// given, without the normalisation that SetLocalRotation applies.
void Transform::SetLocalRotationDeferred(const Quaternionf& rotation)
{
    if (CompareApproximatelyQuaternion(m_Hot->localRotation, rotation))
        return;
    m_Hot->localRotation = rotation;
    Node().pendingChangeMask |= kRotationChanged;
    SceneChangeCount::Bump();
}

void Transform::SetLocalScaleDeferred(const Vector3f& scale)
{
    if (Vector3f::IsWithinDistance(m_Hot->localScale, scale, 0.00001f))
        return;
    m_Hot->localScale = scale;
    // Done at once although the notification is deferred, because pose queries may read the type
    // before the pending bit is handled.
    RecalculateTransformType();
    Node().pendingChangeMask |= kScaleChanged;
    SceneChangeCount::Bump();
}

// Stores the value and its pending bit through the uncounted setter, then bumps the scene change
// count once. Unlike the deferred setter it has no tolerance test, so an equal value still counts
// as a change.
void Transform::SetLocalPositionWithoutNotification(const Vector3f& position)
{
    SetLocalPositionUncounted(position);
    SceneChangeCount::Bump();
}

void Transform::SetLocalRotationWithoutNotification(const Quaternionf& rotation)
{
    SetLocalRotationUncounted(rotation);
    SceneChangeCount::Bump();
}

void Transform::SetLocalScaleWithoutNotification(const Vector3f& scale)
{
    SetLocalScaleUncounted(scale);
    SceneChangeCount::Bump();
}

// Leaves the scene change count alone; a caller that needs the change counted must bump it, as
// SetLocalPositionWithoutNotification does.
void Transform::SetLocalPositionUncounted(const Vector3f& position)
{
    m_Hot->localPosition = position;
    Node().pendingChangeMask |= kPositionChanged;
}

void Transform::SetLocalRotationUncounted(const Quaternionf& rotation)
{
    m_Hot->localRotation = rotation;
    Node().pendingChangeMask |= kRotationChanged;
}

void Transform::SetLocalScaleUncounted(const Vector3f& scale)
{
    m_Hot->localScale = scale;
    RecalculateTransformType();
    Node().pendingChangeMask |= kScaleChanged;
}

// ---- World queries.

Vector3f Transform::GetPosition() const
{
    // Carries the point up one parent space at a time: scale, rotate, then translate. A local
    // position of (1, 0, 0) under an unrotated parent at (5, 0, 0) with scale 2 becomes (2, 0, 0)
    // and then (7, 0, 0). This Transform's own rotation and scale play no part.
    Vector3f position = m_Hot->localPosition;
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
        position = RotateVectorByQuat(t->m_Hot->localRotation, Scale(position, t->m_Hot->localScale)) + t->m_Hot->localPosition;
    return position;
}

Quaternionf Transform::GetRotation() const
{
    Quaternionf rotation = m_Hot->localRotation;
    // Each ancestor multiplies from the left, because its rotation applies after those below it.
    // Scale is ignored, so a mirrored ancestor does not show in the result.
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
        rotation = t->m_Hot->localRotation * rotation;
    return rotation;
}

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const
{
    GetPositionRotationAndType(position, rotation);
}

// Gathers position, rotation and chain type in one walk, giving the same pose as GetPosition and
// GetRotation. The type is combined raw on the way up and finished once at the end.
uint8_t Transform::GetPositionRotationAndType(Vector3f& position, Quaternionf& rotation) const
{
    TransformStore::PrefetchPoseAhead(*m_Hot);
    position = m_Hot->localPosition;
    rotation = m_Hot->localRotation;
    uint8_t type = m_Hot->transformType;
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
    {
        position = RotateVectorByQuat(t->m_Hot->localRotation, Scale(position, t->m_Hot->localScale)) + t->m_Hot->localPosition;
        rotation = t->m_Hot->localRotation * rotation;
        type = CombineTransformTypes(type, t->m_Hot->transformType);
    }
    return FinalizeChainType(type);
}

// Multiplies full matrices because a rotated child under a non-uniformly scaled parent is skewed,
// which a quaternion and a scale vector cannot express.
Matrix3x3f Transform::GetWorldRotationAndScale() const
{
    Matrix3x3f m = RotationScaleMatrix(m_Hot->localRotation, m_Hot->localScale);
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
        m = RotationScaleMatrix(t->m_Hot->localRotation, t->m_Hot->localScale) * m;
    return m;
}

Matrix3x3f Transform::GetWorldScale() const
{
    Matrix3x3f inverseRotation;
    // Removing the world rotation from the left leaves the scale, plus any skew in the
    // off-diagonal elements.
    QuaternionToMatrix3x3(Conjugate(GetRotation()), inverseRotation);
    return inverseRotation * GetWorldRotationAndScale();
}

// Keeps only the diagonal of the world scale matrix. The result is exact when that matrix is
// diagonal; skew is dropped.
Vector3f Transform::GetLossyScale() const
{
    const Matrix3x3f m = GetWorldScale();
    return Vector3f(m.Get(0, 0), m.Get(1, 1), m.Get(2, 2));
}

Vector3f Transform::TransformPoint(const Vector3f& point) const
{
    Vector3f p = point;
    // Starts at this Transform, not its parent, since the point is given in this Transform's own
    // space and its scale, rotation and position apply too.
    for (const Transform* t = this; t != nullptr; t = t->GetParent())
        p = RotateVectorByQuat(t->m_Hot->localRotation, Scale(p, t->m_Hot->localScale)) + t->m_Hot->localPosition;
    return p;
}

// The same walk as TransformPoint without the translations, so the result depends on scale but not
// on where the chain stands.
Vector3f Transform::TransformVector(const Vector3f& vector) const
{
    Vector3f v = vector;
    for (const Transform* t = this; t != nullptr; t = t->GetParent())
        v = RotateVectorByQuat(t->m_Hot->localRotation, Scale(v, t->m_Hot->localScale));
    return v;
}

// Uses rotation only, so with unit rotations the length is kept, whereas TransformVector lets
// scale change it.
Vector3f Transform::TransformDirection(const Vector3f& direction) const
{
    return RotateVectorByQuat(GetRotation(), direction);
}

// Recurses to the root first, so the outermost transform is undone before the inner ones;
// recursion depth equals the depth of the hierarchy. Each level then undoes translation, rotation
// and scale, the reverse of TransformPoint. With an unrotated parent at (5, 0, 0) and scale 2, (7,
// 0, 0) becomes (2, 0, 0) and then (1, 0, 0). Passing false for subtractPosition treats the input
// as a vector.
Vector3f Transform::InverseTransformPointNoScaleCheck(const Vector3f& point, bool subtractPosition) const
{
    Vector3f p = point;
    if (const Transform* parent = GetParent())
        p = parent->InverseTransformPointNoScaleCheck(p, subtractPosition);
    if (subtractPosition)
        p -= m_Hot->localPosition;
    p = RotateVectorByQuat(Conjugate(m_Hot->localRotation), p);
    if (m_Hot->transformType != kNoScale)
        p = Scale(p, InverseSafe(m_Hot->localScale));
    return p;
}

Vector3f Transform::InverseTransformPoint(const Vector3f& point) const
{
    return InverseTransformPointNoScaleCheck(point, true);
}

Vector3f Transform::InverseTransformVector(const Vector3f& vector) const
{
    return InverseTransformPointNoScaleCheck(vector, false);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction) const
{
    return RotateVectorByQuat(Conjugate(GetRotation()), direction);
}

// ---- World setters.

void Transform::SetPositionNoNotify(const Vector3f& position)
{
    const Transform* parent = GetParent();
    // The parent's inverse takes the world position into the space localPosition is stored in. A
    // root has no parent space, so its world and local positions are the same.
    m_Hot->localPosition = parent != nullptr ? parent->InverseTransformPoint(position) : position;
    SceneChangeCount::Bump();
}

void Transform::SetRotationNoNotify(const Quaternionf& rotation)
{
    const Transform* parent = GetParent();
    // From world = parent * local it follows that local = inverse(parent) * world, with the
    // conjugate serving as the inverse of a unit rotation.
    m_Hot->localRotation = parent != nullptr ? Conjugate(parent->GetRotation()) * rotation : rotation;
    SceneChangeCount::Bump();
}

void Transform::SetPosition(const Vector3f& position)
{
    SetPositionNoNotify(position);
    SendTransformChanged(kPositionChanged);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    SetRotationNoNotify(rotation);
    // Normalised after the conversion, so that rounding from the product with the parent chain is
    // removed as well as any error in the input.
    m_Hot->localRotation = NormalizeSafe(m_Hot->localRotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::SetRotationUnnormalized(const Quaternionf& rotation)
{
    SetRotationNoNotify(rotation);
    SendTransformChanged(kRotationChanged);
}

// The two writes may come in either order, since each reads only the parent chain and not this
// Transform's other local values. Sending the notification is left to the caller.
void Transform::SetPositionAndRotationInternal(const Vector3f& position, const Quaternionf& rotation, bool normalize)
{
    SetPositionNoNotify(position);
    SetRotationNoNotify(rotation);
    if (normalize)
        m_Hot->localRotation = NormalizeSafe(m_Hot->localRotation);
}

void Transform::SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation)
{
    SetPositionAndRotationInternal(position, rotation, true);
    // One notification covers both changes, after both have been stored.
    SendTransformChanged(kPositionAndRotationChanged);
}

void Transform::SetPositionAndRotationUnnormalized(const Vector3f& position, const Quaternionf& rotation)
{
    SetPositionAndRotationInternal(position, rotation, false);
    SendTransformChanged(kPositionAndRotationChanged);
}

void Transform::SetPositionAndRotationNoNotify(const Vector3f& position, const Quaternionf& rotation)
{
    SetPositionAndRotationInternal(position, rotation, true);
}

void Transform::SetWorldRotationAndScaleNoNotify(const Matrix3x3f& rotationAndScale)
{
    // With the local scale set to one, the matrix read next holds the ancestors and the local
    // rotation only. Its inverse times the target therefore leaves the local scale: a target of 6
    // on each axis under a parent scale of 2, without rotation, gives 3. The local rotation must
    // already be final, as it is part of that inverse.
    m_Hot->localScale = Vector3f::one;
    Matrix3x3f inverse = GetWorldRotationAndScale();
    inverse.Invert();
    const Matrix3x3f local = inverse * rotationAndScale;
    // A vector can hold only the diagonal, so any skew the target would need is lost.
    m_Hot->localScale = Vector3f(local.Get(0, 0), local.Get(1, 1), local.Get(2, 2));
    RecalculateTransformType();
    SceneChangeCount::Bump();
}

void Transform::RotateAroundLocal(const Vector3f& localAxis, float angle)
{
    // The limit is on the squared length: an axis 0.003 long gives 0.000009 and is ignored, one
    // 0.004 long gives 0.000016 and is used. This also keeps a zero axis away from Normalize.
    if (SqrMagnitude(localAxis) <= 0.00001f)
        return;
    const Quaternionf q = AxisAngleQuaternion(Normalize(localAxis), angle);
    // Multiplying from the left turns about an axis given in the parent's space.
    m_Hot->localRotation = NormalizeSafe(q * m_Hot->localRotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::RotateAround(const Vector3f& worldAxis, float angle)
{
    // The world axis is brought into this Transform's own space, so the turn is applied from the
    // right of the local rotation. The parent's rotation then needs no separate handling.
    const Vector3f localAxis = RotateVectorByQuat(Conjugate(GetRotation()), worldAxis);
    if (SqrMagnitude(localAxis) <= 0.00001f)
        return;
    const Quaternionf q = AxisAngleQuaternion(Normalize(localAxis), angle);
    m_Hot->localRotation = NormalizeSafe(m_Hot->localRotation * q);
    SendTransformChanged(kRotationChanged);
}

Vector3f Transform::CalculatePositionForLocalPoint(const Vector3f& worldTarget, const Vector3f& localPoint) const
{
    // Shifts the current position by the gap between the target and where the point is now. At x =
    // 1 with the point at x = 3 and a target of 10, the result is 10 - 3 + 1 = 8, which puts the
    // point at 10.
    return worldTarget - TransformPoint(localPoint) + GetPosition();
}

void Transform::SetPositionForLocalPoint(const Vector3f& worldTarget, const Vector3f& localPoint)
{
    SetPosition(CalculatePositionForLocalPoint(worldTarget, localPoint));
}

// ---- Matrices.

namespace
{
// The finished chain type of a cached parent and a child, for every pair of
// types (three bits each): a matrix rebuild looks it up instead of combining
// the bits for each Transform.
struct ChainTypeTable
{
    uint8_t types[8][8];
    // The types() initialiser gives each element a value before the loops run, which a constexpr
    // constructor requires before C++20.
    constexpr ChainTypeTable() : types()
    {
        for (int parent = 0; parent < 8; ++parent)
        {
            for (int child = 0; child < 8; ++child)
                types[parent][child] = FinalizeChainType(
                    CombineTransformTypes(static_cast<uint8_t>(parent), static_cast<uint8_t>(child)));
        }
    }
};
constexpr ChainTypeTable kChainTypes;
// Guards the table size: a further type bit would be cut off by the & 7 masks at the lookup and
// select a wrong entry.
static_assert((kOddNegativeScale | kNonUniformScale | kUniformScale) < 8, "types index the table");

void LocalMatrixOf(const TransformHotData& hot, Matrix4x4f& out)
{
    // Skipping the scale is valid only while transformType matches localScale, which is why the
    // scale setters recalculate it.
    if (hot.transformType != kNoScale)
        out.SetTRS(hot.localPosition, hot.localRotation, hot.localScale);
    else
        out.SetTR(hot.localPosition, hot.localRotation);
}
} // namespace

void Transform::ComputeLocalMatrix(Matrix4x4f& out) const
{
    LocalMatrixOf(*m_Hot, out);
}

Matrix4x4f Transform::GetLocalMatrix() const
{
    Matrix4x4f m;
    ComputeLocalMatrix(m);
    return m;
}

// The matrix must already be in world space and the type must cover the whole chain, because
// children multiply onto both once the node is marked valid.
void Transform::StoreCachedMatrix(const Matrix4x4f& matrix, uint8_t chainType)
{
    m_Hot->cachedLocalToWorld = matrix;
    m_Hot->cachedTransformType = FinalizeChainType(chainType);
    Node().cacheValid = 1;
}

// Returns the finished chain type and writes the world matrix to out, filling this Transform's
// cache if it was invalid. Only a chain whose parent is uncached goes on to the slower path.
uint8_t Transform::CalculateLocalToWorldMatrixCached(Matrix4x4f& out)
{
    TransformHotData& hot = *m_Hot;
    // Found once: nothing below moves a node, and finding it again after each
    // call would cost as much as the rest of the bookkeeping.
    TransformNode& node = TransformStore::GetNode(hot);
    TransformStore::PrefetchAhead(hot);
    if (node.cacheValid)
    {
        out = hot.cachedLocalToWorld;
        return hot.cachedTransformType;
    }

    // The usual case, a root or a parent asked first: one product, made
    // straight into the cache (the same arithmetic as the path below).
    const Transform* parent = GetParent();
    if (parent == nullptr)
    {
        LocalMatrixOf(hot, hot.cachedLocalToWorld);
        hot.cachedTransformType = FinalizeChainType(hot.transformType);
        node.cacheValid = 1;
        out = hot.cachedLocalToWorld;
        return hot.cachedTransformType;
    }
    const TransformHotData& parentHot = *parent->m_Hot;
    if (TransformStore::GetNode(parentHot).cacheValid)
    {
        // out is only written at the end: it holds the local matrix meanwhile.
        LocalMatrixOf(hot, out);
        MultiplyMatrices4x4(&parentHot.cachedLocalToWorld, &out, &hot.cachedLocalToWorld);
        // The parent's cached type already covers the chain above it, so one lookup with the
        // child's own type is enough.
        hot.cachedTransformType = kChainTypes.types[parentHot.cachedTransformType & 7][hot.transformType & 7];
        node.cacheValid = 1;
        out = hot.cachedLocalToWorld;
        return hot.cachedTransformType;
    }

    return CalculateLocalToWorldMatrixUncachedParent(out);
}

// Climbs to the nearest valid cache, or past the root, then works back down and fills each cache
// on the path. Siblings asked later can then start from a cached parent.
uint8_t Transform::CalculateLocalToWorldMatrixUncachedParent(Matrix4x4f& out)
{
    // Entry 0 is this Transform, entries 1.. its uncached ancestors, nearest first.
    Transform* path[kMaxCachedAncestors + 1];
    int count = 0;
    path[count++] = this;
    Transform* closing = GetParent();
    // The count test stops at the size of the array. Were kMaxCachedAncestors 2, the path would
    // hold this Transform and two ancestors, and a third uncached one would be left in closing.
    while (closing != nullptr && !closing->Node().cacheValid && count <= kMaxCachedAncestors)
    {
        path[count++] = closing;
        closing = closing->GetParent();
    }
    // A chain deeper than the fixed path: the rest is computed by walking up,
    // which caches the ancestor that closes the path.
    if (closing != nullptr && !closing->Node().cacheValid)
    {
        Matrix4x4f unused;
        closing->CalculateLocalToWorldMatrixDeep(unused);
    }

    const Transform* above = closing;
    // Runs from the topmost entry down, because each product reads the cache that the previous
    // step filled.
    for (int i = count - 1; i >= 0; --i)
    {
        Transform* s = path[i];
        Matrix4x4f local;
        s->ComputeLocalMatrix(local);
        if (above != nullptr)
        {
            Matrix4x4f world;
            MultiplyMatrices4x4(&above->m_Hot->cachedLocalToWorld, &local, &world);
            s->StoreCachedMatrix(world, CombineTransformTypes(above->m_Hot->cachedTransformType, s->m_Hot->transformType));
        }
        else
        {
            s->StoreCachedMatrix(local, s->m_Hot->transformType);
        }
        above = s;
    }

    out = m_Hot->cachedLocalToWorld;
    return m_Hot->cachedTransformType;
}

// Accumulates the product upwards in one matrix, so it needs neither a path array nor recursion.
// Only this Transform's cache is filled; the uncached ancestors it passes stay uncached.
uint8_t Transform::CalculateLocalToWorldMatrixDeep(Matrix4x4f& out)
{
    if (Node().cacheValid)
    {
        out = m_Hot->cachedLocalToWorld;
        return m_Hot->cachedTransformType;
    }
    Matrix4x4f m;
    ComputeLocalMatrix(m);
    uint8_t type = m_Hot->transformType;
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
    {
        if (t->Node().cacheValid)
        {
            MultiplyMatrices4x4(&t->m_Hot->cachedLocalToWorld, &m, &m);
            type = CombineTransformTypes(type, t->m_Hot->cachedTransformType);
            // A cached matrix already contains everything above its Transform, so going on would
            // apply those ancestors twice.
            break;
        }
        Matrix4x4f local;
        t->ComputeLocalMatrix(local);
        MultiplyMatrices4x4(&local, &m, &m);
        type = CombineTransformTypes(type, t->m_Hot->transformType);
    }
    StoreCachedMatrix(m, type);
    out = m_Hot->cachedLocalToWorld;
    return m_Hot->cachedTransformType;
}

// Clears kOddNegativeScale from the incoming type before combining, and returns the raw
// combination without FinalizeChainType.
uint8_t Transform::CombineTransformTypeUpHierarchy(const Transform* start, uint8_t type)
{
    type = static_cast<uint8_t>(type & ~kOddNegativeScale);
    for (const Transform* t = start; t != nullptr; t = t->GetParent())
        type = CombineTransformTypes(type, t->m_Hot->transformType);
    return type;
}

// Inverts each level from its parts instead of inverting a full matrix. As the inverse of P * L is
// inverse(L) * inverse(P), the parent's result multiplies from the right. It neither reads nor
// fills the caches.
Matrix4x4f Transform::GetWorldToLocalMatrix() const
{
    Matrix4x4f m;
    m.SetTRInverse(m_Hot->localPosition, m_Hot->localRotation);
    if (m_Hot->transformType != kNoScale)
    {
        Matrix4x4f inverseScale;
        inverseScale.SetScale(InverseSafe(m_Hot->localScale));
        m = inverseScale * m;
    }
    if (const Transform* parent = GetParent())
        m = m * parent->GetWorldToLocalMatrix();
    return m;
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f m;
    m.SetTR(position, rotation);
    return m;
}

Matrix4x4f Transform::GetWorldToLocalMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f m;
    m.SetTRInverse(position, rotation);
    return m;
}

uint8_t Transform::GetWorldScaleMatrix(Matrix4x4f& out)
{
    Matrix4x4f localToWorld;
    const uint8_t type = CalculateLocalToWorldMatrixCached(localToWorld);
    if ((type & (kUniformScale | kNonUniformScale)) == 0)
    {
        out.SetIdentity();
        return type;
    }
    // Cancelling the unscaled world pose from the left leaves scale and skew. The translation
    // should cancel too, so clearing it next removes what rounding leaves.
    out = GetWorldToLocalMatrixNoScale() * localToWorld;
    out.SetPosition(Vector3f::zero);
    return type;
}

// Without non-uniform scale, out is the full matrix with its scale still inside, and uniformScale
// reports the factor. Otherwise out holds only position and rotation, and scaleOut holds the rest,
// so that out * scaleOut gives the full matrix.
uint8_t Transform::GetLocalToWorldMatrixSplitScale(Matrix4x4f& out, Matrix4x4f& scaleOut, float& uniformScale) const
{
    Matrix4x4f full;
    ComputeLocalMatrix(full);
    uint8_t type = m_Hot->transformType;
    // One axis is enough because the product is returned only for chains without non-uniform
    // scale. Local scales of 2 and 3 give 6.
    float scale = m_Hot->localScale.x;
    for (const Transform* t = GetParent(); t != nullptr; t = t->GetParent())
    {
        type = CombineTransformTypes(type, t->m_Hot->transformType);
        Matrix4x4f local;
        t->ComputeLocalMatrix(local);
        MultiplyMatrices4x4(&local, &full, &full);
        scale *= t->m_Hot->localScale.x;
    }
    type = FinalizeChainType(type);
    if ((type & kNonUniformScale) == 0)
    {
        scaleOut.SetIdentity();
        out = full;
        uniformScale = scale;
        return type;
    }
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f inverseTR;
    inverseTR.SetTRInverse(position, rotation);
    scaleOut = inverseTR * full;
    scaleOut.SetPosition(Vector3f::zero);
    out.SetTR(position, rotation);
    // The whole scale is in scaleOut here, so a factor other than one would count it twice.
    uniformScale = 1.0f;
    return type;
}
