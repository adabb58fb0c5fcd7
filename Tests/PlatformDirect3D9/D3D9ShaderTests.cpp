// Shader assembly texts through our assembler into the model's reader: what
// game shaders and the device's generated texts use assembles and is taken,
// an assembly error names its line and token, and a damaged stream is
// refused whoever wrote it.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Direct3D9/D3DX9Shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Turns short shader texts into token streams and checks them in two ways: against token values
// written out here, or through the model's reader, which answers with an empty string when it
// accepts a stream and with a message when it does not. Assemble yields an empty vector on
// failure, so the error tests look for no tokens plus an exact text. Check passes the token count
// along, so cut-off streams can be tried without a runtime. The last test hands streams to a
// device instead and resets the model's shared state itself.
std::vector<DWORD> Assemble(const std::string& text, std::string* error = nullptr)
{
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The length is passed explicitly, so the assembler does not depend on a terminator.
    const HRESULT result = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr,
                                              D3DXSHADER_SKIPVALIDATION, &code, &errors);
    std::vector<DWORD> tokens;
    if (result >= 0)
    {
        const DWORD* begin = static_cast<const DWORD*>(code->GetBufferPointer());
        // GetBufferSize counts bytes and a token has 4. The tokens are copied out because the
        // buffer is released right after.
        tokens.assign(begin, begin + code->GetBufferSize() / 4);
        code->Release();
    }
    // Checked apart from the result, and released even when the caller did not ask for the text.
    if (errors)
    {
        if (error)
            *error = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return tokens;
}

// The flag says which kind of shader is expected, and version is the highest one the adapter
// takes, not the one the stream must have.
std::string Check(const std::vector<DWORD>& tokens, bool pixel, DWORD version)
{
    return D3D9ModelCheckShader(tokens.data(), tokens.size(), pixel, version);
}
} // namespace

TEST(D3D9ShaderAssembly, WritesTheTokenStreamOfEachInstructionWithItsLength)
{
    // In 2.0 the top byte of an instruction token counts the tokens after it: 02 for a move with
    // one plain source, 05 for def with its register and four floats, and 03 for the move whose
    // relative source brings an address token along.
    EXPECT_EQ(Assemble("vs_2_0\nmov oPos, c0\n"),
              (std::vector<DWORD>{0xFFFE0200, 0x02000001, 0xC00F0000, 0xA0E40000, 0x0000FFFF}));
    // 1.x streams carry no lengths; a saturated move into r0.rgb of t0 negated, swizzled .a.
    EXPECT_EQ(Assemble("ps_1_1\nmov_sat r0.rgb, -t0.a"),
              (std::vector<DWORD>{0xFFFF0101, 0x00000001, 0x80170000, 0xB1FF0000, 0x0000FFFF}));
    // A relative constant in 2.0 has its address token; def keeps its floats.
    EXPECT_EQ(Assemble("vs_2_0\ndef c1, 1, 0, 0.5, -2\nmov r0, c61[a0.x]"),
              (std::vector<DWORD>{0xFFFE0200, 0x05000051, 0xA00F0001, 0x3F800000, 0x00000000, 0x3F000000,
                                  0xC0000000, 0x03000001, 0x800F0000, 0xA0E4203D, 0xB0000000, 0x0000FFFF}));
}

TEST(D3D9ShaderAssembly, WhatShadersUseAssemblesAndTheModelTakesIt)
{
    // Together these cover versions 1.1, 2.0 and 3.0 for both kinds of shader. The flag tells the
    // reader which kind to expect.
    const struct { const char* text; bool pixel; } texts[] = {
        {"vs_1_1\ndcl_position v0\ndcl_normal v3\nmov a0.x, c4.x\nm4x4 oPos, v0, c0\n"
         "mov oD0, c[a0.x + 5]\nmov oT0.xy, v3\nexp r1, c5.x\nmov oFog, r1.x\n", false},
        {"vs_2_0\n// generated\ndcl_position v0\ndcl_texcoord0 v1\ndefi i0, 4, 0, 1, 0\nmov r1, c0\n"
         "rep i0\nmova a0.x, r1.x\nadd r1, r1, c61[a0.x]\nendrep\nnrm r2.xyz, v1\nlrp r3, c1, r1, r2\n"
         "exp_sat r3.w, r3.x\nsincos r4.xy, r3.x, c10, c11\nmov oPos, r3\nmov oT0, r4\n", false},
        {"vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1.xy\ndcl_fog o9\n"
         "dp4 o0.x, v0, c0\ndp4 o0.y, v0, c1\ndp4 r0.z, v0, c2\nmov o0.z, r0.z\nmov o0.w, c3.w\n"
         "mov o1.xy, v1\nmov o9, r0.z\n", false},
        {"ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ndef c2, 0, 0.5, 1, 2\ntexld r0, t0, s0\n"
         "mul_pp r0, r0, v0\nmad_sat r0.rgb, r0, c0, c2.y\nmov oC0, r0\n", true},
        {"ps_3_0\ndcl_texcoord0 v0.xy\ndcl_texcoord9 v9.x\ndcl_2d s0\ndcl_cube s1\ntexld r0, v0, s0\n"
         "texld_pp r1, v0, s1\nlrp r0.rgb, v9.x, r0, c8\ncmp r0.a, -r1.x, c0.x, r0.a\nmov oC0, r0\n", true},
        {"ps_1_1\ntex t0\ntex t1\nmul r0, t0, v0\n+mov r0.a, t1.a\nmov_sat r1.rgb, c0\n"
         "lrp r0.rgb, 1-r1, r0, t1_bx2\nadd_x2 r0.rgb, r0, v1\n", true},
    };
    for (const auto& t : texts)
    {
        std::string error;
        const std::vector<DWORD> tokens = Assemble(t.text, &error);
        ASSERT_FALSE(tokens.empty()) << t.text << "\n" << error;
        // 3.0 is only the upper limit here, so the 1.1 and 2.0 streams must pass as well.
        EXPECT_EQ(Check(tokens, t.pixel, t.pixel ? D3DPS_VERSION(3, 0) : D3DVS_VERSION(3, 0)), "") << t.text;
    }
}

TEST(D3D9ShaderAssembly, AnErrorNamesTheLineAndTheToken)
{
    // Lines count from 1 and the token is quoted as it stands in the text. The text with \r\n
    // shows that a carriage return ends up neither in the token nor in the line count.
    const struct { const char* text; const char* error; } cases[] = {
        {"vs_2_0\nmov r0, c0\nmvo r1, r0", "(3): error: unknown instruction 'mvo'"},
        {"vs_4_0\n", "(1): error: unknown shader version 'vs_4_0'"},
        {"// nothing", "(1): error: the text has no shader version"},
        {"ps_2_0\r\nmov r0, q5\r\n", "(2): error: unknown register 'q5'"},
        {"vs_2_0\nmov r0.xq, c0", "(2): error: bad write mask in 'r0.xq'"},
        {"vs_2_0\nadd r0, c0", "(2): error: wrong number of operands for 'add'"},
        {"vs_2_0\nmov r0, c[a0.x + ]", "(2): error: bad relative offset in 'c[a0.x + ]'"},
        {"vs_2_0\ndef c0, 1, x, 0, 0", "(2): error: not a number 'x'"},
        {"vs_1_1\nnrm r0, r1", "(2): error: the instruction is not in this shader version 'nrm'"},
        {"ps_2_0\nmov_foo r0, c0", "(2): error: unknown instruction modifier 'foo'"},
        {"ps_2_0\nmov r0, c99999", "(2): error: register number too large in 'c99999'"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        // A failed text yields no tokens at all, not the instructions that came before the error.
        EXPECT_TRUE(Assemble(c.text, &error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The text ends at its length, not at a terminator.
    std::string error;
    // The first line with its newline is 7 characters and the move is 12, so a length of 19 stops
    // just before the second newline. Reading any further would reach "broken" and fail.
    const std::string text = "vs_2_0\nmov oPos, c0\nbroken";
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text.data(), 19, nullptr, nullptr, 0, &code, nullptr), D3D_OK);
    ASSERT_NE(code, nullptr);
    code->Release();
}

TEST(D3D9ShaderAssembly, TheModelsReaderRefusesADamagedStream)
{
    // The stream has 11 tokens: the version at 0, the declaration of v0 at 1 to 3, that of o0 at 4
    // to 6, the move at 7 to 9 and the end token at 10. The indexes and cuts below rely on this
    // layout.
    const std::vector<DWORD> good = Assemble("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n");
    ASSERT_EQ(Check(good, false, D3DVS_VERSION(3, 0)), "");
    // Changes one token in a copy, so each check starts from the accepted stream. Replacing token
    // 3 makes the first declaration name v1, which leaves the v0 that the move reads undeclared.
    const auto with = [&](size_t at, DWORD token) {
        std::vector<DWORD> copy = good;
        copy[at] = token;
        return copy;
    };
    EXPECT_NE(Check(good, false, D3DVS_VERSION(2, 0)).find("above the adapter's 2.0"), std::string::npos);
    EXPECT_NE(Check(good, true, D3DPS_VERSION(3, 0)).find("not a pixel shader version"), std::string::npos);
    // Only the opcode changes, to 0x7F or 127. The length stays 2, so the opcode is the one thing
    // wrong.
    EXPECT_NE(Check(with(1, 0x0200007F), false, D3DVS_VERSION(3, 0)).find("unknown opcode 127"), std::string::npos);
    EXPECT_NE(Check(std::vector<DWORD>(good.begin(), good.end() - 1), false, D3DVS_VERSION(3, 0)).find("no end token"),
              std::string::npos);
    // Takes off the end token and both operands of the move, whose length of 2 then points beyond
    // the last token.
    EXPECT_NE(Check(std::vector<DWORD>(good.begin(), good.end() - 3), false, D3DVS_VERSION(3, 0)).find("runs past"),
              std::string::npos);
    // The move reads v0 with its declaration taken away.
    EXPECT_NE(Check(with(3, 0x80000000 | (1u << 28) | 1), false, D3DVS_VERSION(3, 0)).find("before its declaration"),
              std::string::npos);
    EXPECT_NE(Check(Assemble("vs_2_0\nmov oPos, c300\n"), false, D3DVS_VERSION(3, 0)).find("does not exist"),
              std::string::npos);
    EXPECT_NE(Check(Assemble("ps_2_0\ntexld r0, t0, s0\nmov oC0, r0\n"), true, D3DPS_VERSION(3, 0))
                  .find("before its declaration"),
              std::string::npos);
    // The last token is no longer an end token. Only some refusal is required here, whatever its
    // wording.
    EXPECT_NE(Check(with(good.size() - 1, 0x0000FFFE), false, D3DVS_VERSION(3, 0)), "");
    // An empty stream has no version token to read and must be refused as well.
    EXPECT_NE(Check({}, false, D3DVS_VERSION(3, 0)), "");
}

// Through a device: a sound stream becomes a shader that binds and is
// released; a damaged one fails with one error naming the call.
TEST(D3D9ShaderAssembly, TheDeviceCreatesShadersFromStreamsItTakes)
{
    // There is no fixture here, and the exact error counts below hold only if the list starts
    // empty.
    D3D9ModelReset();
    // Limits the adapter to pixel shader 2.0 before the runtime is created, so that a well-formed
    // 3.0 stream can be refused for its version alone.
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    adapter.caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    D3D9ModelSetAdapters({adapter});
    IDirect3D9* d3d = D3D9ModelCreate(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 64;
    params.BackBufferHeight = 32;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1000));
    params.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &params, &device),
              D3D_OK);

    const std::vector<DWORD> vertex = Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vertex.data(), &vs), D3D_OK);
    EXPECT_EQ(device->SetVertexShader(vs), D3D_OK);
    // Unbinds the shader, so the release further down drops the last use of it.
    EXPECT_EQ(device->SetVertexShader(nullptr), D3D_OK);

    const std::vector<DWORD> pixel3 = Assemble("ps_3_0\nmov oC0, c0\n");
    // Starts as a non-null dummy, so finding null afterwards proves that the failed call cleared
    // the pointer.
    IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(uintptr_t(1));
    EXPECT_EQ(device->CreatePixelShader(pixel3.data(), &ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(ps, nullptr);
    ASSERT_EQ(D3D9ModelErrors().size(), 1u);
    EXPECT_NE(D3D9ModelErrors()[0].find("CreatePixelShader on IDirect3DDevice9"), std::string::npos);
    EXPECT_NE(D3D9ModelErrors()[0].find("above the adapter's 2.0"), std::string::npos);
    // A vertex shader is not a pixel shader's stream.
    EXPECT_EQ(device->CreatePixelShader(vertex.data(), &ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3D9ModelErrors().size(), 2u);

    EXPECT_EQ(vs->Release(), 0u);
    // Binding the shader after its last release is refused, though the model made it and had bound
    // it before.
    EXPECT_EQ(device->SetVertexShader(vs), D3DERR_INVALIDCALL);
    device->Release();
    d3d->Release();
    // The two refused pixel shaders and the refused binding must not have left an object or a
    // reference behind.
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
    D3D9ModelReset();
}
