/*
 * Connects texture properties to the bindings the graphics device uses. A parsed property first
 * declares a binding's dimension, default texture name and matrix name; assigning a texture then
 * settles which texture is in effect and registers the binding with it. When values are prepared,
 * the binding and its matrix are looked up by name, and a patch records which of them came from
 * outside the property sheet. A matrix index of -1 means that there is no name or no override.
 */
#include "Runtime/Shaders/TexEnvBinding.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

void DeclareTexEnv(TexEnv& binding, const ParserProperty& property)
{
    // An empty default name is interned too; it then finds no binding.
    const int defaultName = FastPropertyName(property.defaultTextureName.c_str()).index;
    // PrepareTexEnvData tests for -1 before it looks up a matrix, so an empty name must not be
    // interned the way the default name is.
    const int matrixName =
        property.textureMatrixName.empty() ? -1 : FastPropertyName(property.textureMatrixName.c_str()).index;
    binding.Declare(property.dimension, defaultName, matrixName, property.texGenMode);
}

void SetTexEnvTexture(TexEnv& binding, TextureID id, int dimension, Texture* texture, Vector4f* scaleOffset)
{
    binding.SetScaleOffsetVector(scaleOffset);
    TextureID effective = id;
    // An id of 0 means that no texture was assigned, so the declared default name is searched for
    // among the built-ins or the global properties. If that finds nothing, effective stays 0 and
    // the caller's dimension is kept.
    if (id == 0)
    {
        FastPropertyName fallback;
        fallback.index = binding.GetDefaultTextureName();
        const TexEnv* source = nullptr;
        if (fallback.IsBuiltin())
        {
            // Masking off the top two bits leaves the slot number: 0x40000005 gives 5. The bound
            // is tested before the slot is used to read the device's table.
            const int slot = fallback.index & 0x3FFFFFFF;
            if (slot < kShaderTexEnvBuiltinCount && IsGfxDevice())
                source = &GetGfxDevice().GetBuiltinParamValues().GetTexEnvParam(BuiltinShaderTexEnvParam(slot));
        }
        else if (fallback.IsValid())
            source = GetGlobalProperties().FindTexEnv(fallback);
        effective = source ? source->GetTextureID() : 0;
        // A global default's dimension goes with it (a cube stays a cube).
        if (effective != 0)
            dimension = source->GetDimension();
    }
    if (!texture)
    {
        // Without a Texture object there is no scale or bias to read, so neutral values go in: a
        // factor of 1 both ways and a bias of 0.
        binding.SetBoundTexture(id, effective, dimension, 1.0f, 1.0f, 0.0f);
        return;
    }
    binding.SetBoundTexture(id, effective, dimension, texture->GetUVScaleX(), texture->GetUVScaleY(),
                            texture->GetMipMapBias());
    // The test keeps a binding from being added twice to the same texture, and it leaves its
    // former users before it joins the new ones.
    if (!texture->HasTexEnvUser(binding))
    {
        binding.LeaveTextureUsers();
        texture->AddTexEnvUser(&binding);
    }
    // A mismatch is reported but not undone: the texture is already bound by now and stays so. A
    // binding declared as kTexDimAny accepts every dimension.
    const int declared = binding.GetDeclaredDimension();
    if (declared != kTexDimAny && declared != texture->GetDimension())
        ErrorString(Format("Error assigning %s texture to %s texture property: Dimensions must match",
                           GetTextureDimensionName(texture->GetDimension()), GetTextureDimensionName(declared)));
}

void SetTexEnvFromTexture(TexEnv& binding, Texture* texture, Vector4f* texelSize, int builtinVector)
{
    // Clearing takes the same path with id 0, so the default name still applies. The early return
    // leaves texelSize and the built-in vector with their earlier values.
    if (!texture)
    {
        SetTexEnvTexture(binding, 0, kTexDimNone, nullptr, nullptr);
        return;
    }
    SetTexEnvTexture(binding, texture->GetTextureID(), texture->GetDimension(), texture, nullptr);
    const Vector4f size(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(texture->GetGLWidth()),
                        float(texture->GetGLHeight()));
    if (texelSize)
        *texelSize = size;
    // An index outside the built-in range, such as -1, skips this write.
    if (builtinVector >= 0 && builtinVector < kShaderVecBuiltinCount && IsGfxDevice())
        GetGfxDevice().GetBuiltinParamValues().SetVectorParam(BuiltinShaderVectorParam(builtinVector), size);
}

void PrepareTexEnvData(TexEnv& binding, int nameIndex, int matrixOverride, const PropertySheet* sheet,
                       TexEnvData* out)
{
    // A binding still without a texture takes the default one for its declared dimension, before
    // the data is prepared from it.
    if (binding.GetTextureID() == 0)
        binding.TakeDefaultTexture(GetDefaultTextureID(binding.GetDeclaredDimension()));
    const int matrixName = matrixOverride != -1 ? matrixOverride : binding.GetMatrixName();
    if (matrixName == -1)
    {
        binding.PrepareData(nameIndex, nullptr, out);
        return;
    }
    FastPropertyName name;
    name.index = matrixName;
    int count = 0;
    const float* values = LookupValueArray(sheet, name, 16, &count);
    Matrix4x4f matrix; // identity where the property has fewer values
    // A count of 4 copies 16 bytes and leaves the other twelve elements alone; 20 is cut to 16,
    // the size of the matrix. The lower bound matters because a negative count would turn into a
    // huge size_t.
    std::memcpy(matrix.GetPtr(), values, sizeof(float) * size_t(std::clamp(count, 0, 16)));
    binding.PrepareData(nameIndex, &matrix, out);
}

void PrepareTexEnvValue(const PropertySheet* sheet, int textureName, int dimension, int matrixOverride,
                        TexEnvData* out, GfxTexEnvPatch& patch)
{
    FastPropertyName name;
    name.index = textureName;
    PropertySource source = kPropertySourceDefault;
    TexEnv* binding = LookupTexEnv(sheet, name, dimension, &source);
    // A null out skips the data, but the patch is filled all the same.
    if (out)
        PrepareTexEnvData(*binding, textureName, matrixOverride, sheet, out);
    patch.textureName = textureName;
    patch.dimension = dimension;
    // A binding found on the sheet keeps its null pointer and gets no further flag, unless its
    // matrix comes from elsewhere.
    patch.flags = kGfxTexEnvFixed;
    patch.binding = nullptr;
    // A binding from the global sheet or the built-ins is read again as it
    // changes; one that fell back to the default is looked up by name again,
    // since a global of that name may come.
    if (source != kPropertySourceSheet)
    {
        patch.flags |= kGfxTexEnvBindingLooked;
        if (source == kPropertySourceGlobal || source == kPropertySourceBuiltin)
            patch.binding = binding;
    }
    patch.matrixName = matrixOverride != -1 ? matrixOverride : binding->GetMatrixName();
    if (patch.matrixName != -1)
    {
        FastPropertyName matrix;
        matrix.index = patch.matrixName;
        int count = 0;
        PropertySource matrixSource = kPropertySourceDefault;
        // The returned values are ignored, since this call is made to learn where the matrix comes
        // from. Its origin is tracked apart from the texture's: a sheet texture may use a matrix
        // from outside the sheet.
        LookupValueArray(sheet, matrix, 16, &count, &matrixSource);
        if (matrixSource != kPropertySourceSheet)
            patch.flags |= kGfxTexEnvMatrixLooked;
    }
    const Vector2f uvScale = binding->GetUVScale();
    patch.uvScale[0] = uvScale.x;
    patch.uvScale[1] = uvScale.y;
}
