#pragma once
// Cubemap: a Texture2D whose six images are the faces of a cube, in the order
// +X, -X, +Y, -Y, +Z, -Z. Storage, stored form and pixel access are those of
// Texture2D (the image index picks the face); initialisation, mip-map
// rebuilding and upload are the cube's own, and its faces can be smoothed
// into each other across their shared edges.
//
//   Cubemap* cube = NEW_OBJECT(Cubemap);
//   cube->InitTexture(64, 64, kTexFormatRGBA32, Texture2D::kMipmapMask, 6);
//   ... fill each face with SetPixels(..., face) ...
//   cube->SmoothEdges(4);
//   cube->UpdateImageData();
//
// Main thread only.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Texture2D.h"

#include <vector>

class Cubemap : public Texture2D
{
    REGISTER_DERIVED_CLASS(Cubemap, Texture2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kFaceCount = 6;

    Cubemap(MemoryLabel label, ObjectCreationMode mode);

    int GetDimension() const override { return kTexDimCUBE; }
    // Faces must be square and a power of two; always six images, whatever imageCount says.
    bool InitTexture(int width, int height, int format, int flags = kMipmapMask, int imageCount = kFaceCount,
                     intptr_t nativeTexture = 0) override;
    void RebuildMipMap() override;
    void UploadTexture(bool dontUseSubImage) override;

    // Blends each face's border into its neighbours' over smoothRegionWidth
    // texels inwards, at every mip level, so that seams do not show.
    void SmoothEdges(int smoothRegionWidth);

    std::vector<PPtr<Texture2D>>& GetSourceTextures() { return m_SourceTextures; }

protected:
    ~Cubemap() override;
    int GetStoredImageCount() const override { return kFaceCount; }
    // Faces are square: every face operation walks width x width texels.
    bool AreStoredSizesAllowed(int width, int height) const override { return width == height; }

private:
    // The textures the faces were made from; kept for the stored form only.
    std::vector<PPtr<Texture2D>> m_SourceTextures;
};

// from x (1 - s) + to x s, with s the smooth step of t clamped to 0..1.
float SmoothStepLerp(float from, float to, float t);
