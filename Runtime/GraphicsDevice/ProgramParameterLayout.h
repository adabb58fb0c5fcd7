#pragma once
// Which material properties a compiled program reads, where each goes, and
// how big the value buffer of one draw is. Filled once while the program
// text is read, sorted on first use, then read-only for every draw.

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"

#include <cstdint>
#include <vector>

class ProgramParameterLayout
{
public:
    struct ValueParameter
    {
        FastPropertyName name;
        int registerIndex = 0;
        int arraySize = 1;
        int dataType = 0;
        uint8_t rowCount = 1;
        uint8_t colCount = 1;
    };
    struct TextureParameter
    {
        FastPropertyName name;
        int registerIndex = 0;
        int samplerIndex = 0;
        int dimension = 0;
    };
    struct BufferParameter
    {
        FastPropertyName name;
        int registerIndex = 0;
    };
    struct ConstantBuffer
    {
        int bindIndex = 0;
        std::vector<ValueParameter> values;
        // The block's name and size in bytes, where the program declares them (OpenGL ES 3.0).
        FastPropertyName name;
        int byteSize = 0;
    };

    enum State
    {
        kStateNew = 0,
        kStateChanged = 1,
        kStateReady = 2,
    };

    // Bytes of the value buffer per parameter kind: a vector, a counted
    // matrix (count word and 16 floats), a texture environment, a buffer word.
    static constexpr int kVectorValueSize = 16;
    static constexpr int kMatrixValueSize = 68;
    static constexpr int kTextureValueSize = 80;
    static constexpr int kBufferValueSize = 4;

    // constantBuffer: index into the layout's constant buffers, -1 for the
    // layout's own list. owner: a layout that collects every non-built-in name
    // of a shader's programs once (null for none).
    void AddVectorParam(int registerIndex, int dataType, int colCount, const char* name, int constantBuffer,
                        ProgramParameterLayout* owner);
    void AddMatrixParam(int registerIndex, int dataType, const char* name, int rowCount, int colCount,
                        int constantBuffer, ProgramParameterLayout* owner);
    void AddTextureParam(int registerIndex, int samplerIndex, const char* name, int dimension,
                         ProgramParameterLayout* owner);
    void AddBufferParam(int registerIndex, const char* name, ProgramParameterLayout* owner);
    // Returns the new buffer's index.
    int AddConstantBuffer(int bindIndex);
    int AddConstantBuffer(int bindIndex, const char* name, int byteSize);
    // Drops every constant buffer and its parameters (a program's blocks are found anew).
    void ClearConstantBuffers();

    // Sorts the parameters by name and builds the lookup, once the layout
    // changed. A draw's value buffer follows the sorted order: the own value
    // parameters, each constant buffer's, one TexEnvData per texture, one word
    // per buffer (GpuProgramValues fills it).
    void MakeReady();
    // outConstantBuffer gets the buffer index (-1: the layout's own list).
    const ValueParameter* FindValueParam(FastPropertyName name, int* outConstantBuffer) const;
    const TextureParameter* FindTextureParam(FastPropertyName name, int dimension) const;

    const std::vector<ValueParameter>& GetValueParams() const { return m_ValueParams; }
    const std::vector<TextureParameter>& GetTextureParams() const { return m_TextureParams; }
    const std::vector<BufferParameter>& GetBufferParams() const { return m_BufferParams; }
    const std::vector<ConstantBuffer>& GetConstantBuffers() const { return m_ConstantBuffers; }
    const BuiltinShaderParamIndices& GetBuiltinParams() const { return m_BuiltinParams; }
    int GetValuesSize() const { return m_ValuesSize; }
    State GetState() const { return m_State; }

private:
    struct Lookup
    {
        int nameIndex;
        int16_t constantBuffer;
        int16_t paramIndex;
    };

    std::vector<ValueParameter>* ValueListFor(int constantBuffer);
    void AppendValueParam(int registerIndex, int dataType, const char* name, int rowCount, int colCount,
                          int constantBuffer, int size, ProgramParameterLayout* owner);
    void RecordInOwner(ProgramParameterLayout* owner, FastPropertyName name, int size);

    std::vector<ValueParameter> m_ValueParams;
    std::vector<Lookup> m_Lookup;
    std::vector<TextureParameter> m_TextureParams;
    std::vector<BufferParameter> m_BufferParams;
    std::vector<ConstantBuffer> m_ConstantBuffers;
    BuiltinShaderParamIndices m_BuiltinParams;
    int m_ValuesSize = 0;
    State m_State = kStateNew;
    // Names an owner layout already counted.
    std::vector<int> m_OwnedNames;
};
