#include "Runtime/Shaders/ShaderGfxPropertyServices.h"

#include "Runtime/GraphicsDevice/GfxPatchInfo.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

namespace
{
FastPropertyName NameOf(int nameID)
{
    FastPropertyName name;
    name.index = nameID;
    return name;
}

// A value from the draw's own sheet is fixed in a recording; one from the
// built-in values, the global sheet or the default may change before a replay.
bool Fixed(PropertySource source)
{
    return source == kPropertySourceSheet;
}

class ShaderGfxPropertyServices : public GfxPropertyServices
{
public:
    int EvaluateParam(const FixedFunctionParam& param, const PropertySheet* props, float out[4],
                      int componentNames[4]) override
    {
        const GfxRecordedVector recorded = RecordedParam(param, props);
        for (int i = 0; i < 4; ++i)
        {
            out[i] = recorded.value[i];
            componentNames[i] = recorded.componentNames[i];
        }
        return recorded.wholeName;
    }

    int PrepareTexEnv(const PropertySheet* props, int textureName, int matrixName, TexEnvData* out) override
    {
        PropertySource source = kPropertySourceDefault;
        TexEnv* binding = LookupTexEnv(props, NameOf(textureName), kTexDimAny, &source);
        if (!binding)
        {
            *out = TexEnvData();
            out->textureName = textureName;
            return kGfxTexEnvBindingLooked;
        }
        binding->PrepareData(textureName, matrixName, props, out);
        int looked = Fixed(source) ? kGfxTexEnvFixed : kGfxTexEnvBindingLooked;
        if (matrixName != -1)
        {
            int count = 0;
            PropertySource matrixSource = kPropertySourceDefault;
            LookupValueArray(props, NameOf(matrixName), 16, &count, &matrixSource);
            if (!Fixed(matrixSource))
                looked |= kGfxTexEnvMatrixLooked;
        }
        return looked;
    }

    int TexEnvDimension(const PropertySheet* props, int textureName) override
    {
        int dimension = -1;
        int texGen = -1;
        LookupTexEnvProperties(props, NameOf(textureName), &dimension, &texGen);
        return dimension;
    }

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
