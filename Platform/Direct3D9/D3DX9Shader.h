#pragma once
// The shader assembler the Direct3D 9 device assembles program texts with:
// "vs_1_1" to "vs_3_0" and "ps_1_1" to "ps_3_0" assembly into the token
// stream CreateVertexShader and CreatePixelShader take (the version token,
// each instruction token with its parameters, the end token). This machine
// has no such library, so it is ours; the model reads what it writes as it
// reads any other stream.
//
//   ID3DXBuffer* code = nullptr;
//   ID3DXBuffer* errors = nullptr;
//   if (D3DXAssembleShader(text, length, nullptr, nullptr, D3DXSHADER_SKIPVALIDATION, &code, &errors) >= 0)
//       device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
//   else if (errors)
//       log(static_cast<const char*>(errors->GetBufferPointer()));  // "(3): error: unknown instruction 'mvo'"
//
// The text is read only within its length; an error names the line and the
// token, and the error buffer holds one zero-terminated text.

#include "Platform/Direct3D9/WinD3D9.h"

class ID3DXBuffer
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};

// Macro definitions and include handlers are not taken: assembly texts the
// engine hands over are complete.
struct D3DXMACRO;
class ID3DXInclude;

constexpr DWORD D3DXSHADER_SKIPVALIDATION = 2;
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// D3D_OK and a code buffer, or D3DXERR_INVALIDDATA and an error buffer
// (when errors is not null). Defines and include must be null.
HRESULT D3DXAssembleShader(const char* data, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                           DWORD flags, ID3DXBuffer** shader, ID3DXBuffer** errors);
