/*
 * Answers the graphics layer's requests for current property values by name id. Each request is
 * turned into a FastPropertyName and looked up without a sheet of its own, and the result is
 * returned or copied into the caller's buffer. The single service object has no state; it takes
 * effect once installed and stays in use until it is uninstalled or replaced.
 */
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"

#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/TexEnvBinding.h"

#include <algorithm>
#include <cstring>

namespace
{
FastPropertyName NameOf(int nameID)
{
    FastPropertyName name;
    name.index = nameID;
    return name;
}

class ShaderGfxPropertyServices : public GfxPropertyServices
{
public:
    void CurrentTexEnv(const GfxTexEnvPatch& patch, TexEnvData* out) override
    {
        // A binding already stored in the patch is used as it is; only without one does the name
        // decide.
        TexEnv* binding = patch.binding ? patch.binding : LookupTexEnv(nullptr, NameOf(patch.textureName), patch.dimension);
        PrepareTexEnvData(*binding, patch.textureName, patch.matrixName, nullptr, out);
    }

    float CurrentFloat(int nameID) override { return LookupFloat(nullptr, NameOf(nameID)); }

    void CurrentVector(int nameID, float out[4]) override
    {
        const Vector4f& value = LookupVector(nullptr, NameOf(nameID));
        for (int i = 0; i < 4; ++i)
            out[i] = value.GetPtr()[i];
    }

    void CurrentMatrix(int nameID, float out[16]) override
    {
        // The identity where no sheet holds a whole matrix.
        int count = 0;
        const float* values = LookupValueArray(nullptr, NameOf(nameID), 16, &count);
        std::memcpy(out, Matrix4x4f().GetPtr(), 16 * sizeof(float));
        // The clamp keeps the copy inside out: a count of 20 still copies 16 floats, and a count
        // of 0 leaves the matrix written just before.
        std::memcpy(out, values, sizeof(float) * static_cast<size_t>(std::clamp(count, 0, 16)));
    }

    int32_t CurrentInteger(int nameID) override { return LookupBuffer(nullptr, NameOf(nameID)); }
};

ShaderGfxPropertyServices s_Services;
} // namespace

void InstallShaderGfxPropertyServices()
{
    GfxPropertyServices::Install(&s_Services);
}

void UninstallShaderGfxPropertyServices()
{
    // Services installed by someone else in the meantime are left in place.
    if (&GfxPropertyServices::Get() == &s_Services)
        GfxPropertyServices::Install(nullptr);
}
