/*
 * Walks the records of a property block, drops those that no pass of the chosen sub-shader reads,
 * and hands the rest by shape to the material's own setters, so an override takes the same path as
 * a direct SetFloat, SetColor or SetMatrix call.
 */
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
bool SubShaderUses(const SubShader& subShader, FastPropertyName name)
{
    for (const ShaderPass* pass : subShader.passes)
        if (pass && pass->usedProperties.Contains(name))
            return true;
    return false;
}
} // namespace

void Material::ApplyCustomProperties(const MaterialPropertyBlock& block, Shader& shader, int subShaderIndex)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (!runtime || subShaderIndex < 0 || size_t(subShaderIndex) >= runtime->subShaders.size() ||
        !runtime->subShaders[size_t(subShaderIndex)])
        return;
    const SubShader& subShader = *runtime->subShaders[size_t(subShaderIndex)];
    const float* values = block.GetBufferBegin();
    for (const MaterialPropertyBlock::Property* property = block.GetPropertiesBegin();
         property != block.GetPropertiesEnd(); ++property)
    {
        FastPropertyName name;
        name.index = property->nameIndex;
        // Texture records are skipped before their offset is used to read floats.
        if (property->textureDimension != 0 || !SubShaderUses(subShader, name))
            continue;
        // The offset counts floats, not bytes: with an offset of 4, a 1 x 4 property takes the
        // fifth to the eighth float.
        const float* value = values + property->offset;
        if (property->rows == 1 && property->cols == 1)
            SetFloat(name, value[0]);
        else if (property->rows == 1 && property->cols == 4)
            SetColor(name, ColorRGBAf(value[0], value[1], value[2], value[3]));
        else if (property->rows == 4 && property->cols == 4)
        {
            Matrix4x4f matrix;
            for (int i = 0; i < 16; ++i)
                matrix.GetPtr()[i] = value[i];
            SetMatrix(name, matrix);
        }
    }
}
