#pragma once
// A texture binding as shaders see it: which texture, the dimension the
// property declares, how coordinates are generated and transformed, and the
// mip bias. Property sheets hold one per texture property; the device holds
// one per built-in texture ("white", "bump", ...).
//
//   TexEnv* binding = sheet.SetTexture(mainTex, texture);       // joins the texture's users
//   TexEnvData data;
//   PrepareTexEnvData(*binding, mainTex.index, -1, &sheet, &data); // what the device binds
//
// The record is whole here and names nothing above the device: binding a
// texture object, falling back to a global or default texture and reading a
// matrix from a property sheet are the shader library's functions over it
// (Runtime/Shaders/TexEnvBinding.h), which hand their results to the setters
// below. Main thread only.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnvOwner.h"
#include "Runtime/GraphicsDevice/TexEnvUserList.h"

#include <cstdint>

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

// Dimension 5 on a property: any texture fits it.
constexpr int kTexDimAny = 5;
// "NONE", "1D", "2D", "3D", "cubemap", "any"; "unknown" outside 0-5.
const char* GetTextureDimensionName(int dimension);


class TexEnv
{
public:
    // No texture, any dimension, identity matrix, scale (1, 1), offset (0, 0).
    TexEnv() = default;
    // A copy bound to a texture object joins that texture's users.
    TexEnv(const TexEnv& other);
    TexEnv& operator=(const TexEnv& other);
    // Leaves the texture's users.
    ~TexEnv();

    // A texture property as a shader declares it: its dimension (also the
    // current one), the texture it falls back to, its texture-matrix property
    // (-1 none; else the matrix is not the identity) and coordinate generation.
    void Declare(int dimension, int defaultTextureName, int matrixName, int texGen);

    // ---- Binding. The texture the binding was given (assigned, 0 none) and
    // the one it samples (effective: the assigned one or its fallback's), with
    // the bound texture's dimension, used share and mip bias. Nobody is told:
    // the caller set them.
    void SetBoundTexture(TextureID assigned, TextureID effective, int dimension, float uvScaleX, float uvScaleY,
                         float mipBias);
    // A binding that samples nothing takes the engine's default texture of its
    // declared dimension and keeps it; a dimension it lacks becomes 2D.
    void TakeDefaultTexture(TextureID id);
    // A raw texture ID (GUI drawing): no texture object, no scale-offset vector.
    void SetTextureIDAndUVScale(TextureID id, float uvScaleX, float uvScaleY);
    // A device built-in: a raw texture ID with its dimension, which a
    // program's sampler needs to take it.
    void SetBuiltinTexture(TextureID id, int dimension);
    // ---- Transform.
    void SetScale(float x, float y);
    void SetOffset(float x, float y);
    void SetScaleOffsetComponent(int index, float value);
    void SetMatrix(const Matrix4x4f& matrix);
    void SetMatrixName(int nameIndex) { m_MatrixName = nameIndex; m_IdentityMatrix = false; }
    void SetTexGen(int mode) { m_TexGen = mode; }
    // Called by the bound texture when its value changes.
    void SetMipBias(float bias);
    void SetUVScale(float x, float y);

    // Fills the device record for the texture property nameIndex: the
    // effective texture (a dimension it lacks taken from the declaration, else
    // 2D, in the record only), the mip bias, the coordinate generation and the
    // matrix (propertyMatrix, when the binding reads one from a property, else
    // its own) scaled by the used share of a padded texture.
    void PrepareData(int nameIndex, const Matrix4x4f* propertyMatrix, TexEnvData* out) const;

    // ---- Values.
    TextureID GetTextureID() const { return m_TextureID; }
    TextureID GetAssignedTextureID() const { return m_AssignedTextureID; }
    int GetDimension() const { return m_CurrentDimension; }
    int GetDeclaredDimension() const { return m_DeclaredDimension; }
    void SetDeclaredDimension(int dimension) { m_DeclaredDimension = dimension; }
    Vector2f GetScale() const { return Vector2f(m_ScaleX, m_ScaleY); }
    Vector2f GetOffset() const { return Vector2f(m_OffsetX, m_OffsetY); }
    float GetMipBias() const { return m_MipBias; }
    int GetTexGen() const { return m_TexGen; }
    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    int GetMatrixName() const { return m_MatrixName; }
    bool IsIdentityMatrix() const { return m_IdentityMatrix; }
    // The used-to-allocated ratio of the texture (1, 1 unless it is padded).
    Vector2f GetUVScale() const { return Vector2f(m_UVScaleX, m_UVScaleY); }
    int GetDefaultTextureName() const { return m_DefaultTextureName; }
    void SetDefaultTextureName(int nameIndex) { m_DefaultTextureName = nameIndex; }
    Vector4f* GetScaleOffsetVector() const { return m_ScaleOffset; }
    void SetScaleOffsetVector(Vector4f* vector) { m_ScaleOffset = vector; }
    TexEnvOwner* GetOwner() const { return m_Owner; }
    void SetOwner(TexEnvOwner* owner) { m_Owner = owner; }

    // The user list of the texture that holds this binding, and its index
    // there; kept by the list (null and -1 while in no list).
    const TexEnvUserList* GetTextureUsers() const { return m_UserList; }
    int GetTextureUserIndex() const { return m_TextureUserIndex; }
    void SetTextureUser(TexEnvUserList* list, int index)
    {
        m_UserList = list;
        m_TextureUserIndex = index;
    }
    void LeaveTextureUsers();

private:
    void RebuildMatrixFromScaleOffset();
    void SetScaleOrOffset(float x, float y, float neutral, float& outX, float& outY, int matrixX, int matrixY);

    int m_CurrentDimension = kTexDimNone;
    int m_DeclaredDimension = kTexDimAny;
    TextureID m_AssignedTextureID = 0;
    TextureID m_TextureID = 0;  // effective: the assigned one or the default texture's
    TexEnvUserList* m_UserList = nullptr;
    int m_TextureUserIndex = -1;
    TexEnvOwner* m_Owner = nullptr;
    Vector4f* m_ScaleOffset = nullptr;
    float m_UVScaleX = 1.0f;
    float m_UVScaleY = 1.0f;
    float m_MipBias = 0.0f;
    Matrix4x4f m_Matrix;        // identity
    int m_MatrixName = -1;      // no texture-matrix property
    float m_ScaleX = 1.0f;
    float m_ScaleY = 1.0f;
    float m_OffsetX = 0.0f;
    float m_OffsetY = 0.0f;
    bool m_IdentityMatrix = true;
    int m_TexGen = 0;
    int m_DefaultTextureName = -1;
};
