#pragma once
// A texture binding as shaders see it: which texture, the dimension the
// property declares, how coordinates are generated and transformed, and the
// mip bias. Property sheets hold one per texture property; the device holds
// one per built-in texture ("white", "bump", ...).
//
//   TexEnv* binding = sheet.SetTexture(mainTex, texture);   // joins the texture's users
//   TexEnvData data;
//   binding->PrepareData(mainTex.index, -1, &sheet, &data); // what the device binds
//
// The device only stores bindings, so the value and lifetime members live
// here; the members that bind a texture object or read property sheets
// (SetTexture, SetFromTexture, PrepareData, the constructor from a parsed
// property) sit with the property sheets in the shader library, above the
// textures they need. Main thread only.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnvUserList.h"

#include <cstdint>

class PropertySheet;
struct ParserProperty;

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

// What a binding's texture change tells the material that owns the binding's
// sheet (the materials sit above this library and install it): its recorded
// pass set-ups hold the old mip bias or scale. Without materials there is
// nothing to tell.
class TexEnvOwnerServices : public Service<TexEnvOwnerServices>
{
public:
    static constexpr const char* kServiceName = "The materials";
    static constexpr const char* kMissingText =
        "Materials are not built into this program: a changed texture setting reaches no material";
    virtual ~TexEnvOwnerServices();
    virtual void BindingChanged(PropertySheet& /*ownerSheet*/) { ReportMissing("BindingChanged"); }
};

class TexEnv
{
public:
    // No texture, any dimension, identity matrix, scale (1, 1), offset (0, 0).
    TexEnv() = default;
    // From a texture property of a parsed shader: its dimension, texture
    // matrix property, coordinate generation and default texture name.
    explicit TexEnv(const ParserProperty& property);
    // A copy bound to a texture object joins that texture's users.
    TexEnv(const TexEnv& other);
    TexEnv& operator=(const TexEnv& other);
    // Leaves the texture's users.
    ~TexEnv();

    // ---- Binding. SetTexture: ID 0 takes the effective ID from the default
    // texture name (a device built-in, or the global sheet's binding); with a
    // texture object, its UV scale and mip bias are taken and the binding
    // moves to its user list. Logs a dimension mismatch and binds anyway.
    int SetTexture(TextureID id, int dimension, Texture* texture, Vector4f* scaleOffset);
    // A raw texture ID (GUI drawing): no texture object, no scale-offset vector.
    void SetTextureIDAndUVScale(TextureID id, float uvScaleX, float uvScaleY);
    // A device built-in: a raw texture ID with its dimension, which a
    // program's sampler needs to take it.
    void SetBuiltinTexture(TextureID id, int dimension);
    // Null clears the binding; else binds it and writes (texel width, texel
    // height, width, height) to texelSize and, when builtinVector is not -1,
    // to that built-in vector of the device.
    void SetFromTexture(Texture* texture, Vector4f* texelSize, int builtinVector);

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

    // Fills the device record: a binding without a texture takes the engine's
    // default texture of its declared dimension (kept in the binding);
    // matrixOverride (-1 none) or the matrix property reads the sheet.
    void PrepareData(int nameIndex, int matrixOverride, const PropertySheet* sheet, TexEnvData* out);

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
    PropertySheet* GetOwnerSheet() const { return m_OwnerSheet; }
    void SetOwnerSheet(PropertySheet* sheet) { m_OwnerSheet = sheet; }

    // The texture whose user list holds this binding, and its index there;
    // kept by the list (null and -1 while in no list).
    Texture* GetTexture() const { return m_UserList ? m_UserList->GetOwner() : nullptr; }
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
    PropertySheet* m_OwnerSheet = nullptr;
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
