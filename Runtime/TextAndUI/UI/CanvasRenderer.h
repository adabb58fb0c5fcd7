#pragma once
// CanvasRenderer: the geometry of one user-interface element as scripts hand
// it over (UIVertex quads), with its colour, material and texture, and whether
// it masks its children. It belongs to the nearest Canvas above it; every
// change sets dirty bits and queues the renderer with the canvas manager, and
// once a frame the queued renderers copy their changes into their draw
// elements (SyncToCanvas):
//
//   renderer->SetVertices(quads, 8);               // copied; the canvas batches it
//   renderer->SetMaterial(material, texture);
//   renderer->SetIsMask(true);                     // children outside its shape are hidden
//
// Masks draw with generated copies of their material that add their stencil
// bit, and take it away again after their children.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/TextAndUI/Text/UIVertex.h"
#include "Runtime/TextAndUI/UI/CanvasElementList.h"

#include <cstdint>

class Canvas;
class Material;
class Texture;

// The work pending for SyncToCanvas.
enum CanvasRendererDirtyBits
{
    kCanvasDirtyRect = 0x001,
    kCanvasDirtyMatrix = 0x002,
    kCanvasDirtyBounds = 0x004,
    kCanvasDirtyMaterial = 0x008,
    kCanvasDirtyMaskKind = 0x010,
    kCanvasDirtyVertices = 0x020,
    kCanvasDirtyColor = 0x040,
    kCanvasDirtyGroupAlpha = 0x080,
    kCanvasDirtyOrder = 0x100,
    // Not a step: the sync also runs while the game object is inactive.
    kCanvasDirtyEvenInactive = 0x200,
    kCanvasDirtyAllSteps = 0x1ff,
};

class CanvasRenderer : public Component
{
    REGISTER_DERIVED_CLASS(CanvasRenderer, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    CanvasRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;

    void SetColor(const ColorRGBAf& color);
    const ColorRGBAf& GetColor() const { return m_Color; }
    // count vertices copied (none for a null pointer or a count below 1).
    void SetVertices(const UIVertex* vertices, int count);
    const UIVertex* GetVertices() const { return m_Vertices; }
    int GetVertexCount() const { return m_VertexCount; }
    void SetMaterial(Material* material, Texture* texture);
    Material* GetMaterial() const;
    InstanceID GetMaterialID() const { return m_Material; }
    InstanceID GetTextureID() const { return m_Texture; }
    InstanceID GetMaskMaterialID() const { return m_MaskMaterial; }
    InstanceID GetMaskEndMaterialID() const { return m_MaskEndMaterial; }
    void SetIsMask(bool mask);
    bool GetIsMask() const { return m_IsMask; }
    void Clear();

    // Links itself into canvas's list when canvas is its nearest canvas (maskEnd: the mask-end
    // element); answers its nearest canvas.
    Canvas* AddToCanvas(Canvas* canvas, bool maskEnd);
    void SyncToCanvas();
    void OnRendererTransformChanged(int mask);

    // -1 until a canvas rebuild linked it.
    int GetRelativeDepth() const { return m_MainLink.drawIndex; }
    int GetAbsoluteDepth() const { return m_MainLink.renderOrder; }
    uint16_t GetDirtyBits() const { return m_DirtyBits; }
    Canvas* GetCanvas() const;
    CanvasElementLink& GetMainLink() { return m_MainLink; }
    CanvasElementLink& GetMaskEndLink() { return m_MaskEndLink; }

protected:
    ~CanvasRenderer() override;

private:
    void MarkDirty(uint16_t bits);
    void Enqueue();
    void MakeMaskMaterials();
    void ReleaseMaskMaterials();
    void FreeVertices();
    // The linked elements must never point at a freed vertex array.
    void RefreshElementVertices();
    void SyncElement(CanvasElementLink& link, bool maskEnd, uint16_t bits);
    void SetCanvas(Canvas* canvas);

    ColorRGBAf m_Color;
    UIVertex* m_Vertices;
    int m_VertexCount;
    InstanceID m_Material;
    InstanceID m_MaskMaterial;
    InstanceID m_MaskEndMaterial;
    InstanceID m_Texture;
    uint16_t m_DirtyBits;
    bool m_IsMask;
    // By ID: a canvas may go while the renderer still names it.
    InstanceID m_Canvas;
    CanvasElementLink m_MainLink;
    CanvasElementLink m_MaskEndLink;
};

// The depth masks' stencil values: s is the material's "_Stencil"; the shift is taken modulo 32.
int CanvasMaskStencilBit(float s);
