#pragma once
// A scene test that makes particle systems on game objects of their own and
// destroys every scene object after each test.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <vector>

// A curve from (0, from) to (1, to), flat at both keys.
inline AnimationCurve Line(float from, float to)
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, from));
    curve.AddKey(Keyframe(1.0f, to));
    return curve;
}

inline void SetCurve(MinMaxCurve& curve, float from, float to)
{
    curve.SetState(MinMaxCurveState::Curve);
    curve.GetMaxCurve() = Line(from, to);
    curve.SetScalar(1.0f);
    curve.RebuildPolynomials();
}

inline void SetConstant(MinMaxCurve& curve, float value)
{
    curve.SetState(MinMaxCurveState::Constant);
    curve.SetScalar(value);
    curve.RebuildPolynomials();
}

// A mesh of one sub-mesh (destroyed by the caller).
inline Mesh* NewMesh(const std::vector<Vector3f>& vertices, const std::vector<uint32_t>& indices,
                     int topology = kPrimitiveTriangles)
{
    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    mesh->SetVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
    mesh->SetTriangles(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology);
    mesh->FinishLoading(kDefaultAwakeFromLoad);
    return mesh;
}

class ParticleSystemFixture : public SceneTest
{
protected:
    // Messages reach their handlers (a shape's mesh tells the system it changed).
    void SetUp() override
    {
        SceneTest::SetUp();
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
            BuildMessageDispatchSupport();
    }
    void TearDown() override { DestroyAllSceneObjects(); }

    // A stopped system; activation does not start it whatever "playOnAwake" says.
    ParticleSystem* NewSystem(bool active = true)
    {
        GameObject* gameObject = NewGameObject("Effect", false);
        AddComponent<Transform>(*gameObject);
        ParticleSystem* system = AddComponent<ParticleSystem>(*gameObject);
        system->GetSettings().playOnAwake = false;
        if (active)
            gameObject->Activate();
        system->GetSettings().playOnAwake = true;
        return system;
    }
};
