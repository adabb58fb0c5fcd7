#pragma once
// Skybox: a behaviour that gives its camera a sky material of its own instead
// of the level's (RenderSettings). The camera's clear draws the sky with
// RenderSkybox when its clear flags ask for it:
//
//   if (Material* sky = camera.GetSkybox()) RenderSkybox(sky, camera);
//
// A material whose shader has exactly six passes is a six-sided sky, one face
// per pass with 2D texture coordinates; any other pass count is a cube-map
// sky drawn as one cube whose texture coordinates are the view directions.

#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class Camera;
class Material;

class Skybox : public Behaviour
{
    REGISTER_DERIVED_CLASS(Skybox, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Skybox(MemoryLabel label, ObjectCreationMode mode);

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // The material, loaded when needed; null when the reference no longer resolves.
    Material* GetMaterial() const;
    void SetMaterial(Material* material);

protected:
    ~Skybox() override = default;

private:
    PPtr<Material> m_CustomSkybox;
};

// Draws the sky for the camera behind everything, with the camera's current
// view; a null material draws nothing. The device matrices are put back.
void RenderSkybox(Material* material, const Camera& camera);

// The 24 corners of the sky cube, face by face (+z, -z, +x, -x, +y, -y), each
// position then its 2D texture coordinate.
struct SkyboxVertex
{
    float x, y, z, u, v;
};
extern const SkyboxVertex kSkyboxVertices[24];
