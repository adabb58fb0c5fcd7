#pragma once
// The shader linker "D3DCompiler_47.dll" as this machine lacks it: function
// libraries (a "DXBC" container with a "LIBH" header and one "LIBF" chunk per
// function), their instances with constant buffers, textures and samplers
// bound, function-linking graphs and the linker that joins them into one
// program. The library registers itself with the Windows layer under that
// name (and nowhere else), so the engine finds it with LoadLibraryW and
// GetProcAddress as it would the real one; ZARVO_D3D11_MODEL=no-compiler, or
// SetD3DCompilerLibraryAvailable(false), takes it away.
//
//   ID3D11Module* module;  D3DLoadModule(bytes, size, &module);
//   ID3D11ModuleInstance* instance;  module->CreateInstance("", &instance);
//   instance->BindConstantBufferByName("ZarvoFFVertex", 0, 0);
//   ID3D11FunctionLinkingGraph* graph;  D3DCreateFunctionLinkingGraph(0, &graph);
//   graph->SetInputSignature(inputs, 2, &in);  graph->CallFunction("", module, "LoadEyePos", &call);
//   graph->PassValue(in, 0, call, 0);  ...  graph->CreateModuleInstance(&main, &errors);
//   ID3D11Linker* linker;  D3DCreateLinker(&linker);  linker->UseLibrary(instance);
//   linker->Link(main, "main", "vs_4_0", 0, &program, &errors);
//
// The graph is checked when it is linked: each called function exists in a
// library given to UseLibrary, each pass joins existing parameters of equal
// columns, every parameter and output is fed once, from a node made before.
// Linking inlines the called bodies in call order with their registers
// renamed; the result is a linked program (ParseD3DLinkedProgram) whose
// instructions are encoded into a "vs_4_0" or "ps_4_0" container by the
// engine's bytecode writer. A refused graph answers with the error text.
//
// Function bodies are instructions over operands: 'p' a parameter, 'q' the
// return value, 'r' a local temporary, 'c' a constant register (the library's
// buffer in the high 16 bits of the index), 'l' an immediate, 't' / 's' a
// texture and sampler slot. Linked programs speak 'v', 'o', 'r', 'c' (the
// bound slot in the high 16 bits), 'l', 't', 's'.

#include "Platform/Direct3D11/WinD3D11.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ID3DBlob : IUnknown
{
    virtual void* GetBufferPointer() = 0;
    virtual SIZE_T GetBufferSize() = 0;
};

struct ID3D11ModuleInstance : IUnknown
{
    virtual HRESULT BindConstantBufferByName(LPCSTR name, UINT destinationSlot, UINT destinationOffset) = 0;
    virtual HRESULT BindResource(UINT sourceSlot, UINT destinationSlot, UINT count) = 0;
    virtual HRESULT BindSampler(UINT sourceSlot, UINT destinationSlot, UINT count) = 0;
};

struct ID3D11Module : IUnknown
{
    virtual HRESULT CreateInstance(LPCSTR nameSpace, ID3D11ModuleInstance** instance) = 0;
};

struct ID3D11LinkingNode : IUnknown
{
};

constexpr int D3D_SVC_SCALAR = 0;
constexpr int D3D_SVC_VECTOR = 1;
constexpr int D3D_SVT_FLOAT = 3;

struct D3D11_PARAMETER_DESC
{
    LPCSTR Name;
    LPCSTR SemanticName;  // "TEXCOORD3": the name and its index
    int Type;             // D3D_SVT_FLOAT
    int Class;            // D3D_SVC_SCALAR or D3D_SVC_VECTOR
    UINT Rows;
    UINT Columns;
    int InterpolationMode;
    UINT Flags;
    UINT FirstInRegister;
    UINT FirstInComponent;
    UINT FirstOutRegister;
    UINT FirstOutComponent;
};

struct ID3D11FunctionLinkingGraph : IUnknown
{
    virtual HRESULT CreateModuleInstance(ID3D11ModuleInstance** instance, ID3DBlob** errors) = 0;
    virtual HRESULT SetInputSignature(const D3D11_PARAMETER_DESC* parameters, UINT count,
                                      ID3D11LinkingNode** node) = 0;
    virtual HRESULT SetOutputSignature(const D3D11_PARAMETER_DESC* parameters, UINT count,
                                       ID3D11LinkingNode** node) = 0;
    virtual HRESULT CallFunction(LPCSTR nameSpace, ID3D11Module* module, LPCSTR name, ID3D11LinkingNode** node) = 0;
    // Parameter -1 of a call is its return value.
    virtual HRESULT PassValue(ID3D11LinkingNode* source, int sourceParameter, ID3D11LinkingNode* destination,
                              int destinationParameter) = 0;
    virtual HRESULT PassValueWithSwizzle(ID3D11LinkingNode* source, int sourceParameter, LPCSTR sourceSwizzle,
                                         ID3D11LinkingNode* destination, int destinationParameter,
                                         LPCSTR destinationSwizzle) = 0;
};

struct ID3D11Linker : IUnknown
{
    virtual HRESULT Link(ID3D11ModuleInstance* entry, LPCSTR entryName, LPCSTR target, UINT flags, ID3DBlob** program,
                         ID3DBlob** errors) = 0;
    virtual HRESULT UseLibrary(ID3D11ModuleInstance* library) = 0;
};

typedef HRESULT (*pD3DLoadModule)(const void* data, SIZE_T size, ID3D11Module** module);
typedef HRESULT (*pD3DCreateFunctionLinkingGraph)(UINT flags, ID3D11FunctionLinkingGraph** graph);
typedef HRESULT (*pD3DCreateLinker)(ID3D11Linker** linker);

// ---- Libraries and linked programs as bytes

struct D3DLinkOperand
{
    char letter = 0;
    int32_t index = 0;
    uint8_t maskOrSwizzle = 0xE4;  // destinations: the mask; sources: the swizzle
    bool negate = false;
    float value[4] = {};  // 'l'
};

struct D3DLinkOp
{
    uint32_t opcode = 0;
    uint32_t opcode2x = 0xFFFFFFFFu;  // none: as the 4.0 opcode
    bool saturate = false;
    uint8_t sides = 3;  // 1 the 4.0 stream only, 2 the 2.x stream only
    uint8_t sourceCount = 0;
    D3DLinkOperand destination;
    D3DLinkOperand sources[3];
};

struct D3DLinkParameter
{
    int columns = 4;
    bool inout = false;  // the body updates it; the caller may pass it on
};

struct D3DLibraryFunction
{
    std::string name;
    std::vector<D3DLinkParameter> parameters;
    int returnColumns = 4;
    int textureSlot = -1;  // the texture and sampler it samples, and their dimension (3 2D, 5 3D, 6 cube)
    int textureDimension = 0;
    std::vector<D3DLinkOp> ops;
};

struct D3DLibraryConstantBuffer
{
    std::string name;
    int registers = 0;
};

struct D3DLibrary
{
    std::vector<D3DLibraryConstantBuffer> constantBuffers;
    std::vector<D3DLibraryFunction> functions;
};

constexpr uint32_t kD3DFourCC_LIBH = 0x4842494Cu;  // "LIBH"
constexpr uint32_t kD3DFourCC_LIBF = 0x4642494Cu;  // "LIBF"

// The chunk data (after FourCC and size) of the header and of each function.
std::vector<uint8_t> SerializeD3DLibraryHeader(const D3DLibrary& library);
std::vector<uint8_t> SerializeD3DLibraryFunction(const D3DLibraryFunction& function);
// A library container read back; empty when accepted, else the fault.
std::string ParseD3DLibrary(const void* bytes, size_t size, D3DLibrary& library);

struct D3DLinkedElement
{
    std::string semantic;  // "TEXCOORD"
    int semanticIndex = 0;
    int reg = 0;
    uint8_t mask = 0x0F;
};

struct D3DLinkedProgram
{
    int programType = 1;  // 0 pixel, 1 vertex
    std::vector<D3DLinkedElement> inputs;
    std::vector<D3DLinkedElement> outputs;
    std::vector<int> constantBuffers;  // registers per slot; 0 for an unused slot
    std::vector<int> textureDimensions;  // per slot; 0 for none
    int temporaries = 0;
    std::vector<D3DLinkOp> ops;
    std::vector<std::string> functions;  // the functions inlined, in call order
};

std::vector<uint8_t> SerializeD3DLinkedProgram(const D3DLinkedProgram& program);
std::string ParseD3DLinkedProgram(const void* bytes, size_t size, D3DLinkedProgram& program);

// The temporaries a linked program may use: r0-r10 (the 2.x side keeps r11).
constexpr int kD3DLinkTemporaries = 11;

// Whether LoadLibraryW answers "D3DCompiler_47.dll" (on unless switched off).
void SetD3DCompilerLibraryAvailable(bool available);
// The library's exports by name, for its registration with the Windows layer.
FARPROC LookupD3DCompilerExport(LPCSTR name);
