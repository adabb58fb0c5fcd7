#pragma once
// A legacy emitter that spawns particles on the vertices (at random or in
// order) or on random points of the triangles of a mesh, pushed along its
// normals. The mesh filter of the same game object hands it its mesh.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

class Mesh;

class MeshParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(MeshParticleEmitter, ParticleEmitter)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void SetupParticles(LegacyParticleArray& particles, const Vector3f& velocity, const Matrix3x3f& rotation,
                        int firstIndex) override;

    PPtr<Mesh> GetMesh() const { return m_Mesh; }
    void SetMesh(PPtr<Mesh> mesh) { m_Mesh = mesh; }
    int GetVertexCounter() const { return m_VertexCounter; }

    bool m_InterpolateTriangles;
    bool m_Systematic;
    float m_MinNormalVelocity;
    float m_MaxNormalVelocity;

protected:
    ~MeshParticleEmitter() override;

private:
    struct Frame;
    // A particle from a point and normal of the mesh (before the transform's
    // scale); the energy draw is the caller's.
    void SetupFromPoint(LegacyParticle& particle, const Frame& frame, const Vector3f& point, const Vector3f* normal);

    PPtr<Mesh> m_Mesh;
    int m_VertexCounter;
};
