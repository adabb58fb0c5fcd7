#include "Runtime/Shaders/ShaderGfxPropertyServices.h"

#include "Runtime/GraphicsDevice/GfxPatchInfo.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/PropertyLookup.h"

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
    void CurrentTexEnv(int textureName, TexEnvData* out) override { PrepareStageTexEnv(nullptr, textureName, -1, out); }

    float CurrentFloat(int nameID) override { return LookupFloat(nullptr, NameOf(nameID)); }

    void CurrentVector(int nameID, float out[4]) override
    {
        const Vector4f& value = LookupVector(nullptr, NameOf(nameID));
        for (int i = 0; i < 4; ++i)
            out[i] = value.GetPtr()[i];
    }
};

ShaderGfxPropertyServices s_Services;
} // namespace

void InstallShaderGfxPropertyServices()
{
    GfxPropertyServices::Install(&s_Services);
}

void UninstallShaderGfxPropertyServices()
{
    if (&GfxPropertyServices::Get() == &s_Services)
        GfxPropertyServices::Install(nullptr);
}
