#pragma once
// ProceduralTexture: a texture whose pixels come from one output of a
// procedural material. It shows a 1 x 1 placeholder until it has better,
// the baked pixels the build stored (or a readable material's last
// generation kept), or the generated output the system hands it.
//
//   texture->UploadSubstanceTexture(output);   // generated pixels, on the main thread
//   texture->GetPixels32(0, 0, w, h, colors);  // a readable, uncompressed texture's baked copy

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/Textures/Texture.h"

#include <vector>

class ProceduralMaterial;
struct SubstanceOutput;

// What a texture's baked pixels hold.
struct TextureParameters
{
    int width = 0;
    int height = 0;
    int mipLevels = 0;
    int textureFormat = 60;
    static const char* GetTypeString() { return "TextureParameters"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
        transfer.Transfer(mipLevels, "mipLevels");
        transfer.Transfer(textureFormat, "textureFormat");
    }
};

class ProceduralTexture : public Texture
{
    REGISTER_DERIVED_CLASS(ProceduralTexture, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Upload states.
    enum
    {
        kNothingUploaded = 0,
        kPlaceholderUploaded = 1,
        kBakedUploaded = 3,
        kGeneratedUploaded = 4,
    };
    static constexpr int kNoTextureFormat = 60;

    ProceduralTexture(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    // On the loading thread: the format only, which linking reads before the main thread finishes loading.
    void FinishLoadingOnLoaderThread() override { DeriveTextureFormat(); }

    // ---- Texture.
    int GetDimension() const override { return 2; }
    bool ExtractImage(ImageReference*, int = 0) const override { return false; }
    int GetDataWidth() const override { return m_DataWidth; }
    int GetDataHeight() const override { return m_DataHeight; }
    bool HasMipMap() const override { return m_MipCount != 1; }
    int CountDeviceMipmaps() const override { return m_MipCount; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    // Baked pixels are uploaded again; generated ones wait for their material.
    void UploadToGfxDevice() override;

    // ---- Pixels.
    void UploadSubstanceTexture(const SubstanceOutput& output);
    // The stored pixels, or the placeholder when they are shorter than their parameters say.
    void UploadBakedData();
    void UploadFallback();
    // Converts the readable baked level 0 into colors (max(1, w) x max(1, h) of them).
    bool GetPixels32(int x, int y, int blockWidth, int blockHeight, ColorRGBA32* colors) const;

    // ---- Identity.
    void SetSubstanceMaterial(ProceduralMaterial* material);
    // A destroyed owner is no longer reached.
    void ForgetSubstanceMaterial(const ProceduralMaterial* material);
    ProceduralMaterial* GetSubstanceMaterial() const { return m_Owner; }
    void SetLinkedUID(uint32_t uid) { m_SubstanceTextureUID = (m_SubstanceTextureUID & ~0xFFFFFFFFull) | uid; }
    // The linked UID of the texture's own output before the channel shuffle made its own.
    uint32_t GetPreShuffleUID() const { return m_PreShuffleUID; }
    void SetPreShuffleUID(uint32_t uid) { m_PreShuffleUID = uid; }
    int GetAlphaSource() const { return m_AlphaSource; }
    UInt64 GetAlphaSourceUID() const { return m_AlphaSourceUID; }
    void SetAlphaSourceUID(UInt64 uid) { m_AlphaSourceUID = uid; }
    void SetAlphaSourceLinkedUID(uint32_t uid) { m_AlphaSourceUID = (m_AlphaSourceUID & ~0xFFFFFFFFull) | uid; }
    bool GetAlphaSourceIsGrayscale() const { return m_AlphaSourceIsGrayscale; }
    // The mip count asked of the engine (0 a full chain).
    int GetRequestedMipmaps() const { return m_Mipmaps; }
    UInt64 GetSubstanceTextureUID() const { return m_SubstanceTextureUID; }
    void SetSubstanceTextureUID(UInt64 uid) { m_SubstanceTextureUID = uid; }
    void ResetGenerated();
    int GetUploadState() const { return m_UploadState; }
    int GetFormat() const { return m_Format; }
    void SetFormat(int format);
    // From Format and the usage mode.
    int GetTextureFormat() const { return m_TextureFormat; }
    int GetUploadedFormat() const { return m_UploadedFormat; }
    int GetOutputType() const { return m_Type; }
    bool HasAlpha() const { return m_Format == 0 || m_Format == 1; }
    std::vector<UInt8>& GetBakedData() { return m_BakedData; }
    TextureParameters& GetBakedParameters() { return m_BakedParameters; }
    void DeriveTextureFormat();

    // A copy for a cloned material: the same output, format and name, the
    // placeholder until generated; the material's properties that show this
    // texture move to the copy when its first output arrives.
    ProceduralTexture* Clone(ProceduralMaterial* material) const;
    // Points the owner's texture properties that show the source texture at this one.
    void FixMaterialTextureProperties();

protected:
    ~ProceduralTexture() override;

private:
    void DeleteDeviceTexture();
    void Upload(const void* pixels, size_t bytes, int width, int height, int format, int mips, bool reshape,
                int skip, int colorSpace);

    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    ProceduralMaterial* m_Owner;
    UInt64 m_SubstanceTextureUID;
    uint32_t m_PreShuffleUID;
    int m_Type;
    int m_AlphaSource;
    UInt64 m_AlphaSourceUID;
    bool m_AlphaSourceIsGrayscale;
    int m_Mipmaps;
    bool m_Uploaded;
    // A clone whose material still shows the source texture.
    bool m_FixMaterialProperties;
    TextureID m_SourceTextureID;
    int m_UploadState;
    int m_Format;
    int m_TextureFormat;
    int m_DataWidth;
    int m_DataHeight;
    int m_MipCount;
    int m_UploadedFormat;
    std::vector<UInt8> m_BakedData;
    TextureParameters m_BakedParameters;
};
