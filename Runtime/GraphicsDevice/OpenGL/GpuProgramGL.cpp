/*
 * Replays one draw's packed parameter values into GL. A single read position moves through the
 * byte buffer in the order the layout lists its parameters, while the derived program kinds do the
 * uploads through virtual calls. Each step must advance by exactly the size the layout reserved,
 * because one wrong step shifts the values and textures after it.
 */
#include "Runtime/GraphicsDevice/OpenGL/GpuProgramGL.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstring>

void GpuProgramGL::ApplyValuesAndTextures(const ProgramParameterLayout& layout, const uint8_t* buffer)
{
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
    {
        if (param.rowCount == 1 && param.arraySize <= 1)
        {
            float vector[4];
            std::memcpy(vector, buffer, sizeof(vector));
            UploadVector(param.registerIndex, vector, param.dataType == 1 || param.dataType == 2, param.colCount);
            buffer += ProgramParameterLayout::kVectorValueSize;
            continue;
        }
        float matrix[16];
        // A matrix entry opens with an int32_t, so its 16 floats start at byte 4.
        std::memcpy(matrix, buffer + sizeof(int32_t), sizeof(matrix));
        UploadMatrix(param.registerIndex, matrix);
        buffer += ProgramParameterLayout::kMatrixValueSize;
    }
    // GL programs have no constant buffers, but the buffer holds their values before the textures.
    for (const ProgramParameterLayout::ConstantBuffer& constantBuffer : layout.GetConstantBuffers())
        for (const ProgramParameterLayout::ValueParameter& param : constantBuffer.values)
            buffer += param.rowCount == 1 ? ProgramParameterLayout::kVectorValueSize
                                          : ProgramParameterLayout::kMatrixValueSize;
    for (const ProgramParameterLayout::TextureParameter& param : layout.GetTextureParams())
    {
        const int unit = param.registerIndex;
        PointSamplerAtUnit(param.samplerIndex, unit);
        // Copied out because a position in a byte buffer need not be aligned for the struct.
        TexEnvData data;
        std::memcpy(&data, buffer, sizeof(data));
        ApplyTexEnvData(unit, unit, data);
        buffer += ProgramParameterLayout::kTextureValueSize;
    }
}
