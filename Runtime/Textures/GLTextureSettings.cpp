/*
 * Holds a texture's sampler settings within range and hands them to the graphics device. Apply
 * sends the filter and wrap modes with the anisotropy level that GetAppliedAnisotropy works out
 * from the request and the two process-wide limits, so changed limits reach a texture at its next
 * Apply.
 */
#include "Runtime/Textures/GLTextureSettings.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"

#include <algorithm>

namespace
{
int gUserMinAniso = 1;
int gUserMaxAniso = 16;
} // namespace

void GLTextureSettings::Reset()
{
    m_FilterMode = kTexFilterBilinear;
    m_Aniso = 1;
    m_MipBias = 0.0f;
    m_WrapMode = 0;
}

void GLTextureSettings::CheckConsistency()
{
    m_FilterMode = std::clamp(m_FilterMode, 0, 2);
    if (m_WrapMode > 1)
        m_WrapMode = 1;
    else if (m_WrapMode < 0)
        m_WrapMode = 0;
}

// With limits 1 and 16 a request of 32 gives 16. With 8 and 4 stored, a request of 2 is raised to
// 8 and then cut to 4, so the maximum wins.
int GLTextureSettings::GetAppliedAnisotropy() const
{
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        return 1;
    // Not std::clamp: the limits are stored even when the minimum exceeds the maximum.
    return std::min(std::max(m_Aniso, gUserMinAniso), gUserMaxAniso);
}

void GLTextureSettings::Apply(TextureID texture, int dimension, bool hasMipMap, int colorSpace) const
{
    // Without a device there is no sampler state to set.
    if (!IsGfxDevice())
        return;
    GetGfxDevice().SetTextureParams(texture, dimension, m_FilterMode, m_WrapMode, GetAppliedAnisotropy(), hasMipMap,
                                        colorSpace);
}

void SetGlobalAnisoLimits(int minimum, int maximum)
{
    if (minimum <= 0)
        ErrorString("gUserMinAniso < 1");
    if (maximum > 16)
        ErrorString("gUserMaxAniso > 16");
    gUserMinAniso = minimum;
    gUserMaxAniso = maximum;
}

void GetGlobalAnisoLimits(int& minimum, int& maximum)
{
    minimum = gUserMinAniso;
    maximum = gUserMaxAniso;
}
