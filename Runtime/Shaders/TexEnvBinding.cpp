// The TexEnv members that bind texture objects and read property sheets:
// they need the textures and the shader system, which sit above the device
// library that stores bindings.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

TexEnv::TexEnv(const ParserProperty& property)
{
    m_DeclaredDimension = property.dimension;
    m_CurrentDimension = property.dimension;
    // An empty default name is interned too; it then finds no binding.
    m_DefaultTextureName = FastPropertyName(property.defaultTextureName.c_str()).index;
    if (!property.textureMatrixName.empty())
    {
        m_MatrixName = FastPropertyName(property.textureMatrixName.c_str()).index;
        m_IdentityMatrix = false;
    }
    m_TexGen = property.texGenMode;
}

int TexEnv::SetTexture(TextureID id, int dimension, Texture* texture, Vector4f* scaleOffset)
{
    m_ScaleOffset = scaleOffset;
    m_AssignedTextureID = id;
    if (id != 0)
        m_TextureID = id;
    else
    {
        FastPropertyName fallback;
        fallback.index = m_DefaultTextureName;
        const TexEnv* source = nullptr;
        if (fallback.IsBuiltin())
        {
            const int slot = fallback.index & 0x3FFFFFFF;
            if (slot < kShaderTexEnvBuiltinCount && IsGfxDevice())
                source = &GetGfxDevice().GetBuiltinParamValues().GetTexEnvParam(BuiltinShaderTexEnvParam(slot));
        }
        else if (fallback.IsValid())
            source = GetGlobalProperties().FindTexEnv(fallback);
        m_TextureID = source ? source->GetTextureID() : 0;
        // A global default's dimension goes with it (a cube stays a cube).
        if (m_TextureID != 0)
            dimension = source->GetDimension();
    }
    m_UVScaleX = m_UVScaleY = 1.0f;
    m_CurrentDimension = dimension;
    m_MipBias = 0.0f;
    if (texture)
    {
        m_UVScaleX = texture->GetUVScaleX();
        m_UVScaleY = texture->GetUVScaleY();
        m_MipBias = texture->GetMipMapBias();
        if (texture != GetTexture())
        {
            LeaveTextureUsers();
            texture->AddTexEnvUser(this);
        }
        if (m_DeclaredDimension != kTexDimAny && m_DeclaredDimension != texture->GetDimension())
            ErrorString(Format("Error assigning %s texture to %s texture property: Dimensions must match",
                               GetTextureDimensionName(texture->GetDimension()),
                               GetTextureDimensionName(m_DeclaredDimension)));
    }
    return 0;
}

void TexEnv::SetFromTexture(Texture* texture, Vector4f* texelSize, int builtinVector)
{
    if (!texture)
    {
        SetTexture(0, kTexDimNone, nullptr, nullptr);
        return;
    }
    SetTexture(texture->GetTextureID(), texture->GetDimension(), texture, nullptr);
    const Vector4f size(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(texture->GetGLWidth()),
                        float(texture->GetGLHeight()));
    if (texelSize)
        *texelSize = size;
    if (builtinVector >= 0 && builtinVector < kShaderVecBuiltinCount && IsGfxDevice())
        GetGfxDevice().GetBuiltinParamValues().SetVectorParam(BuiltinShaderVectorParam(builtinVector), size);
}

void TexEnv::PrepareData(int nameIndex, int matrixOverride, const PropertySheet* sheet, TexEnvData* out)
{
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    int dimension = m_CurrentDimension;
    if (m_TextureID == 0)
    {
        m_TextureID = GetDefaultTextureID(m_DeclaredDimension);
        if (m_CurrentDimension == kTexDimNone || m_CurrentDimension == kTexDimAny)
            m_CurrentDimension = kTexDim2D;
        dimension = m_CurrentDimension;
    }
    else if (dimension == kTexDimNone || dimension == kTexDimAny)
    {
        // A texture handed over without a dimension (a built-in default, a raw
        // ID) still needs one: the device skips a bind that has none, and the
        // unit would go on sampling whatever texture it held before. Only the
        // record gets it: a shared built-in binding that changed here would
        // fit later lookups it did not fit before.
        dimension =
            m_DeclaredDimension == kTexDimNone || m_DeclaredDimension == kTexDimAny ? kTexDim2D : m_DeclaredDimension;
    }
    out->textureID = m_TextureID;
    out->textureName = nameIndex;
    out->mipBias = m_MipBias;

    bool identity;
    const int matrixName = matrixOverride != -1 ? matrixOverride : m_MatrixName;
    if (matrixName != -1)
    {
        FastPropertyName name;
        name.index = matrixName;
        int count = 0;
        const float* values = LookupValueArray(sheet, name, 16, &count);
        std::memcpy(out->matrix, Matrix4x4f().GetPtr(), sizeof(out->matrix));
        std::memcpy(out->matrix, values, sizeof(float) * size_t(std::clamp(count, 0, 16)));
        identity = false;
    }
    else
    {
        std::memcpy(out->matrix, m_Matrix.GetPtr(), sizeof(out->matrix));
        identity = m_IdentityMatrix;
    }
    if (m_UVScaleX != 1.0f || m_UVScaleY != 1.0f)
    {
        identity = false;
        for (int i = 0; i < 16; i += 4)
        {
            out->matrix[i] *= m_UVScaleX;
            out->matrix[i + 1] *= m_UVScaleY;
        }
    }
    out->SetPacked(dimension, m_TexGen, identity);
}
