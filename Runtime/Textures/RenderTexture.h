#pragma once
// RenderTexture: a texture the device renders into. It holds the description
// of the target (size, colour and depth formats, anti-aliasing, dimension,
// mip maps, sRGB, random write) and, once created, the device surfaces that
// carry it. The description may change freely until the surfaces exist;
// afterwards every setter refuses with a message. Creation is lazy: the first
// activation as a target, or Create, makes the surfaces.
//
//   RenderTexture* target = NEW_OBJECT(RenderTexture);   // with Reset and FinishLoading
//   target->SetWidth(512); target->SetHeight(512);
//   RenderTexture::SetActive(target);                     // created here, then drawn into
//   RenderTexture::SetActive(nullptr);                    // back to the back buffer
//
// The static functions decide where the device draws (a texture, a mip level
// or cube face of it, explicit surfaces, or the back buffer) and hold the
// process-wide switch that turns render textures off. Main thread only.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Textures/Texture.h"

class GfxDevice;


// Render-texture colour formats the engine names.
enum
{
    kRTFormatARGB32 = 0,
    kRTFormatDepthTexture = 1,
    kRTFormatShadowMap = 3,
    kRTFormatDefaultColor = 7,
    kRTFormatDefaultHDRColor = 9,
};

// Bytes per pixel of a render-texture colour format (0-20), 0 outside.
int GetRenderTextureFormatBytesPerPixel(int format);

class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Activation flags of SetActive and SetActiveBuffers.
    enum
    {
        kFlagDontSetViewport = 1 << 0,
        kFlagForceResolve = 1 << 1,
        kFlagDeviceBit0 = 1 << 2,
        kFlagDeviceBit1 = 1 << 3,
    };

    RenderTexture(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object.
    // Normalises the description and links the texture into the global list; creates nothing.
    void FinishLoading(ObjectLoadMode loadMode) override;
    int GetMemorySizeEstimate() override;

    // ---- Texture.
    int GetDimension() const override { return m_Dimension; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountDeviceMipmaps() const override { return 1; }
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}

    // ---- The description; every setter refuses (logs, keeps the value) once created.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetDepthFormat(int format);
    // 7 becomes the device's default format.
    void SetColorFormat(int format);
    void SetMipMap(bool mipMap);
    void SetGenerateMips(bool generate);
    // On only in the linear colour space and for formats other than the default HDR one.
    void SetSRGBReadWrite(bool sRGB);
    void SetEnableRandomWrite(bool enable);
    // 1, 2, 4 or 8.
    void SetAntiAliasing(int samples);
    void SetDimension(int dimension);
    void SetVolumeDepth(int depth);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetDepthFormat() const { return m_DepthFormat; }
    int GetColorFormat() const { return m_ColorFormat; }
    bool GetMipMap() const { return m_MipMap; }
    bool GetGenerateMips() const { return m_GenerateMips; }
    bool GetSRGBReadWrite() const { return m_SRGB; }
    bool GetEnableRandomWrite() const { return m_RandomWrite; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    bool GetDiscardOnReuse() const { return m_DiscardOnReuse; }
    void SetDiscardOnReuse(bool discard) { m_DiscardOnReuse = discard; }
    // Made by a script's new RenderTexture (not loaded, not the pool's).
    bool GetCreatedFromScript() const { return m_CreatedFromScript; }
    void SetCreatedFromScript(bool fromScript) { m_CreatedFromScript = fromScript; }
    bool GetDepthSurfaceOption() const { return m_DepthSurfaceOption; }
    void SetDepthSurfaceOption(bool option) { m_DepthSurfaceOption = option; }
    TextureID GetDepthTextureID() const { return m_DepthTexID; }
    bool IsDepthTextureUsed() const { return m_DepthTextureUsed; }

    // ---- Surfaces.
    // Makes the device surfaces; false, with the reason logged and no surface left, when it cannot.
    bool Create();
    // Gives the surfaces back (leaving the active target first, with a message).
    void Release();
    bool IsCreated() const { return m_ColorSurface.IsValid() || m_DepthSurface.IsValid(); }
    // The contents need not be preserved (colour with its resolve surface, depth).
    void DiscardContents();
    void DiscardContents(bool color, bool depth);
    void MarkRestoreExpected();
    // Copies a rectangle of the current target into the texture, clipped to its size.
    void GrabPixels(int left, int bottom, int width, int height);
    // Bytes the surfaces take on the device.
    int GetRuntimeMemorySize() const;
    RenderSurfaceHandle GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceHandle GetResolveSurface() const { return m_ResolveSurface; }
    RenderSurfaceHandle GetDepthSurface() const { return m_DepthSurface; }

    // ---- Activation.
    // Draws into the texture (null: the back buffer), created on demand; a
    // texture that cannot be created is replaced by the back buffer. False when
    // the same texture surfaces were active already.
    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int cubeFace = -1, int flags = 0);
    static bool SetActiveBuffers(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                 RenderTexture* texture, int mipLevel, int cubeFace, int flags);
    // The texture with its surfaces, or null when it cannot have them.
    static RenderTexture* EnsureCreated(RenderTexture* texture);
    static RenderTexture* GetActive();
    static bool IsEnabled();
    // Off releases every render texture first.
    static void SetEnabled(bool enabled);
    // Back to the back buffer, then every render texture's surfaces released.
    static void ReleaseAll();
    static void SetSRGBWrite(RenderTexture* texture);
    // The sign of the vertical texel size follows the device's texture orientation.
    static void CorrectVerticalTexelSize(RenderTexture* texture, bool positive);
    static bool SupportsStencil(RenderTexture* texture);

protected:
    ~RenderTexture() override;

private:
    // Gives the statistic back, then the surfaces.
    void DestroySurfaces();
    void DestroyDeviceSurfaces(GfxDevice& device);
    // Logs the refusal when created; true when the setter may go on.
    bool RefuseWhenCreated(const char* message) const;
    template <class T>
    void StoreUnlessCreated(T& field, T value, const char* message);
    bool IsDepthTexture() const;
    bool MipMapAllowedByDevice(bool mipMap) const;
    void SetSizeDerivedValues();

    int m_Width;
    int m_Height;
    int m_AntiAliasing;
    int m_VolumeDepth;
    int m_ColorFormat;
    int m_DepthFormat;
    int m_Dimension;
    bool m_MipMap;
    bool m_GenerateMips;
    bool m_SRGB;
    bool m_RandomWrite;
    bool m_DiscardOnReuse;
    bool m_DepthSurfaceOption;
    TextureID m_DepthTexID;
    RenderSurfaceHandle m_ColorSurface;
    RenderSurfaceHandle m_ResolveSurface;
    RenderSurfaceHandle m_DepthSurface;
    int m_RegisteredMemorySize;
    IntrusiveListNode<RenderTexture> m_ListNode;
    bool m_DepthTextureUsed;
    bool m_CreatedFromScript = false;
};
