/*
 * Supplies the constants, plain structs and abstract interfaces through which callers drive
 * Direct3D 9; apart from three constexpr helpers that pack numbers, nothing here computes. Control
 * enters through the function pointer type at the end, which yields an IDirect3D9. Its queries
 * decide formats, sample counts and capabilities, and its CreateDevice yields the IDirect3DDevice9
 * that makes surfaces, textures, buffers, shaders and queries. Failures come back as negative
 * HRESULTs, and created objects through the pointer-to-pointer parameters. The interfaces begin at
 * AddRef and leave out QueryInterface and other methods, so their virtual tables do not match
 * those of Microsoft's own Direct3D 9 objects.
 */
#pragma once
// The slice of Direct3D 9 the engine calls: the runtime object and its
// adapter queries, the device with its scene, presentation, lost-device
// protocol and clears, surfaces and event queries. This machine has no Direct3D, so the layer is an
// in-memory device model (D3D9Model.h): "d3d9.dll" through LoadLibraryW
// (WinShell.h) answers "Direct3DCreate9" with it.
//
//   HMODULE d3d9 = LoadLibraryW(u"d3d9.dll");
//   auto create = reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(d3d9, "Direct3DCreate9"));
//   IDirect3D9* d3d = create(D3D_SDK_VERSION);
//   d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
//   d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device);
//   device->BeginScene(); device->Clear(...); device->EndScene();
//   device->Present(nullptr, nullptr, nullptr, nullptr);
//   device->Release();
//   d3d->Release();

#include "Platform/Windows/WinCom.h"
#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinShell.h"
#include "Platform/Windows/WinUser.h"

#include <cstdint>

// A fixed 32-bit width keeps reference counts the size they have on Windows, where unsigned long
// is 32 bits; on many 64-bit systems it is 64.
typedef uint32_t ULONG;

// Packs four characters into a format code with the first in the lowest byte, so the code reads in
// order in little-endian memory. 'D', 'X', 'T', '1' are 0x44, 0x58, 0x54, 0x31 and give
// 0x31545844.
constexpr DWORD MakeD3DFourCC(char a, char b, char c, char d)
{
    // The uint8_t cast comes first because plain char may be signed: a character of 0x80 or more
    // would otherwise sign-extend and set the bits of its neighbours. The widening to DWORD comes
    // before the shift so that the top byte is not shifted into the sign bit of an int.
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}

// The fixed DWORD base leaves room for the four-character codes next to the small numbers and lets
// a code without an enumerator be cast in and passed on. The list is not in numeric order, so a
// range test on the values does not pick out a family of formats.
enum D3DFORMAT : DWORD
{
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    // Channel names run from the highest bits of the texel to the lowest. On a little-endian
    // machine A8R8G8B8 therefore lies in memory as the bytes blue, green, red, alpha, while
    // A8B8G8R8 lies as red, green, blue, alpha.
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_L16 = 81,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    // The DXT formats store blocks of 4 x 4 texels, 8 bytes a block for DXT1 and 16 for DXT3 and
    // DXT5. Size arithmetic has to count blocks, rounding up: a DXT1 level 256 texels wide packs
    // 64 blocks, or 512 bytes, into one row of blocks.
    D3DFMT_DXT1 = MakeD3DFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT3 = MakeD3DFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT5 = MakeD3DFourCC('D', 'X', 'T', '5'),
    // Vendor formats the runtime reports through CheckDeviceFormat.
    D3DFMT_INTZ = MakeD3DFourCC('I', 'N', 'T', 'Z'),
    D3DFMT_NULL = MakeD3DFourCC('N', 'U', 'L', 'L'),
    D3DFMT_DF16 = MakeD3DFourCC('D', 'F', '1', '6'),
    D3DFMT_RAWZ = MakeD3DFourCC('R', 'A', 'W', 'Z'),
    D3DFMT_RESZ = MakeD3DFourCC('R', 'E', 'S', 'Z'),
};

enum D3DDEVTYPE : DWORD
{
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
};

enum D3DRESOURCETYPE : DWORD
{
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
};

// Just the two ends of the range are named. The faces between are reached by casting 1 to 4, in
// the order negative X, positive Y, negative Y, positive Z, so a loop from 0 to 5 visits the whole
// cube.
enum D3DCUBEMAP_FACES : DWORD
{
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

// 0 none, 1 non-maskable, 2 to 16 that many samples.
enum D3DMULTISAMPLE_TYPE : DWORD
{
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_16_SAMPLES = 16,
};

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
// Zero has no bit to test in D3DCAPS9::PresentationIntervals, so masking the capabilities with it
// yields 0 whatever the adapter supports. The other intervals are single bits and can be tested
// that way.
constexpr DWORD D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr DWORD D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr DWORD D3DPRESENT_INTERVAL_TWO = 0x2;
constexpr DWORD D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
// The D3DUSAGE_QUERY bits go into the usage argument of CheckDeviceFormat, combined with ordinary
// usage bits, to ask about a feature of a format. They are not usages to create a resource with.
constexpr DWORD D3DUSAGE_QUERY_SRGBREAD = 0x10000;
constexpr DWORD D3DUSAGE_QUERY_SRGBWRITE = 0x40000;
constexpr DWORD D3DUSAGE_QUERY_VERTEXTEXTURE = 0x100000;
constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr DWORD D3DCAPS2_CANAUTOGENMIPMAP = 0x40000000;
constexpr DWORD D3DPMISCCAPS_BLENDOP = 0x800;
constexpr DWORD D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000;
constexpr DWORD D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING = 0x80000;
constexpr DWORD D3DPRASTERCAPS_MIPMAPLODBIAS = 0x2000;
constexpr DWORD D3DPRASTERCAPS_ANISOTROPY = 0x20000;
// Read together with the conditional bit below. With this bit clear, texture sizes need not be
// powers of two; with both set, other sizes work under restrictions such as clamped addressing and
// a single level; with this bit alone, sizes must be powers of two.
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x2;
constexpr DWORD D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr DWORD D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr DWORD D3DPTEXTURECAPS_MIPVOLUMEMAP = 0x8000;
constexpr DWORD D3DPTEXTURECAPS_MIPCUBEMAP = 0x10000;
constexpr DWORD D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;
constexpr DWORD D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x04000000;
constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x400;
// Samplers of the vertex stage.
constexpr DWORD D3DVERTEXTEXTURESAMPLER0 = 257;
constexpr DWORD D3DPBLENDCAPS_SRCCOLOR = 0x4;
constexpr DWORD D3DPBLENDCAPS_DESTCOLOR = 0x40;
constexpr DWORD D3DSTENCILCAPS_TWOSIDED = 0x100;
constexpr DWORD D3DDTCAPS_FLOAT16_2 = 0x100;
constexpr DWORD D3DDTCAPS_FLOAT16_4 = 0x200;

constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
// Software, hardware and mixed vertex processing exclude one another: CreateDevice takes one of
// the three, combined with flags such as D3DCREATE_MULTITHREADED. SetSoftwareVertexProcessing
// switches between the two kinds on a mixed device.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;
constexpr DWORD D3DISSUE_END = 0x1;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
constexpr DWORD D3DLOCK_READONLY = 0x10;
// A promise not to touch data that earlier draws may still read, which lets a dynamic buffer be
// appended to without waiting for the GPU. When the buffer is full, a lock with D3DLOCK_DISCARD
// gives up the old contents and filling restarts at offset 0.
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;
constexpr UINT kD3D9MaxVertexElements = 64;

// Draw calls count primitives, not vertices, so the type decides how many vertices or indices are
// read. For 10 primitives a point list reads 10, a line list 20, a line strip 11, a triangle list
// 30, and a triangle strip or fan 12.
enum D3DPRIMITIVETYPE : DWORD
{
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// The first four values are one less than their number of floats, so FLOAT3 is 2 and takes 12
// bytes. D3DCOLOR, UBYTE4 and FLOAT16_2 take 4 bytes and FLOAT16_4 takes 8, which is what the
// offsets of the following elements must allow for.
enum D3DDECLTYPE : BYTE
{
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17,
};

enum D3DDECLUSAGE : BYTE
{
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_COLOR = 10,
};

constexpr BYTE D3DDECLMETHOD_DEFAULT = 0;

// Eight bytes describing one vertex input; Offset counts bytes from the start of the vertex within
// its stream. A FLOAT3 position at 0, a FLOAT3 normal at 12 and a FLOAT2 texture coordinate at 24
// make a stride of 32. The array carries no length, so leaving out the closing element lets the
// reader run past its end.
struct D3DVERTEXELEMENT9
{
    WORD Stream;  // 0xFF ends the list
    WORD Offset;
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};
constexpr DWORD D3DGETDATA_FLUSH = 0x1;

// A timestamp is in ticks and means nothing without the frequency query. Two timestamps 450,000
// ticks apart at 27,000,000 ticks a second are about 16.7 milliseconds apart.
enum D3DQUERYTYPE : DWORD
{
    D3DQUERYTYPE_EVENT = 8,
    D3DQUERYTYPE_TIMESTAMP = 10,
    D3DQUERYTYPE_TIMESTAMPFREQ = 12,
};

enum D3DTEXTUREFILTERTYPE : DWORD
{
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

constexpr DWORD D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3;

enum D3DPOOL : DWORD
{
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
};

// The render states the engine sets; the model accepts the whole range 7 to
// 209 and checks the values of these.
enum D3DRENDERSTATETYPE : DWORD
{
    D3DRS_ZENABLE = 7,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    // Fog start, end and density, like the two depth bias states, are floats passed through a
    // DWORD parameter. The bits must be copied, not the value converted: 1.0f is sent as
    // 0x3F800000, while a numeric conversion would send 1, a tiny denormal.
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_LOCALVIEWER = 142,
    // A mask of channels rather than a switch: 1 red, 2 green, 4 blue, 8 alpha. The value 0xF
    // writes the full colour and 0 writes none, as a depth-only pass wants; passing TRUE would
    // write red alone.
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    // When on, clockwise triangles use the ordinary stencil states and counter-clockwise ones the
    // D3DRS_CCW states. Culling has to be D3DCULL_NONE for both windings to reach the stencil
    // test.
    D3DRS_TWOSIDEDSTENCILMODE = 185,
    D3DRS_CCW_STENCILFAIL = 186,
    D3DRS_CCW_STENCILZFAIL = 187,
    D3DRS_CCW_STENCILPASS = 188,
    D3DRS_CCW_STENCILFUNC = 189,
    D3DRS_SRGBWRITEENABLE = 194,
    D3DRS_DEPTHBIAS = 195,
    // While this is off, alpha blends with the same factors and operation as colour, and the three
    // alpha states after it have no effect.
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};

enum D3DSAMPLERSTATETYPE : DWORD
{
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    // A float passed as its bit pattern, so a bias of -0.5f is sent as 0xBF000000.
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
};

// TEXTURE0 and WORLD are bases of ranges. The matrix of texture stage n is 16 + n, so stage 2 is
// reached by casting 18; blended world matrices likewise follow on from 256.
enum D3DTRANSFORMSTATETYPE : DWORD
{
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_WORLD = 256,
};

// Row-major storage for row vectors multiplied from the left: translation sits in m[3][0] to
// m[3][2], and transforms combine as world, then view, then projection. A column-vector matrix has
// to be transposed first.
struct D3DMATRIX
{
    float m[4][4];
};

// Where the fixed-function pipeline takes a material colour from.
constexpr DWORD D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2;

struct D3DCOLORVALUE
{
    float r, g, b, a;
};

struct D3DVECTOR
{
    float x, y, z;
};

enum D3DLIGHTTYPE : DWORD
{
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

// Which fields count depends on Type: a directional light uses Direction but not Position, Range
// or attenuation, and Falloff, Theta and Phi matter to spots. Intensity is divided by Attenuation0
// + Attenuation1 * d + Attenuation2 * d * d, so factors 1, 0 and 0.25 at distance 2 give 1 / 2.
// Theta and Phi are the full inner and outer cone angles in radians.
struct D3DLIGHT9
{
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};

// Ambient comes before Specular here, the reverse of D3DLIGHT9. A brace initialiser copied from
// one struct to the other would swap the two colours and still compile.
struct D3DMATERIAL9
{
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    float Power;
};

// The rectangle is in pixels of the render target. Depth is remapped as MinZ + z * (MaxZ - MinZ):
// with 0 and 0.1, a depth of 0.5 is stored as 0.05, which squeezes a layer in front of the rest.
struct D3DVIEWPORT9
{
    DWORD X;
    DWORD Y;
    DWORD Width;
    DWORD Height;
    float MinZ;
    float MaxZ;
};

// Cull modes name the winding that is dropped, not the one that is drawn. They start at 1, so a
// zeroed state value is not a cull mode.
constexpr DWORD D3DCULL_NONE = 1;
constexpr DWORD D3DCULL_CW = 2;
constexpr DWORD D3DCULL_CCW = 3;
constexpr DWORD D3DPRASTERCAPS_SCISSORTEST = 0x1000000;
constexpr DWORD D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS = 0x2000000;
constexpr DWORD D3DPRASTERCAPS_DEPTHBIAS = 0x4000000;
constexpr DWORD D3DVTXPCAPS_TEXGEN_SPHEREMAP = 0x100;
// Texture operations (D3DTOP_*) and their capability bits, texture arguments (D3DTA_*).
constexpr DWORD D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_MODULATE = 4, D3DTOP_MODULATE2X = 5,
                D3DTOP_MODULATE4X = 6, D3DTOP_ADD = 7, D3DTOP_ADDSIGNED = 8, D3DTOP_ADDSIGNED2X = 9,
                D3DTOP_SUBTRACT = 10, D3DTOP_DOTPRODUCT3 = 24, D3DTOP_MULTIPLYADD = 25, D3DTOP_LERP = 26;
// Each bit is 1 << (operation - 1), so support can be tested from the D3DTOP value itself:
// D3DTOP_MODULATE is 4 and gives 0x8, D3DTOP_DOTPRODUCT3 is 24 and gives 0x800000. An operation
// added above needs its bit by the same rule.
constexpr DWORD D3DTEXOPCAPS_SELECTARG1 = 0x2, D3DTEXOPCAPS_MODULATE = 0x8, D3DTEXOPCAPS_MODULATE2X = 0x10,
                D3DTEXOPCAPS_MODULATE4X = 0x20, D3DTEXOPCAPS_ADD = 0x40, D3DTEXOPCAPS_ADDSIGNED = 0x80,
                D3DTEXOPCAPS_ADDSIGNED2X = 0x100, D3DTEXOPCAPS_SUBTRACT = 0x200,
                D3DTEXOPCAPS_DOTPRODUCT3 = 0x800000, D3DTEXOPCAPS_MULTIPLYADD = 0x1000000,
                D3DTEXOPCAPS_LERP = 0x2000000;
// The low values choose a source, and the last two are modifiers to be combined with one.
// D3DTA_TEXTURE | D3DTA_COMPLEMENT is 0x12 and reads one minus the texture; with
// D3DTA_ALPHAREPLICATE it is 0x22 and reads the texture's alpha in every channel.
constexpr DWORD D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_TFACTOR = 3, D3DTA_COMPLEMENT = 0x10,
                D3DTA_ALPHAREPLICATE = 0x20;

enum D3DTEXTURESTAGESTATETYPE : DWORD
{
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    // The third argument, used by the three-operand operations. MULTIPLYADD gives arg0 + arg1 *
    // arg2, and LERP gives arg0 * arg1 + (1 - arg0) * arg2, so arg0 is the blend weight there.
    D3DTSS_COLORARG0 = 26,
    D3DTSS_ALPHAARG0 = 27,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};

// D3DTSS_TEXCOORDINDEX: a coordinate set in the low word, or a generated source.
constexpr DWORD D3DTSS_TCI_PASSTHRU = 0, D3DTSS_TCI_CAMERASPACENORMAL = 0x10000,
                D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
                D3DTSS_TCI_SPHEREMAP = 0x40000;
// D3DTSS_TEXTURETRANSFORMFLAGS.
constexpr DWORD D3DTTFF_DISABLE = 0, D3DTTFF_COUNT1 = 1, D3DTTFF_COUNT2 = 2, D3DTTFF_COUNT3 = 3, D3DTTFF_COUNT4 = 4,
                D3DTTFF_PROJECTED = 256;

// Success is zero and the error codes below have the top bit set, so they are negative and a sign
// test separates them. S_FALSE is positive and passes that test, so a pending query has to be
// compared with S_OK.
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
// TestCooperativeLevel uses this code while the device cannot be restored yet, when the caller can
// just wait and ask again. D3DERR_DEVICENOTRESET means that the moment has come to call Reset.
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);

// Builds the version word that shader streams open with and the capabilities report: (3, 0) gives
// 0xFFFF0300. Within one stage plain integer comparison orders versions, as 0xFFFF0200 is below
// 0xFFFF0300. The minor number must stay within 0 to 255, or it spills into the major byte.
constexpr DWORD D3DPS_VERSION(int major, int minor)
{
    return 0xFFFF0000u | DWORD(major) << 8 | DWORD(minor);
}
// The high word is 0xFFFE here, against 0xFFFF for pixel shaders, so (3, 0) gives 0xFFFE0300. Any
// pixel version compares greater than any vertex version; compare each with its own stage's
// capability.
constexpr DWORD D3DVS_VERSION(int major, int minor)
{
    return 0xFFFE0000u | DWORD(major) << 8 | DWORD(minor);
}

struct D3DDISPLAYMODE
{
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DADAPTER_IDENTIFIER9
{
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    // Product and version in the high word, sub-version and build in the low.
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    _GUID DeviceIdentifier;
    DWORD WHQLLevel;
};

// The capability members the engine reads; the model fills them per adapter.
struct D3DCAPS9
{
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps;
    DWORD Caps2;
    DWORD PresentationIntervals;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    DWORD MaxVolumeExtent;
    DWORD MaxAnisotropy;
    DWORD StencilCaps;
    DWORD SrcBlendCaps;
    DWORD DestBlendCaps;
    DWORD MaxActiveLights;
    DWORD MaxSimultaneousTextures;
    DWORD TextureOpCaps;  // D3DTEXOPCAPS_*
    DWORD MaxStreams;
    // Tested with the D3DDTCAPS bits before half-float vertex elements are declared; these bits
    // are not D3DDECLTYPE values, as FLOAT16_2 is 15 there and 0x100 here.
    DWORD DeclTypes;
    DWORD VertexShaderVersion;
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;
    DWORD NumSimultaneousRTs;
    DWORD VertexProcessingCaps;
};

struct D3DPRESENT_PARAMETERS
{
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    // An index below the number of levels CheckDeviceMultiSampleType returns for the chosen sample
    // type: if it reports 4, the values 0 to 3 are valid. A depth surface must match the render
    // target in both type and quality.
    DWORD MultiSampleQuality;
    DWORD SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DSURFACE_DESC
{
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

// Pitch is the distance in bytes between rows and may exceed the packed width. For 100 texels of 4
// bytes with a pitch of 512, row 3 starts at byte 1536, not 1200, so copies have to go row by row.
struct D3DLOCKED_RECT
{
    int Pitch;
    void* pBits;
};

// The shader objects the engine binds; later issues create them.
class IDirect3DVertexShader9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual, as on the other interfaces: delete through an interface pointer
    // does not compile, which leaves Release as the way for a holder to give an object up.
    ~IDirect3DVertexShader9() = default;
};

class IDirect3DPixelShader9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};


// A surface holds real bytes: clears, copies and locks work on them.
class IDirect3DSurface9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

// Byte address of a texel: z * SlicePitch + y * RowPitch + x * texel size. With pitches of 1024
// and 64 and 4-byte texels, texel (2, 3, 1) lies at 1024 + 192 + 8 = 1224.
struct D3DLOCKED_BOX
{
    int RowPitch;
    int SlicePitch;
    void* pBits;
};

struct D3DVOLUME_DESC
{
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Width;
    UINT Height;
    UINT Depth;
};

// Textures keep their levels' bytes: what a lock writes, a read-back of a
// surface rendered from it or a lock of the same level finds. A write past
// a level's end is reported at its unlock.
class IDirect3DBaseTexture9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Tells which derived interface a base pointer may be cast to, since the base offers no locks
    // or level descriptions.
    virtual D3DRESOURCETYPE GetType() = 0;
    virtual DWORD GetLevelCount() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9
{
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The surface comes back with a reference that belongs to the caller, and it must be released
    // apart from the texture. One kept by mistake keeps a default-pool texture alive and makes a
    // later Reset fail.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9
{
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

protected:
    ~IDirect3DCubeTexture9() = default;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9
{
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
    // A null box: the whole level.
    virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const void* box, DWORD flags) = 0;
    virtual HRESULT UnlockBox(UINT level) = 0;

protected:
    ~IDirect3DVolumeTexture9() = default;
};

// Buffers hold real bytes; a draw reads the indices it names.
class IDirect3DVertexBuffer9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // offset and size 0: the whole buffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DIndexBuffer9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

class IDirect3DVertexDeclaration9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DQuery9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Issue(DWORD flags) = 0;
    // S_FALSE while the GPU has not reached the query, S_OK after.
    virtual HRESULT GetData(void* data, DWORD size, DWORD flags) = 0;

protected:
    ~IDirect3DQuery9() = default;
};

class IDirect3DDevice9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    // Default-pool resources, including render targets and extra references to the back buffer,
    // must be released before the call and created again after it; states and bindings have to be
    // set again too. The parameters are not const, so the callee can write to the caller's struct.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    virtual HRESULT Present(const RECT* source, const RECT* destination, HWND windowOverride,
                            const void* dirtyRegion) = 0;
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                       HANDLE* shared) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
                                              IDirect3DSurface9** surface, HANDLE* shared) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* shared) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // The way to read rendered pixels on the CPU: the destination is an offscreen plain surface in
    // D3DPOOL_SYSTEMMEM with the size and format of the source, which can be locked afterwards. A
    // multisampled target has to be resolved with StretchRect first.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // A count of 0 with null rectangles clears the whole viewport, not the whole target, so a
    // smaller viewport left set limits the clear. The colour is packed as 0xAARRGGBB.
    virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // Samplers 0 to 15, and the vertex samplers 257 to 260.
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    // The token stream runs from the version token to the end token.
    virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    // Both start and count are in registers of four floats. A start of 4 and a count of 3 fill
    // registers 4 to 6 and read 12 floats from values.
    virtual HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) = 0;
    virtual HRESULT SetSoftwareVertexProcessing(BOOL software) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT start, const int* values, UINT count) = 0;
    // Levels 0: the full chain down to 1 x 1. Default-pool textures with
    // D3DUSAGE_RENDERTARGET or D3DUSAGE_DEPTHSTENCIL give surfaces to render
    // into; managed ones are locked and survive a reset.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, HANDLE* shared) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
    // Depth halves with the other sizes and stops at 1 by itself: 16 x 16 x 4 goes to 8 x 8 x 2, 4
    // x 4 x 1, 2 x 2 x 1 and 1 x 1 x 1, a full chain of five levels.
    virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                        D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                        HANDLE* shared) = 0;
    // Samplers 0 to 15 and 257 to 260; null unbinds.
    virtual HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) = 0;
    // The fixed-function pipeline: lights by index (LightEnable only below
    // the caps' MaxActiveLights), the material.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    // With a null output, whether the device has queries of the type.
    virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
    // The list ends with the element of stream 0xFF.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // The vertex fetched is baseVertex plus the index read, so base 100 and index 5 fetch vertex
    // 105, at byte 3360 for a stride of 32 and stream offset 0. minIndex and vertexCount bound the
    // indices before the base is added; startIndex counts indices, not bytes.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT vertexCount,
                                         UINT startIndex, UINT primitiveCount) = 0;
    // Vertices (and indices) from memory; the stream 0 binding is unset afterwards.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                    UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                           UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, UINT stride) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

// The runtime object: adapters, their modes and what each device type takes.
// Reference-counted; every call is checked and recorded by the model.
class IDirect3D9
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    // Valid mode numbers run from 0 to one less than GetAdapterModeCount for the same adapter and
    // format; a count taken for another format does not apply.
    virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat,
                                               BOOL windowed, D3DMULTISAMPLE_TYPE samples, DWORD* qualityLevels) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3D9() = default;
};

// The type to cast the looked-up entry point to before calling it with D3D_SDK_VERSION. The
// returned object carries one reference, which the caller gives back with Release.
typedef IDirect3D9* (*Direct3DCreate9Function)(UINT sdkVersion);
