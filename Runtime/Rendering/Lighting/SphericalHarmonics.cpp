/*
 * Turns directional lights into nine-term spherical harmonics and packs a summed set of 27 floats
 * into shader vectors. AddDirectionalLightToSH calls ProjectDirectionalLightToSH, which evaluates
 * the basis for the light's direction and scales it per channel. The sums stay raw until
 * SetSHConstants applies the per-band weights, so sets can be added freely before that step but
 * not after it. The signs and constants of the basis and of the packing belong together and must
 * change together.
 */
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"

#include <cmath>

namespace
{
// The cosine lobe's convolution folded into one factor per light, so that a
// light's SH gives its diffuse irradiance straight from the basis.
constexpr float kDirectionalLightSHScale = 2.956793f;
} // namespace

// The direction must have unit length: out[6] uses z * z - 1/3, which stands for the full
// quadratic term only when x² + y² + z² = 1.
void EvaluateSHBasis(float x, float y, float z, float out[kSHCoefficientCount])
{
    out[0] = 0.2820948f;
    out[1] = -y * 0.48860252f;
    out[2] = z * 0.48860252f;
    out[3] = -x * 0.48860252f;
    out[4] = x * y * 1.0925485f;
    out[5] = -y * z * 1.0925485f;
    out[6] = (z * z - 0.33333334f) * 0.9461747f;
    out[7] = -x * z * 1.0925485f;
    out[8] = (x * x - y * y) * 0.54627424f;
}

void ProjectDirectionalLightToSH(float outRed[kSHCoefficientCount], float outGreen[kSHCoefficientCount],
                                 float outBlue[kSHCoefficientCount], const Vector3f& direction, float r, float g,
                                 float b)
{
    float basis[kSHCoefficientCount];
    EvaluateSHBasis(direction.x, direction.y, direction.z, basis);
    for (int k = 0; k < kSHCoefficientCount; ++k)
    {
        // With SetSHConstants' weights, a white light from (0, 0, 1) seen by a normal (0, 0, 1)
        // comes to 2.956793 * (0.0796 + 0.1592 + 0.0995), about 1.
        const float scaled = basis[k] * kDirectionalLightSHScale;
        outRed[k] = scaled * r;
        outGreen[k] = scaled * g;
        outBlue[k] = scaled * b;
    }
}

void AddDirectionalLightToSH(float sh[kSHFloatCount], const Vector3f& direction, float r, float g, float b)
{
    float red[kSHCoefficientCount], green[kSHCoefficientCount], blue[kSHCoefficientCount];
    ProjectDirectionalLightToSH(red, green, blue, direction, r, g, b);
    for (int k = 0; k < kSHCoefficientCount; ++k)
    {
        // The per-channel arrays are interleaved here: coefficient 4 goes to sh[12], sh[13] and
        // sh[14].
        sh[k * 3 + 0] += red[k];
        sh[k * 3 + 1] += green[k];
        sh[k * 3 + 2] += blue[k];
    }
}

void SetSHConstants(const float sh[kSHFloatCount], BuiltinShaderParamValues& values)
{
    static const float s = std::sqrt(3.14159265358979323846f);
    // These are the basis constants times a band weight: 1 for G, 2/3 for A (0.4886 becomes
    // 0.3257) and 1/4 for D and F (1.0925 becomes 0.2731).
    const float A = std::sqrt(3.0f) / (3.0f * s);
    const float G = 1.0f / (2.0f * s);
    const float F = std::sqrt(5.0f) / (16.0f * s);
    const float D = std::sqrt(15.0f) / (8.0f * s);
    auto c = [sh](int k, int channel) { return sh[k * 3 + channel]; };
    for (int channel = 0; channel < 3; ++channel)
    {
        // Adding the channel to the enum value needs the red, green and blue vectors to be
        // consecutive. The w term takes -F * c(6) because 3F * (z² - 1/3) splits into 3F * z²,
        // sent in the SHB vector, and the constant -F.
        values.SetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecSHAr + channel),
                              Vector4f(-A * c(3, channel), -A * c(1, channel), A * c(2, channel),
                                       G * c(0, channel) - F * c(6, channel)));
        values.SetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecSHBr + channel),
                              Vector4f(D * c(4, channel), -D * c(5, channel), 3.0f * F * c(6, channel),
                                       -D * c(7, channel)));
    }
    values.SetVectorParam(kShaderVecSHC, Vector4f(D / 2.0f * c(8, 0), D / 2.0f * c(8, 1), D / 2.0f * c(8, 2), 1.0f));
}

Vector3f TransformPointToLocal(const Matrix4x4f& matrix, const Vector3f& point)
{
    // With a uniform scale of 2, a point at local x = 1 lies 2 units from the translation and
    // comes back as 4.
    return matrix.InverseMultiplyPoint3Affine(point);
}
