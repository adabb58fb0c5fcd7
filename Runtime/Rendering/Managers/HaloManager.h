#pragma once
// The halos of a level: soft glowing discs around points (Halo components and
// lights that draw a halo). The manager keeps one record per halo and, when a
// camera's render loop reaches queue 3000, draws every halo the camera sees in
// one strip with "Hidden/Internal-Halo", in camera space.
//
//   if (HaloManager* halos = GetHaloManager()) {
//       int handle = halos->AddHalo();
//       halos->UpdateHalo(handle, position, color, size, 1u << layer);
//   }

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/Rendering/RenderLoops/CameraRenderable.h"

#include <vector>

struct FlareVertex;

struct HaloRecord
{
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
    float size = 1.0f;
    int handle = 0;
    uint32_t layerMask = 1;
};

class HaloManager : public LevelGameManager, public CameraRenderable
{
    REGISTER_DERIVED_CLASS(HaloManager, LevelGameManager)
public:
    static constexpr int kRenderQueue = 3000;
    static constexpr int kMaxHalos = 3120;
    static constexpr int kVerticesPerHalo = 21;

    HaloManager(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;

    // 1 for the first, else one past the last record's handle.
    int AddHalo();
    // Nothing when no record has the handle.
    void UpdateHalo(int handle, const Vector3f& position, ColorRGBA32 color, float size, uint32_t layerMask);
    void RemoveHalo(int handle);
    const std::vector<HaloRecord>& GetHalos() const { return m_Halos; }

    // The strip of every halo wholly in front of the camera and in its culling
    // mask, at most maxHalos, into out (21 vertices per halo). Returns the
    // halos written.
    int BuildHaloVertices(const Matrix4x4f& view, uint32_t cullingMask, bool swapRedBlue, FlareVertex* out,
                          int maxHalos) const;
    void RenderHalos(const CameraCullResults& results);
    void RenderRenderable(const CameraCullResults& results) override { RenderHalos(results); }

protected:
    ~HaloManager() override;

private:
    std::vector<HaloRecord> m_Halos;
};

// The loaded level's halo manager; null when none.
HaloManager* GetHaloManager();
