#pragma once
// A texture binding as shaders see it: which texture, its dimension, how
// coordinates are generated and transformed, and the mip bias. Property
// sheets hold one per texture property; the device holds one per built-in
// texture ("white", "bump", ...).

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>

class Texture;

// The binding flattened for the device: what SetTexture and SetTextureTransform
// need, in the layout the command stream copies (80 bytes).
struct TexEnvData
{
    TextureID textureID = 0;
    int32_t textureName = -1; // property name ID of the texture
    float mipBias = 0.0f;
    uint32_t packed = 0;      // bits 0-3 dimension, 4-7 texgen mode, 8 identity matrix
    float matrix[16] = {};

    int GetDimension() const { return static_cast<int>(packed & 0xFu); }
    int GetTexGen() const { return static_cast<int>((packed >> 4) & 0xFu); }
    bool IsIdentityMatrix() const { return (packed & 0x100u) != 0; }
    void SetPacked(int dimension, int texGen, bool identity)
    {
        packed = (static_cast<uint32_t>(dimension) & 0xFu) | ((static_cast<uint32_t>(texGen) & 0xFu) << 4) |
                 (identity ? 0x100u : 0u);
    }
};
static_assert(sizeof(TexEnvData) == 80);

class TexEnv
{
public:
    // Entry of the engine's default-texture table a binding without a texture
    // samples (grey), resolved by the texture system.
    static constexpr int kDefaultFallbackTexture = 5;

    TexEnv() = default;

    TextureID GetTextureID() const { return m_TextureID; }
    int GetDimension() const { return m_Dimension; }
    void SetTexture(TextureID id, int dimension)
    {
        m_TextureID = id;
        m_Dimension = dimension;
    }

    const Vector2f& GetScale() const { return m_Scale; }
    void SetScale(const Vector2f& scale) { m_Scale = scale; }
    float GetMipBias() const { return m_MipBias; }
    void SetMipBias(float bias) { m_MipBias = bias; }
    int GetTexGen() const { return m_TexGen; }
    void SetTexGen(int mode) { m_TexGen = mode; }
    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    void SetMatrix(const Matrix4x4f& matrix) { m_Matrix = matrix; }
    int GetMatrixName() const { return m_MatrixName; }
    void SetMatrixName(int nameIndex) { m_MatrixName = nameIndex; }
    // The used-to-allocated ratio of the texture (1, 1 unless it is padded).
    const Vector2f& GetUVScale() const { return m_UVScale; }
    void SetUVScale(const Vector2f& scale) { m_UVScale = scale; }

    // The texture whose user list holds this binding, and its index there;
    // kept by the texture (null and -1 while in no list).
    Texture* GetTexture() const { return m_Texture; }
    int GetTextureUserIndex() const { return m_TextureUserIndex; }
    void SetTextureUser(Texture* texture, int index)
    {
        m_Texture = texture;
        m_TextureUserIndex = index;
    }

private:
    TextureID m_TextureID = 0;
    int m_Dimension = kTexDimNone;
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    float m_MipBias = 0.0f;
    int m_TexGen = 0;
    Matrix4x4f m_Matrix;      // identity
    int m_MatrixName = -1;    // no texture-matrix property
    Vector2f m_UVScale = Vector2f(1.0f, 1.0f);
    Texture* m_Texture = nullptr;
    int m_TextureUserIndex = -1;
};
