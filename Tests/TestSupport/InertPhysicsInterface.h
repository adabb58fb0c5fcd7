#pragma once
// A physics module interface that does nothing and answers zero: a test
// overrides only the calls it watches or needs an answer from.
//
//   class FixedGravity : public InertPhysicsInterface
//   {
//       Vector3f GetGravity() override { return Vector3f(0, -9.81f, 0); }
//   };

#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"

class InertPhysicsInterface : public PhysicsModuleInterface
{
public:
    void SetRigidbodyState(Component&, const RigidbodyState&) override {}
    void GetRigidbodyState(Component&, RigidbodyState&) override {}
    Vector3f GetRigidbodyVelocity(Component&) override { return Vector3f(0.0f, 0.0f, 0.0f); }
    Vector3f GetGravity() override { return Vector3f(0.0f, 0.0f, 0.0f); }
    void SetCapsuleColliderHeight(Component&, float) override {}
    ScriptingObjectPtr ConvertCollisionToScripting(const void*) override { return nullptr; }
    InstanceID GetMeshFilterMeshID(Component&) override { return 0; }
    InstanceID GetMeshColliderMeshID(Component&) override { return 0; }
    bool CookScaledMesh(Mesh&, int, const Vector3f&, uint32_t, void*&) override { return false; }
    void ReleaseHeightField(void*) override {}
    void* CreateHeightField(const void*) override { return nullptr; }
    void SkinnedClothSkinningHook(Component&, void*, void*, void*, int) override {}
    void* CookMesh(Mesh&, int) override { return nullptr; }
    void* CreateMeshFromCookedData(int, void*) override { return nullptr; }
    void* CookAndCreateMesh(Mesh&, int) override { return nullptr; }
    void ReleaseTriangleMesh(void*) override {}
    void ReleaseConvexMesh(void*) override {}
    void DeleteCookedData(void*) override {}
};
