/*
 * Turns the fixed-function values of a shader pass, each a constant or a property name, into
 * numbers for the graphics device, reading named ones through a property sheet. Material and fog
 * take one of two paths: a recording device gets numbers together with the names to look up again,
 * another device gets plain numbers. Texture stages are flattened into arrays of bindings and
 * constant colours, and a packed combiner word is split into its fields. No state is kept here
 * between calls.
 */
#include "Runtime/Shaders/FixedFunctionState.h"

#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/TexEnvBinding.h"

// A valid name wins over the constant, so val counts only for a value that has no property name.
float FixedFunctionValue::Evaluate(const PropertySheet* sheet) const
{
    return name.IsValid() ? LookupFloat(sheet, name) : val;
}

Vector4f FixedFunctionParam::Evaluate(const PropertySheet* sheet) const
{
    // A whole-vector property replaces all four components; x, y, z and w are not looked at when
    // it is set.
    if (whole.IsValid())
        return LookupVector(sheet, whole);
    return Vector4f(x.Evaluate(sheet), y.Evaluate(sheet), z.Evaluate(sheet), w.Evaluate(sheet));
}

GfxRecordedFloat RecordedValue(const FixedFunctionValue& value, const PropertySheet* sheet)
{
    GfxRecordedFloat recorded;
    // A constant is recorded without a name, so nameID keeps the value a new GfxRecordedFloat has
    // and there is nothing for a replay to look up.
    if (!value.name.IsValid())
    {
        recorded.value = value.val;
        return recorded;
    }
    // Starts as the default source, so the value counts as changeable unless the lookup reports
    // the sheet.
    PropertySource source = kPropertySourceDefault;
    recorded.value = LookupFloat(sheet, value.name, &source);
    // A value from the draw's own sheet is fixed in a recording; one from the
    // built-in values, the global sheet or the default may change before a replay.
    if (source != kPropertySourceSheet)
        recorded.nameID = value.name.index;
    return recorded;
}

GfxRecordedVector RecordedParam(const FixedFunctionParam& param, const PropertySheet* sheet)
{
    GfxRecordedVector recorded;
    if (param.whole.IsValid())
    {
        PropertySource source = kPropertySourceDefault;
        const Vector4f& value = LookupVector(sheet, param.whole, &source);
        for (int i = 0; i < 4; ++i)
            recorded.value[i] = value.GetPtr()[i];
        // Same rule as in RecordedValue, applied once to the whole vector; the component names
        // stay as constructed on this path.
        if (source != kPropertySourceSheet)
            recorded.wholeName = param.whole.index;
        return recorded;
    }
    // The order x, y, z, w must match the slots of value and componentNames, which are filled by
    // the same index.
    const FixedFunctionValue* components[4] = {&param.x, &param.y, &param.z, &param.w};
    for (int i = 0; i < 4; ++i)
    {
        // Each component decides for itself, so one vector can mix constants with named values.
        // With x a constant 0.5 and y a global property, slot 0 gets 0.5 and no name, and slot 1
        // gets the current number and its name.
        const GfxRecordedFloat component = RecordedValue(*components[i], sheet);
        recorded.value[i] = component.value;
        recorded.componentNames[i] = component.nameID;
    }
    return recorded;
}

// A recording device takes the values with their names, so that its replays
// follow the global values they read.
void SetFixedFunctionMaterial(const FixedFunctionParam& ambient, const FixedFunctionParam& diffuse,
                              const FixedFunctionParam& specular, const FixedFunctionParam& emission,
                              const FixedFunctionValue& shininess, const PropertySheet* sheet)
{
    if (!IsGfxDevice())
        return;
    // Returning here keeps the plain call below from also running, which would hand over the
    // numbers without their names.
    if (GetGfxDevice().IsRecording())
        return GetGfxDevice().RecordSetMaterial(RecordedParam(ambient, sheet), RecordedParam(diffuse, sheet),
                                                RecordedParam(specular, sheet), RecordedParam(emission, sheet),
                                                RecordedValue(shininess, sheet));
    // These locals must outlive the SetMaterial call, since GetPtr only points into them.
    const Vector4f a = ambient.Evaluate(sheet);
    const Vector4f d = diffuse.Evaluate(sheet);
    const Vector4f s = specular.Evaluate(sheet);
    const Vector4f e = emission.Evaluate(sheet);
    GetGfxDevice().SetMaterial(a.GetPtr(), d.GetPtr(), s.GetPtr(), e.GetPtr(), shininess.Evaluate(sheet));
}

void SetFixedFunctionFog(int fogMode, const FixedFunctionValue& start, const FixedFunctionValue& end,
                         const FixedFunctionValue& density, const FixedFunctionParam& color,
                         const PropertySheet* sheet)
{
    if (!IsGfxDevice())
        return;
    // As for the material, a recording device takes each value with its name; the mode is a plain
    // integer and is passed as it is.
    if (GetGfxDevice().IsRecording())
        return GetGfxDevice().RecordEnableFog(fogMode, RecordedValue(start, sheet), RecordedValue(end, sheet),
                                              RecordedValue(density, sheet), RecordedParam(color, sheet));
    GfxFogParams fog;
    fog.mode = fogMode;
    const Vector4f c = color.Evaluate(sheet);
    for (int i = 0; i < 4; ++i)
        fog.color[i] = c.GetPtr()[i];
    fog.start = start.Evaluate(sheet);
    fog.end = end.Evaluate(sheet);
    fog.density = density.Evaluate(sheet);
    GetGfxDevice().EnableFog(fog);
}

bool IsTexEnvDimensionSupported(int dimension)
{
    // The capabilities are consulted only for a 3D texture; another dimension is accepted without
    // asking the device.
    return dimension != kTexDim3D || GetGraphicsCaps().has3DTextures;
}

namespace
{
FastPropertyName NameOf(int nameID)
{
    FastPropertyName name;
    name.index = nameID;
    return name;
}
} // namespace

void PrepareCombinerStageValues(const TextureStage* stages, size_t count, const PropertySheet* sheet,
                                CombinerStageValues& out)
{
    // Reset comes first because the loop writes only some slots: a stage without a constant colour
    // keeps what Reset left in its colour and name entries.
    out.Reset(count);
    for (size_t i = 0; i < count; ++i)
    {
        const TextureStage& stage = stages[i];
        // The binding is prepared for each stage, before the colour check, so stages without a
        // constant colour still get theirs.
        PrepareTexEnvValue(sheet, stage.texture.index, kTexDimAny, stage.matrix.index, &out.bindings[i],
                           out.texEnvs[i]);
        if (!stage.hasConstantColor)
            continue;
        const GfxRecordedVector color = RecordedParam(stage.constantColor, sheet);
        for (size_t c = 0; c < 4; ++c)
        {
            // Colours are packed four to a stage: component 1 of stage 2 goes to slot 2 * 4 + 1 =
            // 9. The component names use the same layout, while wholeNames has one entry per
            // stage.
            out.colors[i * 4 + c] = color.value[c];
            out.componentNames[i * 4 + c] = color.componentNames[c];
        }
        out.wholeNames[i] = color.wholeName;
    }
}

int TextureStageDimension(const PropertySheet* sheet, int textureName)
{
    // Preset to -1 so that a lookup that writes nothing reads as no texture; texGen is only there
    // because the lookup takes it.
    int dimension = -1;
    int texGen = -1;
    LookupTexEnvProperties(sheet, NameOf(textureName), &dimension, &texGen);
    return dimension;
}

CombinerWord DecodeCombinerWord(uint32_t word, bool allowThreeArgumentLerp)
{
    CombinerWord decoded;
    DecodeTextureCombiner(word, decoded.operation, decoded.sources, decoded.modifiers, decoded.scale,
                          allowThreeArgumentLerp);
    return decoded;
}
