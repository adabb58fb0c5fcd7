#pragma once
// The constant buffers every Direct3D 11 program shares: one per (name, size)
// with a CPU copy that only a changed byte dirties, uploaded once and bound
// to each stage that uses it before a draw.
//
//   set.CreateConstantBuffer(nameID, 64);
//   int index = set.FindConstantBuffer(nameID, kShaderVertex, 0, 64);   // bound at vertex slot 0
//   set.SetConstantBufferData(index, 16, values, 16);
//   set.UpdateAndBindConstantBuffers();                              // at the end of BeforeDrawCall

#include <cstdint>
#include <vector>

struct ID3D11Buffer;
class ProgramParameterLayout;

struct ConstantBufferD3D11
{
    // Slot per engine shader type (1 vertex … 5 domain); -1 not bound.
    int bindSlot[6] = {-1, -1, -1, -1, -1, -1};
    uint32_t stageMask = 0;
    bool dirty = true;
    std::vector<uint8_t> data;
    ID3D11Buffer* buffer = nullptr;
};

class ConstantBufferSetD3D11
{
public:
    ~ConstantBufferSetD3D11() { ReleaseConstantBuffers(); }

    void CreateConstantBuffer(int nameID, int size);
    // With bindSlot 0 or more, records it as the buffer's slot for shaderType.
    int FindConstantBuffer(int nameID, int shaderType, int bindSlot, int size);
    void UnbindConstantBuffersForStage(int shaderType);
    void SetConstantBufferData(int index, int offset, const void* data, int size);
    // The first buffer of that name, whatever its size.
    void SetConstantBufferDataByName(int nameID, int offset, const void* data, int size);
    // paramType 1 is an integer parameter: the floats are truncated first.
    void SetProgramValue(int index, int paramType, int offset, const float value[4], int componentCount);
    // A parameter of the program's constant buffer number bufferIndex (its
    // name, size and slot), bound for shaderType; nothing for a buffer the
    // program does not have.
    void SetProgramValueParam(int shaderType, int paramType, int offset, const float value[4], int componentCount,
                              const ProgramParameterLayout& program, int bufferIndex);
    void UpdateAndBindConstantBuffers();
    void ClearConstantBufferBindings();
    void ReleaseConstantBuffers();

    int Count() const { return int(m_Buffers.size()); }
    const ConstantBufferD3D11& Get(int index) const { return m_Buffers[index]; }

private:
    std::vector<uint32_t> m_Keys;
    std::vector<ConstantBufferD3D11> m_Buffers;
    // Rows: vertex, pixel, geometry, hull, domain (and one unused).
    ID3D11Buffer* m_BoundBuffers[6][16] = {};
};
