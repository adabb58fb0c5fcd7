#pragma once
// A texture's sampler settings ("GLTextureSettings"), and the process-wide
// anisotropy limits that every texture's settings are applied within.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstddef>

enum TextureFilterMode
{
    kTexFilterNearest = 0,
    kTexFilterBilinear = 1,
    kTexFilterTrilinear = 2,
};

struct GLTextureSettings
{
    int m_FilterMode;  // 0 point (also turns anisotropy off), 1 bilinear, 2 trilinear
    int m_Aniso;       // requested anisotropy; 0 none
    float m_MipBias;
    int m_WrapMode;    // 0 repeat, 1 clamp

    GLTextureSettings() { Reset(); }
    void Reset();
    // Filter mode into 0..2; a wrap mode outside 0..1 becomes 1 when positive, else 0.
    void CheckConsistency();
    // The anisotropy level the device gets: 1 without filtering or anisotropy,
    // else m_Aniso within the effective limits.
    int GetAppliedAnisotropy() const;
    void Apply(TextureID texture, int dimension, bool hasMipMap, int colorSpace) const;

    static const char* GetTypeString() { return "GLTextureSettings"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapMode, "m_WrapMode");
    }
};

// The effective anisotropy limits (initially 1 and 16). A minimum below 1 or a
// maximum above 16 is logged and stored all the same.
void SetGlobalAnisoLimits(int minimum, int maximum);
void GetGlobalAnisoLimits(int& minimum, int& maximum);
