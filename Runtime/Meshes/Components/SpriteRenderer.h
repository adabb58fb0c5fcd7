#pragma once
// SpriteRenderer: draws one Sprite, tinted. The sprite's texture reaches the
// shader through the renderer's own property block ("_MainTex",
// "_MainTex_TexelSize"), so every sprite can share one material: by default
// the built-in "Sprites-Default.mat", loaded once graphics have started.
// A single sprite is written into the device's dynamic buffer and drawn; runs
// of sprite renderers are drawn in dynamic batches of at most 2048 indices.
//
//   renderer->SetSprite(PPtr<Sprite>(sprite));
//   renderer->SetColor(ColorRGBAf(1, 0.5f, 0.5f, 1));
//
// Main thread only.

#include "Runtime/CoreServices/Containers/ObjectUserList.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Textures/Sprite.h"

#include <cstdint>

class Texture2D;

class SpriteRenderer : public Renderer, public AssetUser
{
    REGISTER_DERIVED_CLASS(SpriteRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Indices a dynamic batch of sprites holds at most.
    static constexpr int kMaxBatchIndices = 2048;

    SpriteRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();
    // The built-in material every new sprite renderer starts with; null before graphics start.
    static Material* GetDefaultMaterial();

    void FinishLoading(ObjectLoadMode loadMode) override;
    // One material slot, holding the default material.
    void ResetForNewInstance() override;
    void UpdateLocalAABB() override;
    void UpdateTransformInfo() override;

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    void RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels) override;
    // Entries of sprite renderers: grouped into batches of at most kMaxBatchIndices.
    static void RenderMultiple(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels);

    PPtr<Sprite> GetSprite() const { return m_Sprite; }
    void SetSprite(PPtr<Sprite> sprite);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }

    // The sprite's texture into the renderer's property block.
    void UpdateSpriteProperties();

    // AssetUser: the sprite goes away.
    void OnAssetDeleted() override;

protected:
    ~SpriteRenderer() override;

private:
    Sprite* GetSpriteForRendering() const;
    static void DrawBatch(const BatchInstanceData* entries, size_t count, int indexTotal, int vertexTotal,
                          const ChannelAssignments& channels);
    static void LoadDefaultMaterial();

    PPtr<Sprite> m_Sprite;
    ColorRGBAf m_Color{1, 1, 1, 1};
    ObjectUserList::Node m_SpriteNode{this};
};

// The device colour of a tint: linearised (red, green, blue) in the linear
// colour space, clamped, and in the device's vertex-colour byte order.
std::uint32_t ColorToDeviceColor32(const ColorRGBAf& color);
// Position, colour and uv always; the normal and tangent when the pass reads them.
std::uint32_t GetSpriteVertexChannels(std::uint32_t passChannels);
