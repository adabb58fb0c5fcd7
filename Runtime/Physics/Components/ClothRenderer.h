#pragma once
// ClothRenderer: draws the InteractiveCloth of its game object. The cloth is
// simulated in world space, so it draws with the identity matrix from a
// device buffer refilled from the cloth's render arrays after each step; its
// bounds are the box around those vertices. Out of view it can hold the cloth
// asleep until it is seen again ("m_PauseWhenNotVisible").
//
//   renderer->Render(0, channels);        // refills only after a step or a lost buffer
//   renderer->GetMissingChannels();       // asked for, but the cloth has none (UV1 of a mesh without it)

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/Meshes/Components/Renderer.h"

#include <cstdint>

class InteractiveCloth;
class VBO;

class ClothRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ClothRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The renderer kind the loops see for cloth.
    static constexpr RendererType kRendererCloth = static_cast<RendererType>(3);

    ClothRenderer(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void UpdateTransformInfo() override;
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;

    bool GetPauseWhenNotVisible() const { return m_PauseWhenNotVisible; }
    void SetPauseWhenNotVisible(bool pause) { m_PauseWhenNotVisible = pause; }

    // The cloth stepped: its bounds and buffer follow at the next refresh.
    void ClothDataChanged()
    {
        m_ClothBoundsDirty = true;
        BoundsChanged();
    }
    // Brings the cloth's render arrays and the bounds up to date after a step;
    // the buffer is refilled from them at the next draw.
    void UpdateClothData();
    // Writes the requested channels the cloth has into the buffer.
    void FillBuffer(uint32_t requestedChannels);

    uint32_t GetBufferChannels() const { return m_BufferChannels; }
    uint32_t GetMissingChannels() const { return m_MissingChannels; }
    bool IsPausedForInvisibility() const { return m_PausedForInvisibility; }
    const AABB& GetClothBounds() const { return m_ClothBounds; }

protected:
    ~ClothRenderer() override;

private:
    InteractiveCloth* GetCloth() const;

    bool m_PauseWhenNotVisible;
    VBO* m_VBO = nullptr;
    uint32_t m_BufferChannels = 0;
    uint32_t m_MissingChannels = 0;
    bool m_PausedForInvisibility = false;
    bool m_ClothBoundsDirty = true;
    // The cloth's render arrays changed since the buffer was last filled.
    bool m_BufferStale = true;
    AABB m_ClothBounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
};
