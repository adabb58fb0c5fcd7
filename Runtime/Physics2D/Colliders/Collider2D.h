#pragma once
// Collider2D: what every 2D collider shares. A concrete collider only says how
// its fields and its transform become Box2D shapes (Create); this base picks
// the body that receives the fixtures (the nearest active Rigidbody2D on the
// game object or an ancestor, else the static ground body in world space),
// the matrix from collider space into that body's space, the fixture
// definition (material, trigger), and when the fixtures are thrown away and
// built again: a change of a stored field, of the transform or of the
// attached rigid body rebuilds them.
//
//   void BoxCollider2D::Create(const Rigidbody2D* ignore)
//   {
//       b2Body* body; Matrix4x4f m;
//       GetShapeMatrix(body, m, ignore);       // head
//       ... build a b2PolygonShape from the corners carried by m ...
//       CreateFixtures(def, body, nullptr);    // tail
//   }
//
// Every fixture carries its collider as user data. The rebuilding flag of
// Recreate and DestroyFixtures decides what the pair tracker does with the
// collider's touching pairs: rebuilt pairs that touch again stay silent.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"

class b2Body;
class b2Fixture;
class b2Shape;
struct b2FixtureDef;
class PhysicsMaterial2D;
class Rigidbody2D;

enum ColliderErrorState2D
{
    kColliderErrorNone = 0,
    kColliderErrorNoShapes = 1,
    kColliderErrorRemovedShapes = 2
};

class Collider2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Collider2D, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Collider2D(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Builds the fixtures; ignore is a rigid body that must not receive them (one losing its body).
    virtual void Create(const Rigidbody2D* ignore) = 0;

    void Recreate(bool rebuilding, const Rigidbody2D* ignore);
    void DestroyFixtures(bool rebuilding);
    // The common tail: with shapes, one fixture per shape; without, the shape already in def.
    void CreateFixtures(b2FixtureDef& def, b2Body* body, const dynamic_array<b2Shape*>* shapes);
    // The common head: the body that receives the fixtures and collider space to its space.
    void GetShapeMatrix(b2Body*& body, Matrix4x4f& matrix, const Rigidbody2D* ignore) const;

    bool GetIsTrigger() const { return m_IsTrigger; }
    void SetIsTrigger(bool trigger);
    PhysicsMaterial2D* GetSharedMaterial() const;
    void SetSharedMaterial(InstanceID material);
    Rigidbody2D* GetAttachedRigidbody() const;
    int GetShapeCount() const { return static_cast<int>(m_Fixtures.size()); }
    int GetErrorState() const { return m_ErrorState; }
    void SetErrorState(int state) { m_ErrorState = state; }
    AABB GetBounds() const;
    bool OverlapPoint(const Vector2f& point) const;
    void Refilter();
    const dynamic_array<b2Fixture*>& GetFixtures() const { return m_Fixtures; }

    // The game object's layer and the world z of its transform, which queries
    // filter and sort by. A query visits thousands of fixtures and the lookups
    // behind these two cost more than its shape tests, so they are kept and
    // read again only after a scene change. False without a game object or a
    // transform: queries skip such a collider.
    bool GetQueryKeys(uint32_t& layer, float& depth) const
    {
        const uint64_t now = SceneChangeCount::Current();
        if (m_QueryKeysCount != now)
            RefreshQueryKeys(now);
        layer = m_QueryLayer;
        depth = m_QueryDepth;
        return m_HasQueryKeys;
    }

    // Message handlers (public for the class's registration).
    void TransformChanged(int mask);
    void LayersChanged() { Refilter(); }

protected:
    ~Collider2D() override;
    // Built only while the game object is active in the hierarchy and the collider enabled.
    bool CanBuild() const;

private:
    PPtr<PhysicsMaterial2D> m_Material;
    bool m_IsTrigger;
    int m_ErrorState;
    dynamic_array<b2Fixture*> m_Fixtures;

    void RefreshQueryKeys(uint64_t now) const;
    // Queries run where transforms change (the main thread): no lock.
    mutable uint64_t m_QueryKeysCount = 0;
    mutable uint32_t m_QueryLayer = 0;
    mutable float m_QueryDepth = 0.0f;
    mutable bool m_HasQueryKeys = false;
};
